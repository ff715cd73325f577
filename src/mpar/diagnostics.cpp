#include "mpar/diagnostics.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "params/columns.hpp"
#include "params/record_values.hpp"
#include "params/value_names.hpp"
#include "reader/labels.hpp"
#include "textio/escape.hpp"
#include "textio/record_file.hpp"
#include "textio/shortest_real.hpp"
#include "writer/writer.hpp"

namespace mpar::diagnostics {
namespace {

using params::LayoutRecord;
using reader::Doubt;
using reader::InputStep;
using reader::ReadFailure;
using reader::ShiftedLine;
using textio::Status;

constexpr std::string_view label_equals =
    "the label holds an \"=\": the value is read after the first one";
constexpr std::string_view cr_effect = "the line is read only up to it";
constexpr std::string_view line_end_advice = "end the file's lines with LF or CR LF";

// A quoted token longer than this is shown by its start: the line is meant
// to be read at a glance.
constexpr std::size_t max_quoted = 40;

// Record numbers count from 1 while the table is indexed from 0, so record 1 is `layout[0]`. The
// number is not checked: 0 would wrap to a huge index, so callers must pass a number within the
// layout.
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
  // The cut comes before the escaping, so an escape sequence is never split and the limit counts
  // bytes of the source text, not of the quoted result.
  std::string s = quoted(text.substr(0, limit));
  // `quoted` ends in a closing quote, so inserting at size - 1 puts the dots inside the quotes: a
  // token of 45 bytes shows its first 40, then `..."`.
  s.insert(s.size() - 1, "...");
  return s;
}

std::string quoted_token(std::string_view token) {
  return quoted_start(token, max_quoted);
}

std::string quoted_label(std::string_view label) {
  return quoted_start(label, max_quoted_label);
}

// Gives an empty view when the layout has no title record for the section.
std::string_view section_title(int section) {
  for (const LayoutRecord& r : params::layout)
    if (r.kind == params::RecordKind::title && r.section == section) return r.text;
  return {};
}

// The part of `text` at `span`, as much of it as `text` holds.
std::string_view part(std::string_view text, std::size_t offset, std::size_t length) {
  // `substr` throws when the offset lies past the end, but shortens an excessive length itself; so
  // only the offset is clamped. Offset 9 in a text of 5 becomes 5 and yields an empty view.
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
// it: where they were cut, or ran out, or that they were read from a label.
std::string line_hints(const ReadFailure& f) {
  const bool at_the_end = f.values.status == Status::end_of_file ||
                          f.values.token_offset + f.values.token_length >= f.value_text.size();
  std::string hints;
  if (f.value_text.find('\0') != std::string::npos || f.label.find('\0') != std::string::npos)
    hints += "; the file holds NUL bytes and may be UTF-16";
  if (at_the_end && f.line_cut)
    hints += "; the line is longer than the 512 characters that are read";
  if (at_the_end && f.file_ends_in_line) hints += "; the file ends inside this line";
  if (f.value_text.find('=') != std::string::npos) hints += "; " + std::string(label_equals);
  return hints;
}

// What a CR alone does, which ends a record but no line: the first line
// that held one, when the file ended before every parameter was read.
std::string cr_hint(const ReadFailure& f) {
  if (f.cr_line == 0) return {};
  if (f.cr_line == 1 && f.file_record == 2)
    return "; its lines end with CR alone, which ends no line here, so the file reads as one "
           "line: " +
           std::string(line_end_advice);
  return "; line " + std::to_string(f.cr_line) +
         " holds a CR with no LF after it: " + std::string(cr_effect) + "; " +
         std::string(line_end_advice);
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
  // When the shifted line is the one already reported, its number would be said twice, so only its
  // label is given. Otherwise the hint names the earlier line and the parameter it was taken for.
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
std::string value_name(std::size_t count, std::size_t index) {
  if (count == 1) return "the value";
  return "value " + std::to_string(index + 1);
}

// Whether `r` is one of the records in a row that share their label (the
// rows of the hydraulic geometry), which tells no copy.
bool in_a_run(const LayoutRecord& r) {
  const auto same = [&](int number) {
    return number >= 1 && number <= static_cast<int>(params::layout.size()) &&
           layout_record(number).kind == params::RecordKind::parameter &&
           params::label(layout_record(number)) == params::label(r);
  };
  return same(r.number - 1) || same(r.number + 1);
}

// A line under another parameter's label, where a strict reading stopped,
// and the line before it that may have been one too many: one whose label
// names no parameter, or a copy of this line.
std::string foreign_reason(const ReadFailure& f) {
  if (!f.read_before) return labelled(f.label, false);
  const ShiftedLine& b = *f.read_before;
  const LayoutRecord& as = layout_record(b.layout_record);
  const std::string line = "; line " + std::to_string(b.line);
  const std::string seen = "the line is labelled " + quoted_label(f.label);
  switch (reader::judge_label(b.label, as)) {
    case reader::LabelVerdict::unknown:
      return seen + line + ", labelled " + quoted_label(b.label) + ", was read as " +
             std::string(params::label(as)) + ": a line too many or too few above this one?";
    case reader::LabelVerdict::own:
      if (!in_a_run(as) && reader::parameter_named(f.label, &as, true) == &as)
        return seen + line + " is labelled so too and was read as " +
               std::string(params::label(as)) + ": a copy of this line above it?";
      break;
    default:
      break;
  }
  return labelled(f.label, false);
}

// Which line may have put a line where no value is read from it: the line
// read as the parameter it would be, a header line too few, or a note.
std::string unread_hint(const ReadFailure& f) {
  if (f.would_be == 0) return ": a note with an \"=\" in it? Write it without one";
  const LayoutRecord& p = layout_record(f.would_be);
  if (f.read_before && f.read_before->layout_record == f.would_be) {
    const ShiftedLine& b = *f.read_before;
    const bool own = reader::judge_label(b.label, p) == reader::LabelVerdict::own;
    return "; line " + std::to_string(b.line) +
           (own ? std::string() : ", labelled " + quoted_label(b.label) + ",") + " was read as " +
           std::string(params::label(p)) + " instead: " +
           (own ? "a copy of this line above it?" : "a line too many above this one?");
  }
  const LayoutRecord& at = layout_record(f.layout_record);
  if (f.step == InputStep::header_record && p.section == at.section)
    return ": a header line missing above it?";
  return ": a line too many or too few above it?";
}

// Why a line whose "=" stands where no value is read from it was refused.
std::string unread_reason(const ReadFailure& f) {
  const LayoutRecord& r = layout_record(f.layout_record);
  const std::string header = "a header line of " + std::string(section_title(r.section));
  switch (f.doubt) {
    case Doubt::header_value:
      return "the line is read as " + header + ", so its value is never read" + unread_hint(f);
    case Doubt::header_label:
      return "the line is labelled as a parameter but is read as " + header + unread_hint(f);
    case Doubt::value_after_last:
      return "the line comes after the last parameter, where nothing is read" + unread_hint(f);
    case Doubt::unseen_equals:
      return "the line's \"=\" stands past column 512, where reading stops, so the line is "
             "skipped as a comment and the value is looked for on the next line; shorten the line";
    default:
      return "the line holds a CR with no LF after it: " + std::string(cr_effect) +
             ", and the rest of it is never read; " + std::string(line_end_advice);
  }
}

// Whether `d` is about a line whose "=" stands where no value is read from
// it; its located line is labelled with the parameter the line would be.
constexpr bool is_unread(Doubt d) noexcept {
  return d == Doubt::header_value || d == Doubt::header_label || d == Doubt::value_after_last ||
         d == Doubt::unseen_equals || d == Doubt::hiding_cr;
}

// What a strict reading doubted in the `count` values that `taker` (the
// record, a setting) takes.
std::string doubt_reason(const ReadFailure& f, std::size_t count, std::string_view taker) {
  const std::string doubted = quoted_token(part(f.value_text, f.doubted));
  const std::string around = quoted_token(part(f.value_text, f.around));
  switch (f.doubt) {
    case Doubt::foreign_label:
    case Doubt::comment_label:
      if (f.doubt == Doubt::comment_label) return labelled(f.label, true);
      return foreign_reason(f);
    case Doubt::second_equals:
      return std::string(label_equals) + ", from " +
             quoted_token(textio::trimmed(part(f.value_text, f.doubted)));
    case Doubt::further_value:
      return doubted + (count == 1 ? " after the value" : " after the values") +
             " is ignored; is " + around + " one number?";
    case Doubt::surplus_repeat:
      return around + " repeats more values than the " +
             (count == 1 ? std::string("one") : std::to_string(count)) + " " + std::string(taker) +
             " takes";
    case Doubt::no_exponent_digit:
      return doubted + ": the exponent has no digits and is ignored";
    case Doubt::no_digit:
      return doubted + " has no digits and is read as 0";
    case Doubt::empty_value:
      return value_name(count, f.doubted_value) + " is empty: nothing is read for it";
    case Doubt::repeat_without_value:
      return doubted + " repeats no value: nothing is read for it";
    case Doubt::slash:
      return doubted +
             (count == 1 ? std::string(" stands in the place of the value")
                         : " ends the values before " + value_name(count, f.doubted_value)) +
             ": nothing is read for it";
    case Doubt::cut_value:
      return doubted + " is cut: the line is longer than the 512 characters that are read";
    case Doubt::header_value:  // unread_reason says these
    case Doubt::header_label:
    case Doubt::value_after_last:
    case Doubt::unseen_equals:
    case Doubt::hiding_cr:
    case Doubt::value_too_many:  // a setting's: values_problem says it
    case Doubt::none:
      break;
  }
  return {};
}

std::string header_reason(const ReadFailure& f, const LayoutRecord& r) {
  if (f.file_record == 1) return "the file is empty";
  // The test for record 1 must come first: it has no predecessor, and `layout_record(0)` would
  // index outside the table. Any other record opens its section when the record before it belongs
  // to a different one.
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

std::string too_many_values(std::size_t needed) {
  return "too many values: " + std::to_string(needed) + " needed";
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

// The reference's own type picks the accessor, so an integer is never printed through the real
// formatter.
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
  if (is_unread(f.doubt)) {
    const std::string_view would_be =
        f.would_be != 0 ? params::label(layout_record(f.would_be)) : std::string_view();
    return located(path, f.file_record, would_be, unread_reason(f));
  }
  if (f.doubt != Doubt::none)
    return located(path, f.file_record, label,
                   doubt_reason(f, r.field.value_count(), "the record"));
  switch (f.step) {
    case InputStep::header_record:
      return located(path, f.file_record, "end of file",
                     header_reason(f, r) + cr_hint(f) + shift_hint(f));
    case InputStep::value_record:
      return located(path, f.file_record, label,
                     "the file ends before this parameter" + cr_hint(f) + shift_hint(f));
    case InputStep::values:
      break;
  }
  return located(path, f.file_record, label, value_reason(f, r) + shift_hint(f));
}

std::string values_problem(const ReadFailure& f, const params::ValueSpan& ref) {
  const std::size_t count = ref.value_count();
  switch (f.doubt) {
    case Doubt::none:
      return status_reason(f.value_text, ref.is_integer(), count, f.values);
    case Doubt::further_value:
      return too_many_values(count);
    case Doubt::value_too_many:
      return quoted_token(textio::trimmed(part(f.value_text, f.doubted))) +
             (count == 1 ? " after the value" : " after the values") + ": nothing may follow";
    case Doubt::empty_value:
    case Doubt::repeat_without_value:
    case Doubt::slash: {
      if (count == 1) return doubt_reason(f, count, "the setting");
      // A value left as it was is one that the setting need not name.
      const std::size_t other = f.doubted_value + 1 < count ? f.doubted_value + 1 : 0;
      const params::ValueSpan one{ref.field, static_cast<std::uint8_t>(ref.first + other), 1};
      return doubt_reason(f, count, "the setting") + "; to set some values alone, name each, as " +
             std::string(params::name_of(one).view());
    }
    default:
      return doubt_reason(f, count, "the setting");
  }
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

// Takes the `st_mode` of a file the caller has already found not to be regular; that is not tested
// again here. Character and block devices share one wording.
Location not_regular(std::string_view path, unsigned mode) {
  const char* what = S_ISFIFO(mode)                   ? "a FIFO"
                     : S_ISCHR(mode) || S_ISBLK(mode) ? "a device"
                     : S_ISSOCK(mode)                 ? "a socket"
                                                      : "no regular file";
  return located(path, 0, "", std::string("is ") + what + ", not a regular file");
}

namespace {

// Value `index` of `r` and the one before it as the writer edits them,
// when they run together: an infinity or a NaN is written from its field's
// first column, right after the last digit of the value before it.
std::string run_together(const params::ParameterSet& set, const LayoutRecord& r, int index) {
  if (index == 0) return {};
  writer::CanonicalText text;
  writer::edit_text(set, text);
  const std::string_view line = text.record(r.number);
  const params::ValueColumns before = params::value_columns(r, index - 1);
  const params::ValueColumns at = params::value_columns(r, index);
  if (line[at.first - 1] == ' ') return {};
  return std::string(
      textio::trimmed(line.substr(before.first, at.first + at.width - before.first)));
}

}  // namespace

std::string refused_reason(const params::ParameterSet& set, int record, int index) {
  const LayoutRecord& r = layout_record(record);
  const params::ValueRef v = r.field.value(static_cast<std::size_t>(index));
  const std::string shown = value_text(set, v);
  const std::string descriptor(textio::notation(params::value_columns(r, index).descriptor).view());
  if (!v.is_integer() && !std::isfinite(params::real_value(set, v))) {
    if (const std::string glued = run_together(set, r, index); !glued.empty())
      return shown + " cannot be written in the " + descriptor + " field of value " +
             std::to_string(index + 1) + ": it would start in the field's first column, right " +
             "after value " + std::to_string(index) + ", and " + diagnostics::quoted(glued) +
             " would not read back; give a number";
  }
  return shown + " does not fit " + descriptor;
}

Location refused_value(std::string_view path, const params::ParameterSet& set, int record,
                       int index, const params::ValueLines* lines) {
  const std::int64_t line = lines != nullptr ? (*lines)[static_cast<std::size_t>(record - 1)] : 0;
  return located(path, line, label(layout_record(record)), refused_reason(set, record, index));
}

namespace {

std::size_t edit_distance(std::string_view a, std::string_view b) {
  std::vector<std::size_t> row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t above = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

// What a name that a setting does not take was likely meant to be: the
// parts a field of its name has, or the field whose name is nearest.
std::string name_hint(std::string_view name) {
  const std::size_t bracket = name.find('[');
  if (const params::NamedField* f = params::find_field(name.substr(0, bracket));
      f != nullptr && bracket != std::string_view::npos) {
    const std::string field(f->name);
    switch (f->kind) {
      case params::FieldKind::range:
        return "; the ends of a range are " + field + "[1] and [2]";
      case params::FieldKind::geometry:
        return "; the rows of the hydraulic geometry are " + field + "[1] to [6], its values " +
               field + "[1][1] to [6][4]";
      default:
        return "; " + field + " holds one value";
    }
  }
  const params::NamedField* best = nullptr;
  std::size_t best_distance = 0;
  for (const params::NamedField& f : params::fields) {
    const std::size_t d = edit_distance(name, f.name);
    if (best == nullptr || d < best_distance) {
      best = &f;
      best_distance = d;
    }
  }
  if (best_distance <= std::max<std::size_t>(2, name.size() / 4))
    return "; did you mean '" + std::string(best->name) + "'?";
  return "; the names are the keys of 'mpar --json'";
}

}  // namespace

std::string unknown_parameter(std::string_view name) {
  return "unknown parameter '" + std::string(name) + "'" + name_hint(name);
}

}  // namespace mpar::diagnostics
