#include "textio/system_calls.hpp"

#include <algorithm>
#include <array>

namespace mpar::textio {

namespace {

// Every file of this process may be read and written by others meanwhile.
constexpr mode_t new_file_mode = 0666;

}  // namespace

int open_retrying(const char* name, int flags) noexcept {
  return retrying([&] { return system_calls.open(name, flags, new_file_mode); });
}

// close is never retried: on Linux the descriptor is gone even after EINTR,
// and a retry could close a descriptor opened meanwhile.
std::optional<OsFailure> close_descriptor(int fd) noexcept {
  if (system_calls.close(fd) != 0 && errno != EINTR) return failure_of("close");
  return std::nullopt;
}

std::optional<int> write_all(int fd, std::string_view bytes) noexcept {
  while (!bytes.empty()) {
    const ssize_t n = retrying([&] { return system_calls.write(fd, bytes.data(), bytes.size()); });
    if (n <= 0) return n < 0 ? errno : EIO;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return std::nullopt;
}

int clear_of_standard_streams(int fd, std::optional<OsFailure>& failure) noexcept {
  if (fd >= lowest_file_descriptor) return fd;
  const int moved = system_calls.duplicate(fd, lowest_file_descriptor);
  if (moved < 0) failure = failure_of("fcntl");
  (void)close_descriptor(fd);
  return moved;
}

std::optional<OsFailure> read_at(int fd, char* into, std::size_t length, std::uint64_t offset,
                                 std::size_t& got) noexcept {
  got = 0;
  while (got < length) {
    const ssize_t n = retrying([&] {
      return system_calls.pread(fd, into + got, length - got,
                                static_cast<FileOffset>(offset + got));
    });
    if (n < 0) return failure_of("pread");
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  return std::nullopt;
}

std::optional<OsFailure> write_at(int fd, const char* from, std::size_t length,
                                  std::uint64_t offset, std::size_t& written) noexcept {
  written = 0;
  while (written < length) {
    const ssize_t n = retrying([&] {
      return system_calls.pwrite(fd, from + written, length - written,
                                 static_cast<FileOffset>(offset + written));
    });
    if (n < 0) return failure_of("pwrite");
    if (n == 0) return OsFailure{"pwrite", EIO};
    written += static_cast<std::size_t>(n);
  }
  return std::nullopt;
}

// A read of `limit` bytes or fewer grows `bytes` to the limit and no
// further; one byte more than the limit is read only to learn that the
// file goes on.
std::optional<int> read_all(const std::string& name, std::string& bytes, std::size_t limit) {
  const bool standard_input = name == "-";
  const int fd = standard_input ? 0 : open_retrying(name.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return errno;
  std::optional<int> error;
  std::array<char, 65536> block;
  const std::size_t start = bytes.size();
  for (;;) {
    const std::size_t room = limit - std::min(limit, bytes.size() - start);
    const std::size_t wanted = room < block.size() ? room + 1 : block.size();
    const ssize_t n = retrying([&] { return system_calls.read(fd, block.data(), wanted); });
    if (n < 0) error = errno;
    if (n <= 0) break;
    if (static_cast<std::size_t>(n) > room) {
      error = EFBIG;
      break;
    }
    bytes.append(block.data(), static_cast<std::size_t>(n));
  }
  if (!standard_input) (void)system_calls.close(fd);
  return error;
}

}  // namespace mpar::textio
