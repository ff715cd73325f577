// Termination and diagnostics: the statuses the program ends with, and the
// lines it prints on the way out.
//
// Nothing here ends the process. The layers below return what went wrong (an
// `OsFailure`, a `Failure`); the program's driver turns it into a line with
// `failure_line`, prints it with `write_message`, and ends with the status.
// Lines on standard error end with LF.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace mpar::stop {

// Exit statuses of the program.
enum class ExitStatus : int {
  normal = 0,         // the file was read and rewritten
  read_failure = 1,   // the reader stopped with its message; the file is unchanged
  usage_error = 2,    // the command line was wrong; no file was read
  would_rewrite = 3,  // --check, --diff: the file is readable but not canonical
  io_failure = 12,    // a failure line was written
  no_console = 16,    // a stop message could be written nowhere at all
};

// A failed operating-system call: the name of the POSIX call and the error
// number it gave, saved right after the call.
struct OsFailure {
  const char* call = nullptr;
  int error = 0;
};

// Why a file could not be connected or rewritten.
enum class FailureKind : std::uint8_t {
  os_call,             // `os` says which call failed and why
  permission_denied,   // the file may not be written (no write permission bit)
  value_does_not_fit,  // `record` would not read back as written: the file was left alone
  not_connected,       // a request on a connection that is not open
};

struct Failure {
  FailureKind kind = FailureKind::os_call;
  OsFailure os{};
  int record = 0;  // 1 to 71, for value_does_not_fit
};

[[nodiscard]] constexpr Failure os_failure(OsFailure os) noexcept {
  return {FailureKind::os_call, os, 0};
}
[[nodiscard]] constexpr Failure refusal(FailureKind kind, int record = 0) noexcept {
  return {kind, {}, record};
}

// The failure line without its line end, as the program prints it:
//   {os_call, {"pwrite", 5}}     ->  "Input/output error (pwrite, errno=5, unit=12)."
//   {permission_denied}          ->  "Permission denied (unit=12)."
//   {value_does_not_fit, 23}     ->  "Value does not fit its field in record 23 (unit=12)."
// The system's error text has every letter small but the first; the call
// name is kept as the system spells it.
[[nodiscard]] std::string failure_line(std::int32_t unit, const Failure& failure);

// Writes `lines` (each ended by LF) on standard error in one write, or
// straight to the console when standard error cannot take them. Returns
// false when neither could; ends nothing.
[[nodiscard]] bool write_message(std::string_view lines) noexcept;

}  // namespace mpar::stop
