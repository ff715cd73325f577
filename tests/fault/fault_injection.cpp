// A test-only library, loaded with LD_PRELOAD into the program, that makes one
// chosen file call fail. It counts the calls that open a file and the calls
// made on the descriptors that those opens returned (standard input, output
// and error, the console and this library's own log are never counted), and
// lets the N-th of them fail:
//
//   MPAR_FAULT_AT=N       the counted call that fails, from 1 (unset or 0: none)
//   MPAR_FAULT_KIND=K     EIO, ENOSPC or EINTR: the call fails with that error
//                         number without doing anything (close still releases
//                         the descriptor, as Linux does); short: a read or a
//                         write moves only half of the bytes asked for
//   MPAR_FAULT_LOG=path   one line per counted call, "N call" and " injected"
//                         when it was the one made to fail
//
// A kind that the N-th call cannot meet (a short close, EINTR from fstat) is
// not injected; the log says so by leaving out " injected".
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <bitset>
#include <cerrno>
#include <charconv>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace {

enum class Kind { none, io_error, no_space, interrupted, short_transfer };

// What each counted call can meet in real life; only those faults are made.
struct CallTraits {
  bool can_be_interrupted;
  bool can_run_out_of_space;
  bool moves_bytes;
};

struct State {
  bool ready = false;
  long fail_at = 0;
  Kind kind = Kind::none;
  int log_fd = -1;
  long count = 0;
  std::bitset<1024> tracked;  // descriptors returned by counted opens
};

State state;

