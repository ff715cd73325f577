#include "mpar/diagnostics.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <string>

#include "params/columns.hpp"
#include "params/record_values.hpp"
#include "textio/escape.hpp"
#include "textio/record_file.hpp"
#include "textio/shortest_real.hpp"

namespace mpar::diagnostics {
namespace {

using params::LayoutRecord;
using reader::Doubt;
using reader::InputStep;
using reader::ReadFailure;
using reader::ShiftedLine;
using textio::Status;

// A quoted token longer than this is shown by its start: the line is meant
// to be read at a glance.
constexpr std::size_t max_quoted = 40;

const LayoutRecord& layout_record(int number) {
  return params::layout[static_cast<std::size_t>(number - 1)];
}

Location located(std::string_view path, std::int64_t line, std::string_view label,
                 std::string reason) {
  return {std::string(path), line, std::string(label), std::move(reason)};
}

// A quoted label longer than this is shown by its start; every canonical
// label is shorter.
constexpr std::size_t max_quoted_label = 60;

// `text` as a quoted string, cut to its start when longer than `limit`.
std::string quoted_start(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return quoted(text);
  std::string s = quoted(text.substr(0, limit));
  s.insert(s.size() - 1, "...");
  return s;
}

std::string quoted_token(std::string_view token) {
  return quoted_start(token, max_quoted);
}

std::string quoted_label(std::string_view label) {
  return quoted_start(label, max_quoted_label);
}

std::string_view section_title(int section) {
  for (const LayoutRecord& r : params::layout)
    if (r.kind == params::RecordKind::title && r.section == section) return r.text;
  return {};
}

// The part of `text` at `span`, as much of it as `text` holds.
std::string_view part(std::string_view text, std::size_t offset, std::size_t length) {
  offset = std::min(offset, text.size());
  return text.substr(offset, length);
}

std::string_view part(std::string_view text, textio::TextSpan span) {
  return part(text, span.offset, span.length);
}

std::string status_reason(std::string_view text, bool integer, std::size_t count,
                          const textio::FreeFormResult& read) {
  if (read.status == Status::end_of_file) return missing_values(count, read.served);
  return refused_text(quoted_token(part(text, read.token_offset, read.token_length)), read.status,
                      integer);
}

// Why the values may not be what the line seems to say, when the line shows
// it: where they were cut, or ran out.
std::string line_hints(const ReadFailure& f) {
  const bool at_the_end = f.values.status == Status::end_of_file ||
                          f.values.token_offset + f.values.token_length >= f.value_text.size();
  std::string hints;
  if (f.value_text.find('\0') != std::string::npos || f.label.find('\0') != std::string::npos)
    hints += "; the file holds NUL bytes and may be UTF-16";
  if (at_the_end && f.line_cut)
    hints += "; the line is longer than the 512 characters that are read";
  if (at_the_end && f.file_ends_in_line) hints += "; the file ends inside this line";
  return hints;
}

// What a line under another parameter's label, or a comment, asks.
std::string_view shift_question(bool comment) {
  return comment ? "a comment with an \"=\" in it?" : "a line too many or too few above it?";
}

// The same said of the line where reading stopped, labelled `label`.
std::string labelled(std::string_view label, bool comment) {
  return "the line is labelled " + quoted_label(label) + ": " +
         std::string(shift_question(comment));
}

// Where the values began to shift, when a line read as a parameter stands
// under another parameter's label or is a comment: that line, or the one
// where reading stopped.
std::string shift_hint(const ReadFailure& f) {
  if (!f.shifted) return {};
  const ShiftedLine& s = *f.shifted;
  if (s.line == f.file_record) return "; " + labelled(s.label, s.comment);
  return "; line " + std::to_string(s.line) + ", labelled " + quoted_label(s.label) +
         ", was read as " + std::string(params::label(layout_record(s.layout_record))) + ": " +
         std::string(shift_question(s.comment));
}

std::string value_reason(const ReadFailure& f, const LayoutRecord& r) {
  return status_reason(f.value_text, r.field.is_integer(), r.field.value_count(), f.values) +
         line_hints(f);
}

// "value 2", or "the value" of a record that takes one.
std::string value_name(const LayoutRecord& r, std::size_t index) {
  if (r.field.value_count() == 1) return "the value";
  return "value " + std::to_string(index + 1);
}

std::string doubt_reason(const ReadFailure& f, const LayoutRecord& r) {
  const std::string doubted = quoted_token(part(f.value_text, f.doubted));
  const std::string around = quoted_token(part(f.value_text, f.around));
  const std::size_t count = r.field.value_count();
  switch (f.doubt) {
    case Doubt::foreign_label:
    case Doubt::comment_label:
      return labelled(f.label, f.doubt == Doubt::comment_label);
    case Doubt::further_value:
      return doubted + (count == 1 ? " after the value" : " after the values") +
             " is ignored; is " + around + " one number?";
    case Doubt::surplus_repeat:
      return around + " repeats more values than the " +
             (count == 1 ? std::string("one") : std::to_string(count)) + " the record takes";
    case Doubt::no_exponent_digit:
      return doubted + ": the exponent has no digits and is ignored";
    case Doubt::no_digit:
      return doubted + " has no digits and is read as 0";
    case Doubt::empty_value:
      return value_name(r, f.doubted_value) + " is empty: nothing is read for it";
    case Doubt::repeat_without_value:
      return doubted + " repeats no value: nothing is read for it";
    case Doubt::slash:
      return doubted +
             (count == 1 ? std::string(" stands in the place of the value")
                         : " ends the values before " + value_name(r, f.doubted_value)) +
             ": nothing is read for it";
    case Doubt::cut_value:
      return doubted + " is cut: the line is longer than the 512 characters that are read";
    case Doubt::value_too_many:  // a setting's: values_problem says it
    case Doubt::none:
      break;
  }
  return {};
}

std::string header_reason(const ReadFailure& f, const LayoutRecord& r) {
  if (f.file_record == 1) return "the file is empty";
  const bool first_of_section =
      f.layout_record == 1 || layout_record(f.layout_record - 1).section != r.section;
  return std::string(first_of_section ? "the file ends before the header of "
                                      : "the file ends inside the header of ") +
         std::string(section_title(r.section));
}

}  // namespace

std::string missing_values(std::size_t needed, std::size_t given) {
  if (given == 0) return "no value";
  return "too few values: " + std::to_string(needed) + " needed, " + std::to_string(given) +
         " given";
}

std::string refused_text(std::string_view shown, textio::Status status, bool integer) {
  const std::string text(shown);
  switch (status) {
    case Status::invalid_character:
      return text + (integer ? " is not an integer" : " is not a number");
    case Status::integer_out_of_range:
      return text + " is out of range for an integer";
    case Status::real_out_of_range:
      return text + " is out of range for a single-precision real";
    case Status::quoted_value:
      return text + " is a quoted value, not a number";
    case Status::parenthesised_value:
      return text + " is a complex value, not a number";
    case Status::invalid_repeat_count:
      return text + " has a bad repeat count";
    default:
      return "the file could not be read";
  }
}

std::string value_text(const params::ParameterSet& set, params::ValueRef v) {
  return v.is_integer() ? std::to_string(params::integer_value(set, v))
                        : textio::shortest_real(params::real_value(set, v));
}

std::string quoted(std::string_view s) {
  return textio::json_quoted(s);
}

Location read_failure(std::string_view path, const ReadFailure& f) {
  const LayoutRecord& r = layout_record(f.layout_record);
  const std::string_view label = params::label(r);
  if (f.status == Status::is_directory) return located(path, 0, "", "is a directory, not a file");
  if (f.status == Status::os_failure)
    return os_failure(path, f.file_record, f.os.value_or(textio::OsFailure{"pread", EIO}));
  if (f.doubt != Doubt::none) return located(path, f.file_record, label, doubt_reason(f, r));
  switch (f.step) {
    case InputStep::header_record:
      return located(path, f.file_record, "end of file", header_reason(f, r) + shift_hint(f));
    case InputStep::value_record:
      return located(path, f.file_record, label,
                     "the file ends before this parameter" + shift_hint(f));
    case InputStep::values:
      break;
  }
  return located(path, f.file_record, label, value_reason(f, r) + shift_hint(f));
}

std::string values_problem(const ReadFailure& f, const params::ValueSpan& ref) {
  if (f.doubt == Doubt::value_too_many)
    return "too many values: " + std::to_string(ref.value_count()) + " needed";
  return status_reason(f.value_text, ref.is_integer(), ref.value_count(), f.values);
}

std::string place(std::string_view file, std::int64_t line) {
  std::string s(file);
  s += ':';
  if (line > 0) {
    s += std::to_string(line);
    s += ':';
  }
  s += ' ';
  return s;
}

Location not_readable(std::string_view path, int error) {
  return located(path, 0, "", textio::error_text(error));
}

Location os_failure(std::string_view path, std::int64_t line, const textio::OsFailure& os) {
  return located(path, line, "",
                 textio::error_text(os) + " (" + (os.call != nullptr ? os.call : "?") + ")");
}

Location write_failure(std::string_view path, const textio::Failure& failure) {
  switch (failure.kind) {
    case textio::FailureKind::os_call:
      return os_failure(path, 0, failure.os);
    case textio::FailureKind::permission_denied:
      return located(path, 0, "", "no write permission bit is set, so the file is left as it is");
    case textio::FailureKind::replaced:
      return located(path, 0, "",
                     "another file took its place during the edit (an editor's save, a "
                     "checkout?); nothing was written");
    case textio::FailureKind::removed:
      return located(path, 0, "", "removed during the edit; nothing was written");
    case textio::FailureKind::not_connected:
      break;
    default:
      return not_taken(path, failure.kind, true);
  }
  return located(path, 0, "", "the file is not open");
}

Location not_taken(std::string_view path, textio::FailureKind why, bool writing) {
  const std::string nothing = writing ? "; nothing was written" : "; nothing was read";
  switch (why) {
    case textio::FailureKind::edited_here:
      return located(path, 0, "",
                     "already being edited by this process; end that edit before reading, "
                     "writing or editing it again");
    case textio::FailureKind::wait_given_up:
      return located(path, 0, "",
                     "the wait for its lock, which another program holds, was given up" + nothing);
    case textio::FailureKind::replaced:
      return located(path, 0, "",
                     "replaced by another file each time its lock was taken (" +
                         std::to_string(textio::max_opens) + " times)" + nothing);
    case textio::FailureKind::dangling_link:
      return located(path, 0, "",
                     std::string("a symbolic link to a missing file (open)") +
                         (writing ? "; nothing was created" : ""));
    default:
      return write_failure(path, textio::refusal(why));
  }
}

Location not_regular(std::string_view path, unsigned mode) {
  const char* what = S_ISFIFO(mode)                   ? "a FIFO"
                     : S_ISCHR(mode) || S_ISBLK(mode) ? "a device"
                     : S_ISSOCK(mode)                 ? "a socket"
                                                      : "no regular file";
  return located(path, 0, "", std::string("is ") + what + ", not a regular file");
}

std::string refused_reason(const params::ParameterSet& set, int record, int index) {
  const LayoutRecord& r = layout_record(record);
  return value_text(set, r.field.value(static_cast<std::size_t>(index))) + " does not fit " +
         std::string(textio::notation(params::value_columns(r, index).descriptor).view());
}

Location refused_value(std::string_view path, const params::ParameterSet& set, int record,
                       int index, const params::ValueLines* lines) {
  const std::int64_t line = lines != nullptr ? (*lines)[static_cast<std::size_t>(record - 1)] : 0;
  return located(path, line, label(layout_record(record)), refused_reason(set, record, index));
}

}  // namespace mpar::diagnostics
