#include "reader/reader.hpp"

#include <algorithm>
#include <array>
#include <cmath>

#include "params/layout.hpp"
#include "params/record_values.hpp"
#include "params/value_text.hpp"
#include "reader/labels.hpp"
#include "textio/ascii.hpp"
#include "textio/free_form.hpp"
#include "textio/single.hpp"

namespace mpar::reader {

using textio::Status;

namespace detail {

Status find_value_text(textio::TextFile& file, std::span<char> buffer, std::int64_t* records_read,
                       std::string_view& text, bool* unseen) noexcept {
  if (unseen != nullptr) *unseen = false;
  for (;;) {
    std::size_t length = 0;
    const Status s = unseen != nullptr ? textio::read_record(file, buffer, length, '=')
                                       : textio::read_record(file, buffer, length);
    if (records_read != nullptr && s == Status::ok) ++*records_read;
    if (s != Status::ok) return s;
    if (const auto found = params::value_text({buffer.data(), length})) {
      text = *found;
      return Status::ok;
    }
    if (unseen != nullptr && file.last_record().mark_unread) {
      *unseen = true;
      text = {buffer.data(), length};
      return Status::ok;
    }
    // No "=": the commentary that follows without any is passed a block at
    // a time. The record is read first, because a value record usually
    // comes next and then the look for commentary would be wasted.
    std::int64_t skipped = 0;
    const Status skipping = textio::skip_records_without(file, '=', skipped);
    if (records_read != nullptr) *records_read += skipped;
    if (skipping != Status::ok) return skipping;
  }
}

}  // namespace detail

namespace {

using detail::find_value_text;

using params::LayoutRecord;
using textio::FreeFormResult;
using textio::ServedBy;
using textio::ValueAccount;

// The text after the "=" up to its last character that is not a space.
std::string without_padding(std::string_view text) {
  return std::string(text.substr(0, text.find_last_not_of(' ') + 1));
}

// What a strict reading makes of how value `i` of a record was served.
Doubt doubt_of(const ValueAccount& a, bool line_cut, std::size_t text_size) noexcept {
  switch (a.by) {
    case ServedBy::null_value:
      return Doubt::empty_value;
    case ServedBy::repeated_null:
      return Doubt::repeat_without_value;
    case ServedBy::slash:
      return Doubt::slash;
    case ServedBy::value:
    case ServedBy::repeated_value:
      break;
  }
  if (line_cut && a.token.offset + a.token.length == text_size) return Doubt::cut_value;
  if (a.no_digit) return Doubt::no_digit;
  if (a.no_exponent_digit) return Doubt::no_exponent_digit;
  return Doubt::none;
}

constexpr textio::TextSpan joined(textio::TextSpan from, textio::TextSpan to) noexcept {
  return {from.offset, to.offset + to.length - from.offset};
}

// What served a value, as it stands in the text: a repeat from its count on.
constexpr textio::TextSpan written(const ValueAccount& a) noexcept {
  switch (a.by) {
    case ServedBy::repeated_value:
      return joined(a.count, a.token);
    case ServedBy::repeated_null:
      return a.count;
    default:
      return a.token;
  }
}

// Whether the text goes on, after the `n` values it was read for, with a
// value: the one more read after them gives one.
bool gives_more(const FreeFormResult& values, std::size_t n, const ValueAccount& more) noexcept {
  return values.status == Status::ok && values.served > n && textio::gives_value(more.by);
}

// What a strict reading doubts in `n` values read with one more
// (`account`), and where.
struct Doubted {
  Doubt doubt = Doubt::none;
  textio::TextSpan span;    // the part of the text it names
  textio::TextSpan around;  // that part as a person reads it
  std::size_t value = 0;    // the value (0 to 3) it concerns
};

Doubted judge_values(std::span<const ValueAccount> account, std::size_t n,
                     const FreeFormResult& values, bool cut, std::size_t text_size) noexcept {
  const std::size_t served = values.status == Status::ok ? std::min(values.served, n) : n;
  for (std::size_t i = 0; i < n; ++i) {
    const ValueAccount& a = account[i];
    const Doubt d =
        i < served || a.by == ServedBy::slash ? doubt_of(a, cut, text_size) : Doubt::none;
    if (d != Doubt::none)
      return {d, a.by == ServedBy::repeated_null ? a.count : a.token, written(a), i};
  }
  if (!gives_more(values, n, account[n])) return {};
  const ValueAccount& last = account[n - 1];
  const ValueAccount& more = account[n];
  const bool same_repeat = last.by == ServedBy::repeated_value &&
                           more.by == ServedBy::repeated_value &&
                           last.count.offset == more.count.offset;
  if (same_repeat) return {Doubt::surplus_repeat, more.token, written(more), n - 1};
  if (more.no_digit) return {};
  return {Doubt::further_value, written(more), joined(written(last), written(more)), n - 1};
}

// The number of input step `step` of record `r` in reading order: a header
// record is read in one step, a parameter in two (its record, its values).
int step_number(InputStep step, const LayoutRecord& r) noexcept {
  int before = 0;
  for (const LayoutRecord& earlier : params::layout) {
    if (earlier.number == r.number) break;
    before += earlier.kind == params::RecordKind::parameter ? 2 : 1;
  }
  return before + (step == InputStep::values ? 2 : 1);
}

// One reading of the whole file, with the state it keeps from record to
// record. The strict reading is a reading of its own, so that the lenient
// one carries none of its work.
template <Strictness strictness>
class Reading {
  static constexpr bool strict = strictness == Strictness::strict;

