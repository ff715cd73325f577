// The table of system calls on POSIX: the calls themselves.
#include <unistd.h>

#include <cstdlib>

#include "textio/system_calls.hpp"

namespace mpar::textio {

namespace {

// open takes its mode only with O_CREAT; passing it always is harmless.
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
    .unlink = [](const char* path) { return ::unlink(path); },
    .isatty = [](int fd) { return ::isatty(fd); },
};

}  // namespace

// The reference is to the constant table, which stays as built whatever a test puts into
// `system_calls`, so entries can be restored from it.
const SystemCalls& real_system_calls() noexcept {
  return os_calls;
}

// A separate, writable copy of the table. Its initializer is a constant expression, so the entries
// are in place before any dynamic initializer runs.
SystemCalls system_calls = os_calls;

// `call` is reported as given, so callers pass the name of the POSIX call rather than of the
// entry: "fcntl" when `duplicate` fails.
OsFailure failure_of(const char* call) noexcept {
  return {call, errno};
}

// `failure_of` stores an errno here, never a code of another kind, so the overload for plain
// numbers is enough.
std::string error_text(const OsFailure& failure) {
  return error_text(failure.error);
}

std::string temporary_directory() {
  const char* dir = std::getenv("TMPDIR");
  // A TMPDIR that is set but empty counts as unset. Any other value is returned unchecked and
  // unchanged, so "/var/tmp/" keeps its final slash.
  return dir != nullptr && dir[0] != '\0' ? dir : "/tmp";
}

}  // namespace mpar::textio
