// The located line that follows the first line of a failed run, in the form
// compilers use so that editors jump to it:
//
//   error when reading the parameter file
//   ryn.in:33: Threshold area: "5OOOO.00" is not a number
//
//   Value does not fit its field in record 23 (unit=12).
//   ryn.in:33: Threshold area: 1e+08 does not fit F10.2
//
// LINE counts as `grep -n` does; the label is the record's canonical label
// without its " = " (params::label), or "end of file".
#pragma once

#include <string>
#include <string_view>

#include "mpar/mpar.hpp"
#include "params/layout.hpp"
#include "params/parameter_set.hpp"
#include "params/value_lines.hpp"
#include "reader/reader.hpp"
#include "textio/edit_format.hpp"
#include "textio/failure.hpp"

namespace mpar::diagnostics {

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

// The start of a located line: "FILE:LINE: ", or "FILE: " when `line` is 0.
[[nodiscard]] std::string place(std::string_view file, std::int64_t line);

// Where and why reading `path` stopped.
[[nodiscard]] Location read_failure(std::string_view path, const reader::ReadFailure& f);

// `path` is no file that can be read: "PATH: No such file or directory".
[[nodiscard]] Location not_readable(std::string_view path, int error);

// A system call that failed on `path`, at its line `line` when it has one
// (0: none): "PATH:LINE: Input/output error (pread)".
[[nodiscard]] Location os_failure(std::string_view path, std::int64_t line,
                                  const textio::OsFailure& os);

// Why `path` could not be rewritten, after the failure line:
// "PATH: Read-only file system (open)"; for a file that another took the
// place of, or removed, during an edit: "PATH: removed during the edit;
// nothing was written".
[[nodiscard]] Location write_failure(std::string_view path, const textio::Failure& failure);

// Why the file at `path` was not taken, for a refusal of the record files
// (`why` is not os_call), before anything was read or written (`writing`
// says which was to come): "PATH: already being edited by this process;
// end that edit before reading, writing or editing it again".
[[nodiscard]] Location not_taken(std::string_view path, textio::FailureKind why, bool writing);

// `path` names something other than a regular file or a directory (its
// `st_mode` is `mode`): "PATH: is a FIFO, not a regular file".
[[nodiscard]] Location not_regular(std::string_view path, unsigned mode);

// Why value `index` (0 to 3) of canonical record `record` was refused,
// without its place: "1e+08 does not fit F10.2".
[[nodiscard]] std::string refused_reason(const params::ParameterSet& set, int record, int index);

// Value `index` (0 to 3) of canonical record `record`, which kept it from
// reading back, and where it was read from (`lines`, when known).
[[nodiscard]] Location refused_value(std::string_view path, const params::ParameterSet& set,
                                     int record, int index, const params::ValueLines* lines);

// What is wrong with the values of a setting of `ref` that
// reader::read_setting refused (`f`): "too few values: 2 needed, 1 given",
// "\"5OOOO.00\" is not a number", "too many values: 2 needed", "\"-\" has no
// digits and is read as 0", "\"/\" after the value: nothing may follow".
[[nodiscard]] std::string values_problem(const reader::ReadFailure& f,
                                         const params::ValueSpan& ref);

// The words for `needed` values of which only `given` came: "no value",
// "too few values: 2 needed, 1 given".
[[nodiscard]] std::string missing_values(std::size_t needed, std::size_t given);
// The words for more values than the `needed`: "too many values: 2 needed".
[[nodiscard]] std::string too_many_values(std::size_t needed);

// Why the text of one value, `shown` as the message quotes it, is refused
// with `status` (a failure of a conversion) for an integer or a real:
//   "\"4.5\"", invalid_character, integer  ->  "\"4.5\" is not an integer"
//   "\"1e39\"", real_out_of_range          ->  "\"1e39\" is out of range for a single-precision
//   real"
[[nodiscard]] std::string refused_text(std::string_view shown, textio::Status status, bool integer);

// Why `name` names none of the values that a setting takes (a field or a
// part of one by its JSON name, or a value by its calibration name; `--set`,
// and the keys of the Python package's ParameterSet), with a hint of what
// was meant:
//   "unknown parameter 'treshold_area'; did you mean 'threshold_area'?"
//   "unknown parameter 'hydraulic_geometry[7]'; the rows of the hydraulic geometry are ..."
[[nodiscard]] std::string unknown_parameter(std::string_view name);

// `s` in double quotes, with quotes, backslashes and control characters
// escaped as a JSON string is: the line stays one line.
[[nodiscard]] std::string quoted(std::string_view s);

// Value `v` of `set` as the messages and the PEST files write it: an integer
// in decimal, a real as its shortest text.
[[nodiscard]] std::string value_text(const params::ParameterSet& set, params::ValueRef v);

}  // namespace mpar::diagnostics
