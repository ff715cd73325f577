// Where each value of a record stands.
#include "params/columns.hpp"

#include <string_view>

#include <gtest/gtest.h>

namespace mpar::params {
namespace {

TEST(columns, value_columns_name_the_descriptor_and_its_place) {
  struct Case {
    int record;
    int value;
    std::string_view notation;
    std::size_t first;
    std::size_t width;
  };
  const Case cases[] = {
      {4, 0, "F10.2", 43, 10},  // 37 columns of label, 6 skipped
      {18, 0, "E10.3", 48, 10}, {20, 0, "I4", 46, 4}, {58, 0, "F8.3", 46, 8},
      {58, 3, "F8.3", 70, 8},  // the repeat count places the fields side by side
      {2, 0, "A", 0, 21},      // a title is its own text
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.record);
    const ValueColumns v = value_columns(layout[static_cast<std::size_t>(c.record - 1)], c.value);
    EXPECT_EQ(textio::notation(v.descriptor).view(), c.notation);
    EXPECT_EQ(v.first, c.first);
    EXPECT_EQ(v.width, c.width);
  }
}

}  // namespace
}  // namespace mpar::params
