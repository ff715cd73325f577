// Where each value of a record stands: the columns of the canonical layout
// that the writer edits into and a template marks. Every field of the layout
// has a fixed width, so every record has a fixed length.
#pragma once

#include <cstddef>

#include "params/layout.hpp"
#include "textio/edit_format.hpp"
#include "textio/record_file.hpp"

namespace mpar::params {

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
[[nodiscard]] constexpr ValueColumns value_columns(const LayoutRecord& record, int index) noexcept {
  ValueColumns found;
  std::size_t column = 0;
  int value = -1;  // the label or title is the record's value -1
  textio::for_each_descriptor(record.format, [&](const textio::Descriptor& d) {
    for (unsigned k = 0; k < d.repeat; ++k) {
      column += k == 0 ? d.skip_before : 0;
      const std::size_t width = d.code == textio::edit_code::text
                                    ? record.text.size()
                                    : static_cast<std::size_t>(d.width);
      if (value == index || (value == -1 && record.kind != RecordKind::parameter))
        found = {d, column, width};
      column += width;
      ++value;
    }
  });
  return found;
}

// The length of `record` without its line end.
[[nodiscard]] constexpr std::size_t record_length(const LayoutRecord& record) noexcept {
  const int last =
      record.kind == RecordKind::parameter ? static_cast<int>(record.field.value_count()) - 1 : 0;
  const ValueColumns c = value_columns(record, last);
  return c.first + c.width;
}

// The size of every canonical file: 71 records of fixed length with their
// line ends.
inline constexpr std::size_t canonical_file_size = [] {
  std::size_t size = 0;
  for (const LayoutRecord& r : layout) size += record_length(r) + textio::line_end.size();
  return size;
}();
static_assert(canonical_file_size == 4384);

}  // namespace mpar::params
