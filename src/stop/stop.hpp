// Termination and diagnostics: the three ways the program ends.
//
// Every way of ending runs the same end sequence: the registered end hook
// closes whatever connection is still open (the record-file layer registers
// it), then the process exits with its status. Lines on standard error end
// with LF.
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

// Marks the start and the end of a protected span inside a detail text of
// `report_io_error`: the span keeps its capitals through the case conversion
// and the markers themselves are not printed.
inline constexpr char protect_begin = '\x0e';
inline constexpr char protect_end = '\x0f';

// Called by the end sequence before the process exits. It must not report
// failures of its own (a failure is reported at most once).
using EndHook = void (*)() noexcept;
void set_end_hook(EndHook hook) noexcept;

// Ends a successful run: prints nothing, exit status 0.
[[noreturn]] void stop_normally() noexcept;

// Writes the first 255 characters of `text` as one line on standard error and
// ends with status 1. When standard error cannot take the line it goes
// straight to the console (/dev/tty); when that fails too, the status is 16.
[[noreturn]] void stop_with_message(std::string_view text) noexcept;

// Builds the failure line `detail` + "UNIT=" + unit + ").", lowers every
// capital outside the protected spans, raises the first character, writes the
// line on standard error and ends with status 12.
//   report_io_error(12, "Permission denied (")  ->  "Permission denied (unit=12)."
[[noreturn]] void report_io_error(std::int32_t unit, std::string_view detail) noexcept;

// Writes `lines` (each ended by LF) on standard error in one write, or
// straight to the console when standard error cannot take them. Returns
// false when neither could; ends nothing.
[[nodiscard]] bool write_message(std::string_view lines) noexcept;

namespace detail {
// The case-converted failure line without its line end; exposed for tests.
[[nodiscard]] std::string failure_line(std::int32_t unit, std::string_view detail);
}  // namespace detail

}  // namespace mpar::stop