 public:
  Reading(textio::TextFile& file, params::ParameterSet& set, params::ValueLines* lines) noexcept
      : file_(file), set_(set), lines_(lines) {}

  std::optional<ReadFailure> all() {
    // The table lists every section's three header records before its
    // parameters, so walking it in order reads the file in order.
    for (const LayoutRecord& record : params::layout) {
      if (record.kind != params::RecordKind::parameter) {
        if (auto f = header(record)) return f;
        continue;
      }
      const Status s =
          find_value_text(file_, line_, &records_read_, text_, strict ? &unseen_ : nullptr);
      if (s != Status::ok) return record_failure(InputStep::value_record, record, s);
      note_line_end();
      if (lines_ != nullptr) (*lines_)[static_cast<std::size_t>(record.number - 1)] = records_read_;
      if constexpr (strict) {
        if (auto f = judge_line(record)) return f;
      }
      // The lenient reading needs no more than a quick look for a label that
      // is not the writer's; the strict one, an exact one.
      const bool canonical = strict ? is_canonical_label(before_equals(), record)
                                    : looks_canonical(before_equals(), record);
      if (!canonical) [[unlikely]] {
        if (auto f = judge_label_of(record)) return f;
      }
      if constexpr (strict) {
        if (auto f = read_strictly(record)) return f;
        read_before_ = read_line(record);
      } else {
        const params::TargetList targets = params::value_targets(set_, record.field);
        if (textio::parse_free_values(text_, targets.view(), stopped_) != Status::ok) [[unlikely]]
          return values_failure(record, stopped_);
      }
    }
    if constexpr (strict) return after_the_last();
    return std::nullopt;
  }

 private:
  // The text of the last record before its "=", or all of it when it holds
  // none that is read.
  std::string_view before_equals() const noexcept {
    if (unseen_) return text_;
    return {line_.data(), static_cast<std::size_t>(text_.data() - line_.data()) - 1};
  }

  // A header record is read whole, so that a strict reading can look at it,
  // and so that a CR alone in it is noticed.
  std::optional<ReadFailure> header(const LayoutRecord& r) {
    std::size_t length = 0;
    const Status s = strict ? textio::read_record(file_, line_, length, '=')
                            : textio::read_record(file_, line_, length);
    if (s == Status::ok) ++records_read_;
    if (s != Status::ok) return record_failure(InputStep::header_record, r, s);
    note_line_end();
    if constexpr (strict) return judge_header(r, {line_.data(), length});
    return std::nullopt;
  }

  void note_line_end() noexcept {
    if (cr_line_ == 0 && file_.last_record().cr_hides_text) [[unlikely]]
      cr_line_ = records_read_;
  }

  ReadFailure failure(InputStep step, const LayoutRecord& r, Status s, std::int64_t at) const {
    ReadFailure f{step, step_number(step, r), at, r.number, s};
    f.shifted = shifted_;
    f.cr_line = cr_line_;
    return f;
  }

  // A failed record read stopped at the record that could not be read.
  ReadFailure record_failure(InputStep step, const LayoutRecord& r, Status s) const {
    ReadFailure f = failure(step, r, s, records_read_ + 1);
    if (s == Status::os_failure || s == Status::is_directory) f.os = file_.failure();
    return f;
  }

  // A failed or doubted value read stopped at the record that carried the "=".
  ReadFailure value_record_failure(const LayoutRecord& r, Status s) const {
    ReadFailure f = failure(InputStep::values, r, s, records_read_);
    f.value_text = without_padding(text_);
    f.label = textio::trimmed(before_equals());
    const textio::RecordEnd end = file_.last_record();
    f.line_cut = end.longer;
    f.file_ends_in_line = end.unended;
    return f;
  }

  ReadFailure values_failure(const LayoutRecord& r, const FreeFormResult& values) const {
    ReadFailure f = value_record_failure(r, values.status);
    f.values = values;
    return f;
  }

