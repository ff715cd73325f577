#include "textio/system_calls.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <array>

namespace mpar::textio {

namespace {

// The calls themselves. open takes its mode only with O_CREAT; passing it
// always is harmless.
constexpr SystemCalls os_calls = {
    .open = [](const char* path, int flags, mode_t mode) { return ::open(path, flags, mode); },
    .close = [](int fd) { return ::close(fd); },
    .fstat = [](int fd, struct stat* st) { return ::fstat(fd, st); },
    .stat = [](const char* path, struct stat* st) { return ::stat(path, st); },
    .flock = [](int fd, int operation) { return ::flock(fd, operation); },
    .duplicate = [](int fd, int lowest) { return ::fcntl(fd, F_DUPFD_CLOEXEC, lowest); },
    .read = [](int fd, void* buffer, std::size_t count) { return ::read(fd, buffer, count); },
    .write = [](int fd, const void* buffer,
                std::size_t count) { return ::write(fd, buffer, count); },
    .pread = [](int fd, void* buffer, std::size_t count,
                off_t offset) { return ::pread(fd, buffer, count, offset); },
    .pwrite = [](int fd, const void* buffer, std::size_t count,
                 off_t offset) { return ::pwrite(fd, buffer, count, offset); },
    .fallocate = [](int fd, int mode, off_t offset,
                    off_t length) { return ::fallocate(fd, mode, offset, length); },
    .ftruncate = [](int fd, off_t length) { return ::ftruncate(fd, length); },
    .file_size_limit = [](struct rlimit* limit) { return ::getrlimit(RLIMIT_FSIZE, limit); },
    .isatty = [](int fd) { return ::isatty(fd); },
};

}  // namespace

const SystemCalls& real_system_calls() noexcept {
  return os_calls;
}

SystemCalls system_calls = os_calls;

namespace {

// Every file of this process may be read and written by others meanwhile.
constexpr mode_t new_file_mode = 0666;

}  // namespace

int open_retrying(const char* name, int flags) noexcept {
  for (;;) {
    const int fd = system_calls.open(name, flags, new_file_mode);
    if (fd >= 0 || errno != EINTR) return fd;
  }
}

// close is never retried: on Linux the descriptor is gone even after EINTR,
// and a retry could close a descriptor opened meanwhile.
std::optional<OsFailure> close_descriptor(int fd) noexcept {
  if (system_calls.close(fd) != 0 && errno != EINTR) return OsFailure{"close", errno};
  return std::nullopt;
}

std::optional<int> write_all(int fd, std::string_view bytes) noexcept {
  while (!bytes.empty()) {
    const ssize_t n = system_calls.write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return n < 0 ? errno : EIO;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return std::nullopt;
}

std::optional<int> read_all(const std::string& name, std::string& bytes) {
  const bool standard_input = name == "-";
  const int fd = standard_input ? 0 : open_retrying(name.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return errno;
  std::optional<int> error;
  std::array<char, 65536> block;
  for (;;) {
    const ssize_t n = retrying([&] { return system_calls.read(fd, block.data(), block.size()); });
    if (n < 0) error = errno;
    if (n <= 0) break;
    bytes.append(block.data(), static_cast<std::size_t>(n));
  }
  if (!standard_input) (void)system_calls.close(fd);
  return error;
}

}  // namespace mpar::textio
