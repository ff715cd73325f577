#include "writer/writer.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#include <span>
#include <string>

#include "params/record_values.hpp"
#include "params/value_text.hpp"
#include "textio/edited_output.hpp"
#include "textio/free_form.hpp"
#include "textio/record_file.hpp"

namespace mpar::writer {
namespace {

using params::LayoutRecord;
using params::parameter_file_unit;
using params::record_length;
using params::value_columns;
using params::ValueColumns;

// Where each record starts in the canonical text.
constexpr std::array<std::size_t, params::layout.size() + 1> record_offsets = [] {
  std::array<std::size_t, params::layout.size() + 1> offsets{};
  for (std::size_t i = 0; i < params::layout.size(); ++i)
    offsets[i + 1] = offsets[i] + record_length(params::layout[i]) + textio::line_end.size();
  return offsets;
}();
static_assert(record_offsets.back() == canonical_file_size);

// The length of record i + 1 without its line end, worked out once.
constexpr std::size_t length_of(std::size_t i) noexcept {
  return record_offsets[i + 1] - record_offsets[i] - textio::line_end.size();
}

// The longest record, for the space in which a read-back value is edited.
constexpr std::size_t longest_record = [] {
  std::size_t longest = 0;
  for (const LayoutRecord& r : params::layout) longest = std::max(longest, record_length(r));
  return longest;
}();
// The reader sees every canonical record whole.
static_assert(longest_record <= params::record_view_length);

// The canonical text with every value field blank: labels, titles,
// separators, skipped columns and line ends, laid out at compile time by a
// walk of the formats. The writer copies it and edits only the values.
constexpr std::array<char, canonical_file_size> blank_canonical_text = [] {
  std::array<char, canonical_file_size> text{};
  for (char& c : text) c = ' ';
  for (std::size_t i = 0; i < params::layout.size(); ++i) {
    const LayoutRecord& r = params::layout[i];
    const ValueColumns label = value_columns(r, r.kind == params::RecordKind::parameter ? -1 : 0);
    for (std::size_t k = 0; k < r.text.size(); ++k)
      text[record_offsets[i] + label.first + k] = r.text[k];
    text[record_offsets[i + 1] - 2] = textio::line_end[0];
    text[record_offsets[i + 1] - 1] = textio::line_end[1];
  }
  return text;
}();

// One value field of a parameter record: where it stands in the record and
// how it is edited.
struct ValueField {
  std::uint8_t code = 0;
  std::uint8_t digits = 0;
  std::uint8_t first = 0;
  std::uint8_t width = 0;
};
struct RecordFields {
  std::array<ValueField, params::max_record_values> field{};
  std::size_t count = 0;
};
constexpr std::array<RecordFields, params::layout.size()> value_fields = [] {
  std::array<RecordFields, params::layout.size()> table{};
  for (std::size_t i = 0; i < params::layout.size(); ++i) {
    const LayoutRecord& r = params::layout[i];
    if (r.kind != params::RecordKind::parameter) continue;
    const auto count = static_cast<int>(r.field.value_count());
    for (int v = 0; v < count; ++v) {
      const ValueColumns c = value_columns(r, v);
      table[i].field[table[i].count++] = {
          c.descriptor.code, static_cast<std::uint8_t>(c.descriptor.digits),
          static_cast<std::uint8_t>(c.first), static_cast<std::uint8_t>(c.width)};
    }
  }
  return table;
}();

// Edits the values of `record` into its fields in `text`, the record as the
// blank canonical text holds it (every other column already in place).
void edit_values(const LayoutRecord& record, const params::OutputList& values,
                 std::span<char> text) noexcept {
  const RecordFields& fields = value_fields[static_cast<std::size_t>(record.number - 1)];
  for (std::size_t v = 0; v < fields.count; ++v) {
    const ValueField& f = fields.field[v];
    const params::OutputValue& value = values.item[v];
    const std::span<char> out = text.subspan(f.first, f.width);
    if (f.code == textio::edit_code::integer) {
      textio::edit_integer_field(out, value.integer);
    } else if (f.code == textio::edit_code::fixed) {
      textio::edit_fixed_field(out, f.digits, value.real);
    } else {
      textio::edit_exponent_field(out, f.digits, value.real);
    }
  }
}

// What reading a record back found.
struct ReadBack {
  bool same;
  int failed_value;  // 0 to 3 when not the same
};

// The values of `text` as the reader would read them into `scratch`.
textio::Status read_values(const LayoutRecord& record, std::string_view text,
                           params::ParameterSet& scratch, std::size_t count) noexcept {
  const std::optional<std::string_view> values = params::value_text(text);
  if (!values) return textio::Status::end_of_file;
  const params::TargetList targets = params::value_targets(scratch, record.field);
  return textio::parse_free_values(*values, targets.view().first(std::min(count, targets.count)));
}

// Whether the field of value `v` reads as a number on its own.
bool field_reads_alone(const LayoutRecord& record, std::string_view text, int v) noexcept {
  const ValueColumns c = value_columns(record, v);
  if (c.first + c.width > text.size()) return false;
  float real = 0.0F;
  std::int32_t integer = 0;
  const textio::ValueTarget target =
      record.field.is_integer() ? textio::ValueTarget::of(integer) : textio::ValueTarget::of(real);
  return textio::parse_free_values(text.substr(c.first, c.width), {&target, 1}) ==
         textio::Status::ok;
}

// The value to blame for a refusal: the first that the reader fails on when
// read with those before it (or the next one, when this field reads well
// alone and so the next field must have run into it), or the first whose
// field differs between `text` and `again`, the text edited from what was
// read back (nothing when reading failed).
int failed_value(const LayoutRecord& record, std::string_view text,
                 std::string_view again) noexcept {
  const auto count = static_cast<int>(record.field.value_count());
  for (int v = 0; v < count; ++v) {
    params::ParameterSet scratch;
    if (read_values(record, text, scratch, static_cast<std::size_t>(v) + 1) != textio::Status::ok)
      return v + 1 < count && field_reads_alone(record, text, v) ? v + 1 : v;
    const ValueColumns c = value_columns(record, v);
    if (again.size() == text.size() && c.first + c.width <= text.size() &&
        std::memcmp(again.data() + c.first, text.data() + c.first, c.width) != 0)
      return v;
  }
  return 0;
}

// Whether the values of `field` are the same, bit for bit, in both sets.
bool same_values(const params::ParameterSet& a, const params::ParameterSet& b,
                 const params::FieldRef& field) noexcept {
  for (std::size_t i = 0; i < field.value_count(); ++i) {
    const params::OutputValue x = params::output_value(a, field.value(i));
    const params::OutputValue y = params::output_value(b, field.value(i));
    if (x.integer != y.integer ||
        std::bit_cast<std::uint32_t>(x.real) != std::bit_cast<std::uint32_t>(y.real))
      return false;
  }
  return true;
}

// Whether `text`, edited under `record` from the values in `set`, reads back
// as written. When every value reads back bit for bit, editing them again
// would give the same text, so only a value that reads back as another
// number costs a second edit.
// `scratch` receives the values read; the places of this record's values
// must still hold what a new set holds.
ReadBack read_back(const LayoutRecord& record, const params::ParameterSet& set,
                   std::string_view text, params::ParameterSet& scratch) noexcept {
  if (read_values(record, text, scratch, params::max_record_values) != textio::Status::ok)
    return {false, failed_value(record, text, {})};
  if (same_values(set, scratch, record.field)) return {true, 0};
  const params::OutputList again = params::output_values(scratch, record);
  const auto i = static_cast<std::size_t>(record.number - 1);
  std::array<char, longest_record> room;
  const std::span<char> out(room.data(), length_of(i));
  std::memcpy(out.data(), blank_canonical_text.data() + record_offsets[i], out.size());
  edit_values(record, again, out);
  if (std::string_view(out.data(), out.size()) == text) return {true, 0};
  return {false, failed_value(record, text, {out.data(), out.size()})};
}

}  // namespace

std::string_view CanonicalText::record(int number) const noexcept {
  const auto i = static_cast<std::size_t>(number - 1);
  return {bytes.data() + record_offsets[i], length_of(i)};
}

void edit_text(const params::ParameterSet& set, CanonicalText& canonical) noexcept {
  canonical.refused_record = 0;
  canonical.refused_value = 0;
  canonical.bytes = blank_canonical_text;
  for (std::size_t i = 0; i < params::layout.size(); ++i) {
    const LayoutRecord& record = params::layout[i];
    if (record.kind != params::RecordKind::parameter) continue;
    const std::span<char> out(canonical.bytes.data() + record_offsets[i], length_of(i));
    edit_values(record, params::output_values(set, record), out);
  }
}

void check_reading_back(CanonicalText& text, const params::ParameterSet& set) noexcept {
  text.refused_record = 0;
  text.refused_value = 0;
  // Every record's values have places of their own in a set, and each record
  // is read back once at most, so one set serves the checks of them all.
  params::ParameterSet scratch;
  for (std::size_t i = 0; i < params::layout.size(); ++i) {
    const LayoutRecord& record = params::layout[i];
    if (record.kind != params::RecordKind::parameter) continue;
    if (const ReadBack r = read_back(record, set, text.record(record.number), scratch); !r.same) {
      text.refused_record = record.number;
      text.refused_value = r.failed_value;
      return;
    }
  }
}

CanonicalText canonical_text(const params::ParameterSet& set) noexcept {
  CanonicalText canonical;
  edit_text(set, canonical);
  check_reading_back(canonical, set);
  return canonical;
}

std::optional<textio::Failure> write_parameter_file(textio::TextFile& file,
                                                    const CanonicalText& text) {
  if (auto failure = textio::rewind_file(file)) return failure;
  for (const LayoutRecord& record : params::layout) {
    // Dropping the connection on a failure writes nothing more.
    if (auto failure = textio::write_record(file, text.record(record.number))) return failure;
  }
  return textio::close_text_file(file);
}

}  // namespace mpar::writer