  ReadFailure doubted(const LayoutRecord& r, Doubt doubt, textio::TextSpan span,
                      textio::TextSpan around, std::size_t value) const {
    ReadFailure f = value_record_failure(r, Status::ok);
    f.doubt = doubt;
    f.doubted = span;
    f.around = around;
    f.doubted_value = value;
    return f;
  }

  // A line whose "=" stands where no value is read from it, met while `r`
  // was read; `label` is what stands before that "=".
  ReadFailure unread(InputStep step, const LayoutRecord& r, Doubt doubt, std::string_view label,
                     const LayoutRecord* would_be) const {
    ReadFailure f = failure(step, r, Status::ok, records_read_);
    f.doubt = doubt;
    f.label = textio::trimmed(label);
    f.would_be = would_be != nullptr ? would_be->number : 0;
    f.read_before = read_before_;
    const textio::RecordEnd end = file_.last_record();
    f.line_cut = end.longer;
    f.file_ends_in_line = end.unended;
    return f;
  }

  const LayoutRecord* last_read() const noexcept {
    if (!read_before_) return nullptr;
    return &params::layout[static_cast<std::size_t>(read_before_->layout_record - 1)];
  }

  // A header record holds no "=" and is labelled as no parameter: one that
  // does stands where no value is read, most often a parameter's line after
  // a line too many, or a section's first parameter line after a header
  // record too few.
  std::optional<ReadFailure> judge_header(const LayoutRecord& r, std::string_view seen) const {
    const textio::RecordEnd end = file_.last_record();
    if (seen == r.text && !end.mark_unread && !end.cr_hides_text) return std::nullopt;
    const std::optional<std::string_view> text = params::value_text(seen);
    if (!text && !end.mark_unread) {
      const LayoutRecord* named = parameter_named(seen, last_read(), false);
      if (named == nullptr) return std::nullopt;
      return unread(InputStep::header_record, r, Doubt::header_label, seen, named);
    }
    const std::string_view label = text ? seen.substr(0, seen.size() - text->size() - 1) : seen;
    const Doubt doubt = end.cr_hides_text ? Doubt::hiding_cr : Doubt::header_value;
    return unread(InputStep::header_record, r, doubt, label,
                  parameter_named(label, last_read(), true));
  }

  // The value record of `r`, as lines go: a CR alone hides the rest of it,
  // and an "=" that is not among the 512 characters read makes it a comment.
  std::optional<ReadFailure> judge_line(const LayoutRecord& r) const {
    if (file_.last_record().cr_hides_text) [[unlikely]]
      return unread(InputStep::value_record, r, Doubt::hiding_cr, before_equals(), &r);
    if (unseen_) [[unlikely]]
      return unread(InputStep::value_record, r, Doubt::unseen_equals, before_equals(), &r);
    return std::nullopt;
  }

  // Nothing after the last parameter is read: a line with an "=" there is
  // one that the model never reads.
  std::optional<ReadFailure> after_the_last() {
    const LayoutRecord& last = params::layout.back();
    const Status s = find_value_text(file_, line_, &records_read_, text_, &unseen_);
    if (s == Status::end_of_file) return std::nullopt;
    if (s != Status::ok) return record_failure(InputStep::value_record, last, s);
    const Doubt doubt =
        file_.last_record().cr_hides_text ? Doubt::hiding_cr : Doubt::value_after_last;
    return unread(InputStep::value_record, last, doubt, before_equals(),
                  parameter_named(before_equals(), &last, true));
  }

  // A label that is not the writer's: the strict reading refuses another
  // parameter's or a comment, naming the last line of the section whose
  // label names none, which may be the line too many, or else the line read
  // last; the lenient one notes the first such line, where the values began
  // to shift.
  std::optional<ReadFailure> judge_label_of(const LayoutRecord& r) {
    if (!strict && shifted_) return std::nullopt;
    const LabelVerdict v = judge_label(before_equals(), r);
    if constexpr (strict) {
      if (v == LabelVerdict::unknown) nameless_ = read_line(r);
      if (v != LabelVerdict::another && v != LabelVerdict::comment) return std::nullopt;
      ReadFailure f = doubted(
          r, v == LabelVerdict::comment ? Doubt::comment_label : Doubt::foreign_label, {}, {}, 0);
      const bool nameless_here =
          nameless_ &&
          params::layout[static_cast<std::size_t>(nameless_->layout_record - 1)].section ==
              r.section;
      f.read_before = nameless_here ? nameless_ : read_before_;
      return f;
    }
    if (v != LabelVerdict::another && v != LabelVerdict::comment) return std::nullopt;
    shifted_ = read_line(r);
    shifted_->comment = v == LabelVerdict::comment;
    return std::nullopt;
  }

