#include "mpar/diagnostics.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "params/record_values.hpp"
#include "stop/stop.hpp"
#include "textio/free_form.hpp"
#include "textio/record_file.hpp"
#include "textio/shortest_real.hpp"
#include "wpar/writer.hpp"

namespace mpar::diagnostics {
namespace {

using params::LayoutRecord;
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

// A token as a quoted string, cut to its start when long.
std::string quoted_token(std::string_view token) {
  if (token.size() <= max_quoted) return quoted(token);
  std::string s = quoted(token.substr(0, max_quoted));
  s.insert(s.size() - 1, "...");
  return s;
}

std::string_view section_title(int section) {
  for (const LayoutRecord& r : params::layout)
    if (r.kind == params::RecordKind::title && r.section == section) return r.text;
  return {};
}

bool is_separator(char c) noexcept {
  return c == ' ' || c == '\t' || c == ',';
}

bool is_integer_record(const LayoutRecord& r) noexcept {
  return r.field.is_integer();
}

// The largest list of values read at once: the whole hydraulic geometry,
// and one more to tell whether a text holds too many.
constexpr std::size_t max_values = 25;

struct Scratch {
  std::array<std::int32_t, max_values> ints{};
  std::array<float, max_values> reals{};
};

// The free-form reading of `text` into `count` destinations of one kind, in
// `scratch`.
Status parse_scratch(std::string_view text, bool integer, std::size_t count, Scratch& scratch) {
  std::array<textio::ValueTarget, max_values> targets{};
  for (std::size_t i = 0; i < count; ++i)
    targets[i] = integer ? textio::ValueTarget::of(scratch.ints[i])
                         : textio::ValueTarget::of(scratch.reals[i]);
  return textio::parse_free_values(text, {targets.data(), count});
}

Status parse_scratch(std::string_view text, bool integer, std::size_t count) {
  Scratch scratch;
  return parse_scratch(text, integer, count, scratch);
}

// The first token of `text` that fails on its own with `status`: the value
// the reader refused. Empty when none does.
std::string_view offending_token(std::string_view text, bool integer, Status status) {
  std::size_t i = 0;
  while (i < text.size()) {
    if (is_separator(text[i])) {
      ++i;
      continue;
    }
    if (text[i] == '/') break;
    std::size_t end = i;
    while (end < text.size() && !is_separator(text[end]) && text[end] != '/') ++end;
    const std::string_view token = text.substr(i, end - i);
    if (parse_scratch(token, integer, 1) == status) return token;
    i = end;
  }
  return {};
}

std::string too_few_values(std::string_view text, bool integer, std::size_t needed) {
  std::size_t given = 0;
  while (given + 1 < needed && parse_scratch(text, integer, given + 1) == Status::ok) ++given;
  if (given == 0) return "no value";
  return "too few values: " + std::to_string(needed) + " needed, " + std::to_string(given) +
         " given";
}

// Whether a value stands after the first `count`: it is stored in a further
// destination (whatever that held before), or fails to read.
bool has_further_value(std::string_view text, bool integer, std::size_t count) {
  for (const std::int32_t mark : {0, 1}) {
    Scratch scratch;
    scratch.ints[count] = mark;
    scratch.reals[count] = static_cast<float>(mark);
    const Status s = parse_scratch(text, integer, count + 1, scratch);
    if (s == Status::end_of_file) return false;
    if (s != Status::ok) return true;
    if (integer ? scratch.ints[count] != mark : scratch.reals[count] != static_cast<float>(mark))
      return true;
  }
  return false;
}

std::string status_reason(std::string_view text, bool integer, std::size_t count, Status status) {
  if (status == Status::end_of_file) return too_few_values(text, integer, count);
  const std::string token = quoted_token(offending_token(text, integer, status));
  switch (status) {
    case Status::invalid_character:
      return token + (integer ? " is not an integer" : " is not a number");
    case Status::integer_out_of_range:
      return token + " is out of range for an integer";
    case Status::real_out_of_range:
      return token + " is out of range for a single-precision real";
    case Status::quoted_value:
      return token + " is a quoted value, not a number";
    case Status::parenthesised_value:
      return token + " is a complex value, not a number";
    case Status::invalid_repeat_count:
      return token + " has a bad repeat count";
    default:
      return "the file could not be read";
  }
}

// The text before the first "=" of line `number` of `path` as the reader
// sees the line, blanks trimmed; empty when there is none.
std::string label_on_line(std::string_view path, std::int64_t number) {
  textio::TextFile file;
  if (textio::open_text_file(file, params::parameter_file_unit, std::string(path),
                             textio::Access::read_only, textio::Missing::fail))
    return {};
  std::string line(params::record_view_length, ' ');
  bool found = number > 0;
  for (std::int64_t n = 0; found && n < number; ++n)
    found = textio::read_record(file, line) == textio::Status::ok;
  (void)textio::close_text_file(file);
  if (!found) return {};
  const auto eq = line.find('=');
  if (eq == std::string::npos) return {};
  line.resize(eq);
  line.erase(0, line.find_first_not_of(' '));
  line.erase(line.find_last_not_of(' ') + 1);
  return line;
}

// When the line where reading stopped carries the canonical label of
// another parameter, the values have shifted: a line with "=" too many, or
// one missing, stands above it.
std::string shift_hint(std::string_view path, const ReadFailure& f, const LayoutRecord& r) {
  const std::string held = label_on_line(path, f.file_record);
  if (held.empty() || held == label(r)) return {};
  for (const LayoutRecord& other : params::layout) {
    if (other.kind == params::RecordKind::parameter && label(other) == held)
      return "; the line is labelled \"" + held + "\": a line too many or too few above it?";
  }
  return {};
}

std::string value_reason(const ReadFailure& f, const LayoutRecord& r) {
  const std::size_t count = r.field.value_count();
  return status_reason(f.value_text, is_integer_record(r), count, f.status);
}

std::string header_reason(const ReadFailure& f, const LayoutRecord& r) {
  if (f.file_record == 1) return "the file is empty";
  const bool first_of_section =
      f.layout_record == 1 || layout_record(f.layout_record - 1).section != r.section;
  return std::string(first_of_section ? "the file ends before the header of "
                                      : "the file ends inside the header of ") +
         std::string(section_title(r.section));
}

std::string value_text(const params::ParameterSet& set, const params::FieldRef& field,
                       std::size_t index) {
  params::ParameterSet copy = set;
  const params::TargetList targets = params::value_targets(copy, field);
  const textio::ValueTarget& t = targets.item[index];
  return t.kind == textio::ValueKind::integer ? std::to_string(*t.integer)
                                              : textio::shortest_real(*t.real);
}

}  // namespace

std::string quoted(std::string_view s) {
  std::string out = "\"";
  for (const char c : s) {
    const auto u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (u < 0x20) {
      constexpr std::string_view hex = "0123456789abcdef";
      out += "\\u00";
      out += hex[u >> 4];
      out += hex[u & 0xF];
    } else {
      out += c;
    }
  }
  return out + "\"";
}

std::string_view label(const LayoutRecord& record) noexcept {
  std::string_view s = record.text;
  if (record.kind != params::RecordKind::parameter) return s;
  const auto eq = s.rfind('=');
  if (eq != std::string_view::npos) s = s.substr(0, eq);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

Location read_failure(std::string_view path, const ReadFailure& f) {
  const LayoutRecord& r = layout_record(f.layout_record);
  if (f.status == Status::is_directory) return located(path, 0, "", "is a directory, not a file");
  if (f.status == Status::os_failure)
    return os_failure(path, f.file_record, f.os.value_or(textio::OsFailure{"pread", EIO}));
  switch (f.step) {
    case InputStep::header_record:
      return located(path, f.file_record, "end of file", header_reason(f, r));
    case InputStep::value_record:
      return located(path, f.file_record, label(r), "the file ends before this parameter");
    case InputStep::values:
      break;
  }
  return located(path, f.file_record, label(r), value_reason(f, r) + shift_hint(path, f, r));
}

std::string values_problem(std::string_view text, bool integer, std::size_t count, bool exact) {
  if (count == 0 || count >= max_values) return "no such number of values";
  const Status s = parse_scratch(text, integer, count);
  if (s != Status::ok) return status_reason(text, integer, count, s);
  if (exact && has_further_value(text, integer, count))
    return "too many values: " + std::to_string(count) + " needed";
  return {};
}

Location not_readable(std::string_view path, int error) {
  return located(path, 0, "", stop::error_text(error));
}

Location os_failure(std::string_view path, std::int64_t line, const textio::OsFailure& os) {
  return located(path, line, "",
                 stop::error_text(os.error) + " (" + (os.call != nullptr ? os.call : "?") + ")");
}

Location write_failure(std::string_view path, const textio::Failure& failure) {
  switch (failure.kind) {
    case textio::FailureKind::os_call:
      return os_failure(path, 0, failure.os);
    case textio::FailureKind::permission_denied:
      return located(path, 0, "", "no write permission bit is set, so the file is left as it is");
    case textio::FailureKind::not_connected:
      break;
  }
  return located(path, 0, "", "the file is not open");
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
  return value_text(set, r.field, static_cast<std::size_t>(index)) + " does not fit " +
         std::string(textio::notation(wpar::value_columns(r, index).descriptor).view());
}

Location refused_value(std::string_view path, const params::ParameterSet& set, int record,
                       int index, const ValueLines* lines) {
  const std::int64_t line = lines != nullptr ? (*lines)[static_cast<std::size_t>(record - 1)] : 0;
  return located(path, line, label(layout_record(record)), refused_reason(set, record, index));
}

}  // namespace mpar::diagnostics
