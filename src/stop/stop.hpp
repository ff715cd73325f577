// The statuses the program ends with and the lines it prints on the way out.
//
// Nothing here ends the process. The layers below return what went wrong (a
// `textio::Failure`, a refused record); the program's driver turns it into a
// line with `failure_line` or `refusal_line`, prints it with
// `write_message`, and ends with the status. Lines on standard error end
// with LF.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "textio/failure.hpp"

namespace mpar::stop {

// Exit statuses of the program.
enum class ExitStatus : int {
  normal = 0,         // the file was read and rewritten
  read_failure = 1,   // the reader stopped with its message; the file is unchanged
  usage_error = 2,    // the command line was wrong; no file was read
  would_rewrite = 3,  // --check, --diff: the file is readable but not canonical
  io_failure = 12,    // a failure line was written
  no_console = 16,    // a message could be written nowhere at all
};

// The failure line without its line end, as the program prints it:
//   {os_call, {"pwrite", 5}}     ->  "Input/output error (pwrite, errno=5, unit=12)."
//   {permission_denied}          ->  "Permission denied (unit=12)."
// The system's error text has every letter small but the first; the call
// name is kept as the system spells it.
[[nodiscard]] std::string failure_line(std::int32_t unit, const textio::Failure& failure);

// The line of a record that would not read back as written, which the
// writer refused before it touched the file:
//   23  ->  "Value does not fit its field in record 23 (unit=12)."
[[nodiscard]] std::string refusal_line(std::int32_t unit, int record);

// The system's text for an error number, as it stands ("No such file or
// directory"); safe to call from several threads at once.
[[nodiscard]] std::string error_text(int error);

// Writes `lines` (each ended by LF) on standard error in one write, or
// straight to the console when standard error cannot take them. Returns
// false when neither could; ends nothing.
[[nodiscard]] bool write_message(std::string_view lines) noexcept;

}  // namespace mpar::stop
