// The layout table: its formats in their compiled bytes, and the records that
// only their place tells apart.
#include <vector>

#include <gtest/gtest.h>

#include "params/layout.hpp"

namespace mpar::params {
namespace {

// Widened to int so that the result compares directly with the int lists in Case.
std::vector<int> bytes_of(const textio::EditFormat& f) {
  return {f.bytes().begin(), f.bytes().end()};
}

TEST(layout, formats_hold_their_compiled_bytes) {
  struct Case {
    int record;
    std::vector<int> bytes;
  };
  const Case cases[] = {
      {1, {0x01, 0x16, 0x00, 0x04}},
      {4, {0x01, 0x16, 0x00, 0x29, 0x00, 0x06, 0x08, 0x0A, 0x02, 0x04}},
      {6, {0x01, 0x16, 0x00, 0x06, 0x07, 0x04}},
      {18, {0x01, 0x16, 0x00, 0x29, 0x00, 0x18, 0x3D, 0x00, 0x01, 0x09, 0x0A, 0x03, 0x04}},
      {58, {0x01, 0x16, 0x00, 0x29, 0x00, 0x0E, 0x3D, 0x00, 0x04, 0x08, 0x08, 0x03, 0x04}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.record);
    // Records count from 1 and the table from 0, so record 58 is looked up at layout[57].
    EXPECT_EQ(bytes_of(layout[c.record - 1].format), c.bytes);
  }
}

// A header record carries no field: asking what it names is harmless, at
// compile time (where reading past the field table would not compile) as
// at run time.
static_assert(layout[0].field.field == FieldRef::no_field);
static_assert(layout[0].field.named().name.empty() && !layout[0].field.is_integer());
static_assert(!FieldRef{}.value(0).is_integer());

TEST(layout, header_records_name_no_field) {
  for (const LayoutRecord& r : layout) {
    if (r.kind == RecordKind::parameter) continue;
    SCOPED_TRACE(r.number);
    EXPECT_EQ(r.field.named().name, "");
    EXPECT_EQ(r.field.named().real, nullptr);
    EXPECT_FALSE(r.field.is_integer());
    EXPECT_EQ(r.field.value_count(), 0U);
    EXPECT_FALSE(r.field.value(0).is_integer());
  }
}

TEST(layout, like_labels_carry_different_fields) {
  // These are records 65 and 71. Their labels are equal, so only the position decides which
  // ParameterSet member the value belongs to.
  EXPECT_EQ(layout[64].text, layout[70].text);
  EXPECT_EQ(layout[64].field.named().real, &ParameterSet::channel_initial_discharge);
  EXPECT_EQ(layout[70].field.named().real, &ParameterSet::subsurface_initial_discharge);
  EXPECT_EQ(layout[53].text.size() + 1, layout[63].text.size());  // "coefficent" and "coefficient"
  // Records 58 to 63 carry rows 0 to 5 in that order; an entry inserted above them shifts the rows
  // and fails here.
  for (int row = 0; row < 6; ++row) EXPECT_EQ(layout[57 + row].field.row, row);
}

}  // namespace
}  // namespace mpar::params
