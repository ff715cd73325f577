// The parameter file reader: fills a `ParameterSet` from "ryn.in".
//
// Lenient about text, strict about structure: each section starts with three
// header records of any content; each parameter is read in free form from the
// text after the first "=" of the next record that has one. Labels and titles
// are never compared, records without "=" are skipped, and records after the
// last parameter are never read.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "params/layout.hpp"
#include "params/parameter_set.hpp"
#include "textio/record_file.hpp"
#include "textio/status.hpp"

namespace mpar {

// The unit under which the parameter file is connected; failure lines name it.
inline constexpr std::int32_t parameter_file_unit = params::parameter_file_unit;
// Only the first 512 characters of a record are seen.
inline constexpr std::size_t line_length = params::record_view_length;
inline constexpr std::string_view read_error_message = "error when reading the parameter file";

enum class InputStep : std::uint8_t { header_record, value_record, values };

// Where reading stopped.
struct ReadFailure {
  InputStep step;
  int step_number;  // 1 to 118, in reading order
  std::int64_t
      file_record;  // the record of the file it stopped at (one past the last when the file ended)
  int layout_record;  // 1 to 71: the canonical record being looked for
  textio::Status status;
  // A failed value read: the text after the "=", trailing blanks dropped, so
  // that a message can quote the value that was refused.
  std::string value_text{};
  // A failed record read (os_failure, is_directory): the call that failed and
  // its error, or why the file could not be opened.
  std::optional<textio::OsFailure> os{};
};

// The file's line (1-based, as `grep -n` counts) that held the values of each
// canonical record, indexed by record number - 1; 0 for header records and
// for records not read.
using ValueLines = std::array<std::int64_t, params::layout.size()>;

// Reads every parameter from `file` (connected, nothing read yet) into `set`.
// Returns where it failed, or nothing when all 47 parameters were read.
// `lines`, when given, learns where each value stood.
[[nodiscard]] std::optional<ReadFailure> read_parameters(textio::TextFile& file,
                                                         params::ParameterSet& set,
                                                         ValueLines* lines = nullptr);

// Reads records into `buffer` until one contains "=" among its first
// buffer.size() characters, and leaves the text after the first "=" there,
// padded with blanks. `records_read`, when given, counts every record read.
[[nodiscard]] textio::Status next_value_text(textio::TextFile& file, std::span<char> buffer,
                                             std::int64_t* records_read = nullptr) noexcept;

// How reading the parameter file ended: every parameter read, an input step
// that failed (the program then prints its one line, "error when reading the
// parameter file", and leaves the file as it was), or a missing file that
// could not be created (a failure line).
struct ReadResult {
  std::optional<ReadFailure> unreadable;
  std::optional<textio::Failure> failure;
  [[nodiscard]] bool ok() const noexcept { return !unreadable && !failure; }
};

// Connects `name`, reads it into `set` and closes it. A missing file is left
// behind empty, unless `missing` says to leave it missing (it is then
// unreadable). `lines`, when given, learns where each value stood.
[[nodiscard]] ReadResult read_parameter_file(std::string_view name, params::ParameterSet& set,
                                             textio::Missing missing = textio::Missing::create,
                                             ValueLines* lines = nullptr);

}  // namespace mpar
