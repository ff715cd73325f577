// The parameter file writer: rewrites "ryn.in" from a `ParameterSet` in the
// canonical layout, 71 records of fixed columns, each followed by CR LF.
//
// The file is rewritten in place (its inode, owner, permissions and links
// stay), and only once every record is known to read back as written: a
// value that cannot be shown in its field never costs the user the file.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "params/layout.hpp"
#include "params/parameter_set.hpp"
#include "textio/edit_format.hpp"
#include "textio/failure.hpp"
#include "textio/record_file.hpp"

namespace mpar::writer {

// Where one value of a parameter record stands in it: its descriptor and its
// columns (counted from 0, line end excluded).
struct ValueColumns {
  textio::Descriptor descriptor;
  std::size_t first = 0;
  std::size_t width = 0;
};

// The columns of value `index` (0 to 3) of `record`, of its label (index -1),
// or of its text for a separator or title (any index). Every field of the
// layout has a fixed width, so every record has a fixed length.
//   value_columns(record 4, 0)  ->  F10.2 in columns 43 to 52
[[nodiscard]] constexpr ValueColumns value_columns(const params::LayoutRecord& record,
                                                   int index) noexcept {
  ValueColumns found;
  std::size_t column = 0;
  int value = -1;  // the label or title is the record's value -1
  textio::for_each_descriptor(record.format, [&](const textio::Descriptor& d) {
    for (unsigned k = 0; k < d.repeat; ++k) {
      column += k == 0 ? d.skip_before : 0;
      const std::size_t width = d.code == textio::edit_code::text
                                    ? record.text.size()
                                    : static_cast<std::size_t>(d.width);
      if (value == index || (value == -1 && record.kind != params::RecordKind::parameter))
        found = {d, column, width};
      column += width;
      ++value;
    }
  });
  return found;
}

// The length of `record` without its line end.
[[nodiscard]] constexpr std::size_t record_length(const params::LayoutRecord& record) noexcept {
  const int last = record.kind == params::RecordKind::parameter
                       ? static_cast<int>(record.field.value_count()) - 1
                       : 0;
  const ValueColumns c = value_columns(record, last);
  return c.first + c.width;
}

using textio::line_end;

// The size of every canonical file: 71 records of fixed length with their
// line ends.
inline constexpr std::size_t canonical_file_size = [] {
  std::size_t size = 0;
  for (const params::LayoutRecord& r : params::layout) size += record_length(r) + line_end.size();
  return size;
}();
static_assert(canonical_file_size == 4384);

// The canonical file for a `ParameterSet`, built without allocation.
struct CanonicalText {
  std::array<char, canonical_file_size> bytes;
  // 0, or 1 to 71: the first record whose value text would not read back as
  // written (a field of asterisks, two fields run together, or a value the
  // reader rejects). The bytes are complete either way.
  int refused_record = 0;
  // 0 to 3: the value of the refused record that failed, the first that the
  // reader could not read or that read back as other text.
  int refused_value = 0;

  [[nodiscard]] std::string_view view() const noexcept { return {bytes.data(), bytes.size()}; }
  // Record `number` (1 to 71) without its line end.
  [[nodiscard]] std::string_view record(int number) const noexcept;
};

// The canonical text of `set` and the first record, if any, that would not
// read back: `edit_text` and then `check_reading_back`.
[[nodiscard]] CanonicalText canonical_text(const params::ParameterSet& set) noexcept;

// The 71 records of `set` edited into their columns of `text`, unchecked.
void edit_text(const params::ParameterSet& set, CanonicalText& text) noexcept;

// Reads every parameter record of `text` (edited from `set`) back as the
// reader would, and sets `refused_record` and `refused_value` to the first
// that would not read back as written. A text that the reader has just read
// from a file, into `set`, reads back by its reading: it needs no check.
void check_reading_back(CanonicalText& text, const params::ParameterSet& set) noexcept;

// Whether parameter record `text`, laid out under `record`, reads back as
// written: its value text, read in free form as the reader reads it, must
// succeed and edit to the same text.
[[nodiscard]] bool reads_back(const params::LayoutRecord& record, std::string_view text) noexcept;

// The 71 records as separate strings, and the first of them that would not
// read back, for callers that want them one by one.
using Records = std::array<std::string, params::layout.size()>;
[[nodiscard]] Records edit_parameter_records(const params::ParameterSet& set);
[[nodiscard]] int first_unreadable_record(const Records& records) noexcept;

// Rewrites the file open on `file` (connected read-write, read or not) with
// `text` from its first record, and closes it: the same descriptor and the
// same lock from the read to the last byte written. A file that already holds
// the canonical text is not written at all. `text` must not be refused.
[[nodiscard]] std::optional<textio::Failure> write_parameter_file(textio::TextFile& file,
                                                                  const CanonicalText& text);

}  // namespace mpar::writer
