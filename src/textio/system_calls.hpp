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
//
// The table is chosen when the program is built: the POSIX calls
// (system_calls_posix.cpp), or on Windows the Win32 calls that do the same
// (system_calls_windows.cpp, whose header gives the POSIX names that
// Windows lacks). A failure is read with `failure_of`, which names the call
// of the platform that failed.
#pragma once

#if defined(_WIN32)
#include "textio/system_calls_windows.hpp"
#else
#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/types.h>
#endif

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "textio/failure.hpp"

namespace mpar::textio {

#if !defined(_WIN32)
// What `fstat` and `stat` fill in, and the offsets of `pread` and `pwrite`:
// the POSIX types themselves (system_calls_windows.hpp has their Windows
// forms).
using FileStatus = struct stat;
using FileOffset = off_t;

// The name that opens the console of the session for writing, whatever the
// standard streams have been redirected to.
inline constexpr const char* console_name = "/dev/tty";
#endif

struct SystemCalls {
  int (*open)(const char* path, int flags, mode_t mode);
  int (*close)(int fd);
  int (*fstat)(int fd, FileStatus* st);
  int (*stat)(const char* path, FileStatus* st);
  int (*flock)(int fd, int operation);
  int (*duplicate)(int fd, int lowest);
  ssize_t (*read)(int fd, void* buffer, std::size_t count);
  ssize_t (*write)(int fd, const void* buffer, std::size_t count);
  ssize_t (*pread)(int fd, void* buffer, std::size_t count, FileOffset offset);
  ssize_t (*pwrite)(int fd, const void* buffer, std::size_t count, FileOffset offset);
  int (*fallocate)(int fd, int mode, FileOffset offset, FileOffset length);
  int (*ftruncate)(int fd, FileOffset length);
  int (*file_size_limit)(struct rlimit* limit);
  int (*unlink)(const char* path);
  int (*isatty)(int fd);
};

// Which file a descriptor or a name stands for, as `fstat` and `stat` tell
// it (on Windows the volume's serial number and the file index): two are
// the same file when their identities are equal.
struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  friend constexpr bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

[[nodiscard]] constexpr FileIdentity identity_of(const FileStatus& st) noexcept {
  return {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

// The operating system's own calls.
[[nodiscard]] const SystemCalls& real_system_calls() noexcept;

// The table in use; tests replace entries and put the real ones back.
extern SystemCalls system_calls;

// The failure of the entry that has just failed on this thread, taken
// before anything else can change errno: `call` and errno on POSIX; on
// Windows the Win32 call that failed in it and GetLastError's code (an
// entry that a test put in the table without failing as Windows does is
// named `call`, with errno).
[[nodiscard]] OsFailure failure_of(const char* call) noexcept;

// Where temporary files go: $TMPDIR, else the system's own place for them
// (/tmp; on Windows the folder that GetTempPath names).
[[nodiscard]] std::string temporary_directory();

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