  // The last value record, read as `r`.
  ShiftedLine read_line(const LayoutRecord& r) const {
    return {records_read_, r.number, std::string(textio::trimmed(before_equals())), false};
  }

  // The record's values and one more, with an account of each: the one more
  // tells whether the text goes on with a value that the record does not take.
  std::optional<ReadFailure> read_strictly(const LayoutRecord& r) {
    const params::TargetsAndSpare targets(set_, r.field);
    const std::size_t n = targets.count();
    std::array<ValueAccount, params::max_record_values + 1> account{};
    const FreeFormResult values = textio::read_free_values(text_, targets.view(), account);
    // A failure at the one more is no failure of the record's values.
    if (values.status != Status::ok && values.served < n) return values_failure(r, values);
    // Another "=" after the values (none can stand among them): the label
    // that a person sees ends there, and the values were read from its text.
    if (const std::size_t eq = text_.find('='); eq != std::string_view::npos) [[unlikely]]
      return doubted(r, Doubt::second_equals, {0, eq}, {0, eq}, 0);
    const Doubted d = judge_values(account, n, values, file_.last_record().longer, text_.size());
    if (d.doubt == Doubt::none) return std::nullopt;
    return doubted(r, d.doubt, d.span, d.around, d.value);
  }

  textio::TextFile& file_;
  params::ParameterSet& set_;
  params::ValueLines* lines_;
  std::array<char, line_length> line_;
  std::string_view text_;  // the value text of the last value record, in line_
  bool unseen_ = false;    // the last record's "=" was not among the characters read
  std::int64_t records_read_ = 0;
  std::int64_t cr_line_ = 0;
  std::optional<ShiftedLine> shifted_;
  std::optional<ShiftedLine> read_before_;  // the line read as a parameter last, strictly
  std::optional<ShiftedLine> nameless_;     // the last line labelled as no parameter, strictly
  FreeFormResult stopped_;                  // where a lenient value read failed
};

}  // namespace

namespace {

// `text` with JSON's spellings of NaN and the infinities, which free form
// does not take, in free form's own ("inf"), padded with blanks so that
// every offset stays: a setting takes what `mpar --json` writes.
std::string in_free_form_spelling(std::string_view text) {
  std::string spelled(text);
  std::size_t start = 0;
  while (start < spelled.size()) {
    std::size_t end = spelled.find_first_of(" \t,/", start);
    if (end == std::string::npos) end = spelled.size();
    // A repeat's value starts after its count.
    const std::size_t star = spelled.find('*', start);
    const std::size_t from = star < end ? star + 1 : start;
    if (const std::optional<float> v = textio::spelled_real(text.substr(from, end - from))) {
      const std::string_view own = std::isnan(*v) ? "nan" : *v < 0 ? "-inf" : "inf";
      spelled.replace(from, end - from, std::string(own).append(end - from - own.size(), ' '));
    }
    start = end + 1;
  }
  return spelled;
}

}  // namespace

std::optional<ReadFailure> read_setting(std::string_view text, params::ParameterSet& set,
                                        const params::ValueSpan& ref) {
  const std::string spelled = ref.is_integer() ? std::string(text) : in_free_form_spelling(text);
  const params::TargetsAndSpare targets(set, ref);
  const std::size_t n = targets.count();
  std::array<ValueAccount, params::max_field_values + 1> account{};
  const FreeFormResult values = textio::read_free_values(spelled, targets.view(), account);
  ReadFailure f{InputStep::values, 0, 0, 0, Status::ok};
  f.value_text = text;
  f.values = values;
  if (values.status != Status::ok && values.served < n) {
    f.status = values.status;
    return f;
  }
  Doubted d = judge_values(account, n, values, false, spelled.size());
  // Nothing may follow the values, not even what in a file would be a
  // comment («1 x», «1 /»).
  const textio::TextSpan last = written(account[n - 1]);
  const std::size_t rest = last.offset + last.length;
  if (d.doubt == Doubt::none && spelled.find_first_not_of(" \t", rest) != std::string::npos)
    d = {
        Doubt::value_too_many, {rest, spelled.size() - rest}, {rest, spelled.size() - rest}, n - 1};
  if (d.doubt == Doubt::none) return std::nullopt;
  f.doubt = d.doubt;
  f.doubted = d.span;
  f.around = d.around;
  f.doubted_value = d.value;
  return f;
}

std::optional<ReadFailure> read_parameters(textio::TextFile& file, params::ParameterSet& set,
                                           params::ValueLines* lines, Strictness strictness) {
  if (strictness == Strictness::strict) return Reading<Strictness::strict>(file, set, lines).all();
  return Reading<Strictness::lenient>(file, set, lines).all();
}

}  // namespace mpar::reader