template <typename F>
F real(const char* name) noexcept {
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

using OpenFn = int (*)(const char*, int, ...);
using WriteFn = ssize_t (*)(int, const void*, size_t);

Kind kind_named(std::string_view name) noexcept {
  if (name == "EIO") return Kind::io_error;
  if (name == "ENOSPC") return Kind::no_space;
  if (name == "EINTR") return Kind::interrupted;
  if (name == "short") return Kind::short_transfer;
  return Kind::none;
}

void set_up() noexcept {
  if (state.ready) return;
  state.ready = true;
  if (const char* at = std::getenv("MPAR_FAULT_AT")) state.fail_at = std::atol(at);
  if (const char* kind = std::getenv("MPAR_FAULT_KIND")) state.kind = kind_named(kind);
  if (const char* log = std::getenv("MPAR_FAULT_LOG")) {
    static const auto open_log = real<OpenFn>("open");
    state.log_fd = open_log(log, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  }
}

void log_call(long number, const char* call, bool injected) noexcept {
  if (state.log_fd < 0) return;
  static const auto write_log = real<WriteFn>("write");
  std::array<char, 64> line{};
  auto [end, ec] = std::to_chars(line.data(), line.data() + 20, number);
  (void)ec;
  const std::string_view name(call);
  *end++ = ' ';
  end = std::copy(name.begin(), name.end(), end);
  if (injected) end = std::copy_n(" injected", 9, end);
  *end++ = '\n';
  (void)write_log(state.log_fd, line.data(), static_cast<size_t>(end - line.data()));
}

bool is_tracked(int fd) noexcept {
  set_up();
  return fd >= 0 && static_cast<std::size_t>(fd) < state.tracked.size() && state.tracked[fd];
}

// Counts one call and decides whether it fails, and how.
Kind decide(const char* call, CallTraits traits) noexcept {
  set_up();
  const long number = ++state.count;
  Kind kind = number == state.fail_at ? state.kind : Kind::none;
  if ((kind == Kind::interrupted && !traits.can_be_interrupted) ||
      (kind == Kind::no_space && !traits.can_run_out_of_space) ||
      (kind == Kind::short_transfer && !traits.moves_bytes)) {
    kind = Kind::none;
  }
  log_call(number, call, kind != Kind::none);
  return kind;
}

int error_of(Kind kind) noexcept {
  switch (kind) {
    case Kind::io_error:
      return EIO;
    case Kind::no_space:
      return ENOSPC;
    case Kind::interrupted:
      return EINTR;
    default:
      return 0;
  }
}

// A file of the program's own: not a device, not the process table.
bool counted_path(const char* path) noexcept {
  return path != nullptr && std::strncmp(path, "/dev/", 5) != 0 &&
         std::strncmp(path, "/proc/", 6) != 0;
}

int open_file(const char* path, int flags, mode_t mode) noexcept {
  static const auto real_open = real<OpenFn>("open");
  if (!counted_path(path)) return real_open(path, flags, mode);
  const Kind kind = decide("open", {true, (flags & O_CREAT) != 0, false});
  if (kind != Kind::none) {
    errno = error_of(kind);
    return -1;
  }
  const int fd = real_open(path, flags, mode);
  if (fd >= 0 && static_cast<std::size_t>(fd) < state.tracked.size()) state.tracked[fd] = true;
  return fd;
}

mode_t mode_argument(int flags, va_list args) noexcept {
  return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE
             ? static_cast<mode_t>(va_arg(args, int))
             : 0;
}

// Reads and writes: an error, or half of the transfer.
template <typename Transfer>
ssize_t transfer(int fd, const char* call, size_t count, bool may_fill_disk,
                 Transfer&& run) noexcept {
  if (!is_tracked(fd)) return run(count);
  const Kind kind = decide(call, {true, may_fill_disk, count >= 2});
  if (kind == Kind::short_transfer) return run(count / 2);
  if (kind != Kind::none) {
    errno = error_of(kind);
    return -1;
  }
  return run(count);
}

// Calls that return -1 and set errno.
template <typename Run>
int simple_call(int fd, const char* call, CallTraits traits, Run&& run) noexcept {
  if (!is_tracked(fd)) return run();
  const Kind kind = decide(call, traits);
  if (kind != Kind::none) {
    errno = error_of(kind);
    return -1;
  }
  return run();
}

}  // namespace

extern "C" {

int open(const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const mode_t mode = mode_argument(flags, args);
  va_end(args);
  return open_file(path, flags, mode);
}

int open64(const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const mode_t mode = mode_argument(flags, args);
  va_end(args);
  return open_file(path, flags, mode);
}

// The checked forms that _FORTIFY_SOURCE builds call.
int __open_2(const char* path, int flags) {
  return open_file(path, flags, 0);
}
int __open64_2(const char* path, int flags) {
  return open_file(path, flags, 0);
}

ssize_t read(int fd, void* buffer, size_t count) {
  static const auto real_read = real<ssize_t (*)(int, void*, size_t)>("read");
  return transfer(fd, "read", count, false, [&](size_t n) { return real_read(fd, buffer, n); });
}

ssize_t pread(int fd, void* buffer, size_t count, off_t offset) {
  static const auto real_pread = real<ssize_t (*)(int, void*, size_t, off_t)>("pread");
  return transfer(fd, "pread", count, false,
                  [&](size_t n) { return real_pread(fd, buffer, n, offset); });
}

ssize_t pread64(int fd, void* buffer, size_t count, off64_t offset) {
  static const auto real_pread = real<ssize_t (*)(int, void*, size_t, off64_t)>("pread64");
  return transfer(fd, "pread", count, false,
                  [&](size_t n) { return real_pread(fd, buffer, n, offset); });
}

ssize_t write(int fd, const void* buffer, size_t count) {
  static const auto real_write = real<WriteFn>("write");
  return transfer(fd, "write", count, true, [&](size_t n) { return real_write(fd, buffer, n); });
}

ssize_t pwrite(int fd, const void* buffer, size_t count, off_t offset) {
  static const auto real_pwrite = real<ssize_t (*)(int, const void*, size_t, off_t)>("pwrite");
  return transfer(fd, "pwrite", count, true,
                  [&](size_t n) { return real_pwrite(fd, buffer, n, offset); });
}

ssize_t pwrite64(int fd, const void* buffer, size_t count, off64_t offset) {
  static const auto real_pwrite = real<ssize_t (*)(int, const void*, size_t, off64_t)>("pwrite64");
  return transfer(fd, "pwrite", count, true,
                  [&](size_t n) { return real_pwrite(fd, buffer, n, offset); });
}

off_t lseek(int fd, off_t offset, int whence) noexcept {
  static const auto real_lseek = real<off_t (*)(int, off_t, int)>("lseek");
  if (!is_tracked(fd)) return real_lseek(fd, offset, whence);
  const Kind kind = decide("lseek", {false, false, false});
  if (kind != Kind::none) {
    errno = error_of(kind);
    return -1;
  }
  return real_lseek(fd, offset, whence);
}

off64_t lseek64(int fd, off64_t offset, int whence) noexcept {
  static const auto real_lseek = real<off64_t (*)(int, off64_t, int)>("lseek64");
  if (!is_tracked(fd)) return real_lseek(fd, offset, whence);
  const Kind kind = decide("lseek", {false, false, false});
  if (kind != Kind::none) {
    errno = error_of(kind);
    return -1;
  }
  return real_lseek(fd, offset, whence);
}

// posix_fallocate returns its error number instead of setting errno.
int posix_fallocate(int fd, off_t offset, off_t length) {
  static const auto real_fallocate = real<int (*)(int, off_t, off_t)>("posix_fallocate");
  if (!is_tracked(fd)) return real_fallocate(fd, offset, length);
  const Kind kind = decide("posix_fallocate", {true, true, false});
  return kind != Kind::none ? error_of(kind) : real_fallocate(fd, offset, length);
}

int posix_fallocate64(int fd, off64_t offset, off64_t length) {
  static const auto real_fallocate = real<int (*)(int, off64_t, off64_t)>("posix_fallocate64");
  if (!is_tracked(fd)) return real_fallocate(fd, offset, length);
  const Kind kind = decide("posix_fallocate", {true, true, false});
  return kind != Kind::none ? error_of(kind) : real_fallocate(fd, offset, length);
}

int ftruncate(int fd, off_t length) noexcept {
  static const auto real_ftruncate = real<int (*)(int, off_t)>("ftruncate");
  return simple_call(fd, "ftruncate", {true, false, false},
                     [&] { return real_ftruncate(fd, length); });
}

int ftruncate64(int fd, off64_t length) noexcept {
  static const auto real_ftruncate = real<int (*)(int, off64_t)>("ftruncate64");
  return simple_call(fd, "ftruncate", {true, false, false},
                     [&] { return real_ftruncate(fd, length); });
}

int fsync(int fd) {
  static const auto real_fsync = real<int (*)(int)>("fsync");
  return simple_call(fd, "fsync", {true, true, false}, [&] { return real_fsync(fd); });
}

int fdatasync(int fd) {
  static const auto real_fdatasync = real<int (*)(int)>("fdatasync");
  return simple_call(fd, "fdatasync", {true, true, false}, [&] { return real_fdatasync(fd); });
}

int fstat(int fd, struct stat* st) noexcept {
  static const auto real_fstat = real<int (*)(int, struct stat*)>("fstat");
  return simple_call(fd, "fstat", {false, false, false}, [&] { return real_fstat(fd, st); });
}

int stat(const char* path, struct stat* st) noexcept {
  static const auto real_stat = real<int (*)(const char*, struct stat*)>("stat");
  if (!counted_path(path)) return real_stat(path, st);
  const Kind kind = decide("stat", {false, false, false});
  if (kind != Kind::none) {
    errno = error_of(kind);
    return -1;
  }
  return real_stat(path, st);
}

// Linux releases the descriptor even when close reports an error, so the
// real close always runs.
int close(int fd) {
  static const auto real_close = real<int (*)(int)>("close");
  if (!is_tracked(fd)) return real_close(fd);
  state.tracked[fd] = false;
  const Kind kind = decide("close", {true, true, false});
  const int result = real_close(fd);
  if (kind != Kind::none) {
    errno = error_of(kind);
    return -1;
  }
  return result;
}

}  // extern "C"
