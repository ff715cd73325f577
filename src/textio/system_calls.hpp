// Every system call of a run, in one table, so that the whole contact with
// the operating system fits on one screen and a test can make any one call
// fail; and the few ways every caller makes them.
//
// Each entry behaves as the POSIX call of its name (`duplicate` as
// fcntl(fd, F_DUPFD_CLOEXEC, lowest), `file_size_limit` as
// getrlimit(RLIMIT_FSIZE, ...), `fallocate` as Linux's; `stat` follows
// symbolic links; `isatty` is the C library's, one ioctl). `read` and `write`
// serve the standard streams, the console and whole files read at once; the
// parameter file and the temporary file of a spool are moved with `pread`
// and `pwrite`; `unlink` removes the name of a temporary file.
#pragma once

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "textio/failure.hpp"

namespace mpar::textio {

struct SystemCalls {
  int (*open)(const char* path, int flags, mode_t mode);
  int (*close)(int fd);
  int (*fstat)(int fd, struct stat* st);
  int (*stat)(const char* path, struct stat* st);
  int (*flock)(int fd, int operation);
  int (*duplicate)(int fd, int lowest);
  ssize_t (*read)(int fd, void* buffer, std::size_t count);
  ssize_t (*write)(int fd, const void* buffer, std::size_t count);
  ssize_t (*pread)(int fd, void* buffer, std::size_t count, off_t offset);
  ssize_t (*pwrite)(int fd, const void* buffer, std::size_t count, off_t offset);
  int (*fallocate)(int fd, int mode, off_t offset, off_t length);
  int (*ftruncate)(int fd, off_t length);
  int (*file_size_limit)(struct rlimit* limit);
  int (*unlink)(const char* path);
  int (*isatty)(int fd);
};

// Which file a descriptor or a name stands for, as `fstat` and `stat` tell
// it: two are the same file when their identities are equal.
struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  friend constexpr bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

[[nodiscard]] constexpr FileIdentity identity_of(const struct stat& st) noexcept {
  return {st.st_dev, st.st_ino};
}

// The operating system's own calls.
[[nodiscard]] const SystemCalls& real_system_calls() noexcept;

// The table in use; tests replace entries and put the real ones back.
extern SystemCalls system_calls;

// `call()` again while a signal interrupts it (it fails with EINTR); its
// last result. Never for `close`: the descriptor is gone even after EINTR.
template <typename Call>
[[nodiscard]] auto retrying(Call&& call) noexcept {
  for (;;) {
    auto result = call();
    if (result >= 0 || errno != EINTR) return result;
  }
}

// `open`, retried while a signal interrupts it; a new file gets mode 0666
// less the umask.
[[nodiscard]] int open_retrying(const char* name, int flags) noexcept;

// `close`, never retried, since the descriptor is gone even after EINTR.
[[nodiscard]] std::optional<OsFailure> close_descriptor(int fd) noexcept;

// Writes every byte of `bytes` to `fd`, continuing short writes; the errno
// of a failed write, or EIO for one that moved nothing.
[[nodiscard]] std::optional<int> write_all(int fd, std::string_view bytes) noexcept;

// Reads `length` bytes at `offset` into `into`, continuing short reads;
// `got` tells how many came, fewer only where the file ends.
[[nodiscard]] std::optional<OsFailure> read_at(int fd, char* into, std::size_t length,
                                               std::uint64_t offset, std::size_t& got) noexcept;

// Writes `length` bytes at `offset`, continuing short writes. `written`
// tells how far it came when it fails.
[[nodiscard]] std::optional<OsFailure> write_at(int fd, const char* from, std::size_t length,
                                                std::uint64_t offset,
                                                std::size_t& written) noexcept;

// Descriptors 0 to 2 are the standard streams. A file that got one of their
// numbers (because that stream was closed) would take in whatever is printed
// there, so files live above them.
inline constexpr int lowest_file_descriptor = 3;

// `fd`, or a duplicate above the standard streams when it got the number of
// a closed one (the original is closed); -1 with `failure` set when it
// could not be moved. Costs nothing when the standard streams are open, as
// they nearly always are.
[[nodiscard]] int clear_of_standard_streams(int fd, std::optional<OsFailure>& failure) noexcept;

// Appends the whole of the file `name` to `bytes`, or of standard input for
// "-", but never more than `limit` bytes: reading stops at the limit. The
// errno of the call that failed, if one did, or EFBIG (which no read gives)
// when the file holds more than `limit` bytes.
[[nodiscard]] std::optional<int> read_all(const std::string& name, std::string& bytes,
                                          std::size_t limit);

}  // namespace mpar::textio
