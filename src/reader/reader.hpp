// The parameter file reader: fills a `ParameterSet` from "ryn.in".
//
// Lenient about text, strict about structure: each section starts with three
// header records of any content; each parameter is read in free form from the
// text after the first "=" of the next record that has one. Labels and titles
// change nothing that is read, records without "=" are skipped, and records
// after the last parameter are never read. A label is looked at only to say
// where a failed reading went wrong, and by a strict reading, which also
// refuses what the lenient one reads but a person hardly meant.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>

#include "params/layout.hpp"
#include "params/parameter_set.hpp"
#include "params/record_values.hpp"
#include "params/value_names.hpp"
#include "textio/free_form.hpp"
#include "textio/record_file.hpp"
#include "textio/status.hpp"

namespace mpar::reader {

// The unit under which the parameter file is connected; failure lines name it.
inline constexpr std::int32_t parameter_file_unit = params::parameter_file_unit;
// Only the first 512 characters of a record are seen.
inline constexpr std::size_t line_length = params::record_view_length;
inline constexpr std::string_view read_error_message = "error when reading the parameter file";

enum class InputStep : std::uint8_t { header_record, value_record, values };

// How the reader takes what the model would read without a word.
enum class Strictness : std::uint8_t {
  lenient,  // as the model: labels unread, text after the values ignored
  strict,   // what a person hardly meant is refused (see `Doubt`)
};

// What a strict reading refuses that the lenient one reads; the last, what
// the reading of a setting (`read_setting`) refuses besides.
enum class Doubt : std::uint8_t {
  none,
  foreign_label,         // the line is labelled as another parameter
  comment_label,         // the line starts like a comment
  second_equals,         // the label holds an "=": «Method (LAD=1, LTD=2) = 2» reads 1
  header_value,          // a header record holds an "=": its value is never read
  header_label,          // a header record without "=" is labelled as a parameter
  value_after_last,      // a line with an "=" after the last parameter, never read
  unseen_equals,         // the line's "=" stands past column 512: the line is skipped
  hiding_cr,             // a CR alone in a line with an "=" hides the rest of it
  further_value,         // a value after those the record takes: «50 000», «1,5»
  surplus_repeat,        // a repeat of more values than the record takes: «4*0.5»
  no_exponent_digit,     // an exponent without digits, ignored: «2.5e», «12d»
  no_digit,              // a value without digits, read as 0: «-», «.», «E5»
  empty_value,           // a null value: «,» in the place of a value
  repeat_without_value,  // «3*»
  slash,                 // a slash before every value was given
  cut_value,             // a value touches the end of the 512 characters read
  value_too_many,        // a setting goes on after its values: «1 x», «1 /» for one value
};

// A line read as a parameter that another parameter's label, or a comment,
// stands on: where the values began to shift.
struct ShiftedLine {
  std::int64_t line = 0;
  int layout_record = 0;  // the record it was read as
  std::string label;      // what stands before its "=", blanks trimmed
  bool comment = false;   // the label starts like a comment
};

// Where reading stopped.
struct ReadFailure {
  InputStep step;
  int step_number;  // 1 to 118, in reading order
  std::int64_t
      file_record;  // the record of the file it stopped at (one past the last when the file ended)
  int layout_record;      // 1 to 71: the canonical record being looked for
  textio::Status status;  // ok for a doubt of the strict reading
  // A failed value read: the text after the "=", trailing blanks dropped, so
  // that a message can quote the value that was refused, and where the
  // free-form reading of it stopped (offsets into it; the end of the text
  // may lie past it, in the blanks dropped).
  std::string value_text{};
  textio::FreeFormResult values{};
  // A failed or doubted value read: the text before the line's "=", blanks
  // trimmed; whether the line is longer than the 512 characters read, and
  // whether the file ends inside it.
  std::string label{};
  bool line_cut = false;
  bool file_ends_in_line = false;
  // The first line before it, or this one, that a shift of the values put
  // under another parameter, when one was seen.
  std::optional<ShiftedLine> shifted{};
  // A line whose "=" a strict reading found where no value is read from it
  // (a header record, after the last parameter, past column 512, after a CR
  // alone): the parameter that its label names (0: none), and the line read
  // as a parameter last before it. A line under another parameter's label:
  // the last line of its section before it labelled as no parameter, or
  // else the line read last.
  int would_be = 0;
  std::optional<ShiftedLine> read_before{};
  // The first line read that a CR alone ended, hiding the rest of it up to
  // the next LF (0: none): a file whose lines end with CR alone is one line.
  std::int64_t cr_line = 0;
  // What a strict reading refused: the part of `value_text` it names, that
  // part as a person reads it («000» in «50 000», «4*0.5» for «0.5»), and
  // which value (0 to 3) it concerns.
  Doubt doubt = Doubt::none;
  textio::TextSpan doubted{};
  textio::TextSpan around{};
  std::size_t doubted_value = 0;
  // A failed record read (os_failure, is_directory): the call that failed and
  // its error, or why the file could not be opened.
  std::optional<textio::OsFailure> os{};
};

// Reads every parameter from `file` (connected, nothing read yet) into `set`.
// Returns where it failed, or nothing when all 47 parameters were read.
// `lines`, when given, learns where each value stood.
[[nodiscard]] std::optional<ReadFailure> read_parameters(
    textio::TextFile& file, params::ParameterSet& set, params::ValueLines* lines = nullptr,
    Strictness strictness = Strictness::lenient);

// Reads `text`, the values of a setting given outside the file (the command
// line's --set NAME=VALUES), into the values of `ref` in `set`, as a strict
// reading reads a record's value text, and stricter: every value given (no
// null value, «3*» or slash), and nothing after them. A real also takes
// JSON's spellings "Infinity" and "-Infinity". Returns what is wrong as a
// failure of the values step of no record (its numbers 0, `value_text` the
// text itself): a value that fails to read, too few values (`status`
// end_of_file), or a doubt, Doubt::value_too_many for what follows the
// values; nothing when the text gives every value.
[[nodiscard]] std::optional<ReadFailure> read_setting(std::string_view text,
                                                      params::ParameterSet& set,
                                                      const params::ValueSpan& ref);

namespace detail {

// The reader's search for each value record: reads records into `buffer`
// until one holds "=" among its first buffer.size() characters, and finds
// its value text there, in place: `text` ends where the record's characters
// in `buffer` end (the blanks that would pad it to 512 would change nothing
// that free-form input reads). Commentary without "=" is passed a block at
// a time; `records_read`, when given, counts every record read. Tests hold
// it to a search record by record.
// With `unseen`, the search also stops at a record whose line holds an "="
// that is not among the characters read (past them, or after a CR alone):
// `*unseen` is then set and `text` is the record as read.
[[nodiscard]] textio::Status find_value_text(textio::TextFile& file, std::span<char> buffer,
                                             std::int64_t* records_read, std::string_view& text,
                                             bool* unseen = nullptr) noexcept;

}  // namespace detail

}  // namespace mpar::reader
