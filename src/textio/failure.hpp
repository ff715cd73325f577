// What went wrong when a file could not be connected, read or written, as
// data for the caller to report: the record files return it and never end
// the program themselves.
#pragma once

#include <cstdint>
#include <string>

namespace mpar::textio {

// A failed operating-system call: the name of the call and the error number
// it gave, saved right after the call. On POSIX the call is a POSIX call and
// the number an errno; on Windows a Win32 call and GetLastError's code
// (`system_code`), except where the C library's call and errno are told, as
// for the creation of a missing file.
struct OsFailure {
  const char* call = nullptr;
  int error = 0;
  bool system_code = false;  // `error` is the Windows code, not an errno
};

// Why a file could not be connected or written.
enum class FailureKind : std::uint8_t {
  os_call,            // `os` says which call failed and why
  permission_denied,  // the file may not be written (no write permission bit)
  not_connected,      // a request on a connection that is not open
  edited_here,        // this thread holds an edit of the same file: its lock would never come
  wait_given_up,      // the caller gave up the wait for the lock that another holds
  replaced,           // another file took the name, each time the lock came or since it came
  removed,            // the name stands for no file any more
  dangling_link,      // the name is a symbolic link to a missing file: nothing is created there
};

struct Failure {
  FailureKind kind = FailureKind::os_call;
  OsFailure os{};
};

[[nodiscard]] constexpr Failure os_failure(OsFailure os) noexcept {
  return {FailureKind::os_call, os};
}
[[nodiscard]] constexpr Failure refusal(FailureKind kind) noexcept {
  return {kind, {}};
}

// The C library's text for an errno, as it stands ("No such file or
// directory"); safe to call from several threads at once.
[[nodiscard]] std::string error_text(int error);

// The text for the failure's error: the C library's for an errno, and for a
// Windows code the system's message without its final period and line end
// ("Access denied").
[[nodiscard]] std::string error_text(const OsFailure& failure);

}  // namespace mpar::textio
