// The test oracle of PEST++, pyemu and the model's reading
// (support/calibration_tools.hpp) against every example that was seen of
// them: if the oracle drifts from the tools, the template tests prove
// nothing.
#include "support/calibration_tools.hpp"

#include <bit>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace mpar::testing {
namespace {

// A number as a tool writes it into a space of `width` columns.
struct Written {
  std::size_t width;
  double x;
  const char* text;
};

TEST(calibration_tools, pestpp_writes_every_example_as_it_was_seen) {
  const std::vector<Written> cases = {
      {5, 2, "2.000"},
      {7, 0.5, "0.50000"},
      {7, 400, "4.0e+02"},
      {9, 0.08, "0.0800000"},
      {9, 5e-05, "5.000e-05"},
      {9, 1801.32392, "1.801e+03"},
      {10, 1, "1.00000000"},
      {11, 9999999, "1.00000e+07"},
      {11, 52340, "5.23400e+04"},
      {16, 101, "1.0100000000e+02"},
      {16, 25, "25.0000000000000"},
      {16, -0.05, "-0.0500000000000"},
      {16, 1e-06, "1.0000000000e-06"},
      {22, 0.3, "0.29999999999999998890"},
  };
  for (const Written& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(pestpp_number(c.x, c.width), c.text);
  }
  // ++tpl_force_decimal(true): never an exponent, and no text at all when
  // the integer part does not fit.
  EXPECT_EQ(pestpp_number(1e-30, 9, true), "0.0000000");
  EXPECT_EQ(pestpp_number(1e12, 9, true), std::nullopt);
}

TEST(calibration_tools, pyemu_writes_four_digits_up_to_15_columns_and_seven_past_them) {
  const std::vector<Written> cases = {
      {7, 0.5, "5.000E-01"},  // longer than its space
      {15, 0.5, "      5.000E-01"},
      {16, 0.5, "    5.000000E-01"},
      {16, -1801.32392, "   -1.801324E+03"},
  };
  for (const Written& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(pyemu_number(c.x, c.width), c.text);
  }
}

TEST(calibration_tools, the_model_reads_ten_significant_digits_then_the_nearest_single) {
  struct Case {
    const char* text;
    const char* same_as;  // strtof of this text gives the same single
  };
  const std::vector<Case> cases = {
      {"0.05404948629999999782", "0.0540494862"},
      {"1.0000000597", "1.000000059"},  // the full text would round up
      {"25.0000000000000", "25"},
      {"-0.0500000000000", "-0.05"},
      {"1.0100000000e+02", "101"},
      {"    5.000000E-01", "0.5"},
      {"3.4028234664e+38", "3.402823466e38"},
      {"1.0000000000e-40", "1e-40"},
      {"123456789012345678", "123456789000000000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(std::bit_cast<std::uint32_t>(model_reads(c.text)),
              std::bit_cast<std::uint32_t>(std::strtof(c.same_as, nullptr)));
  }
  EXPECT_NE(model_reads("1.0000000597"), std::strtof("1.0000000597", nullptr));
}

TEST(calibration_tools, a_template_is_filled_space_by_space) {
  const std::string t = "ptf ~\nA = ~ a    ~ ~ b  ~\r\nno space\r\n";
  const std::vector<FoundSpace> spaces = find_spaces(t);
  ASSERT_EQ(spaces.size(), 2U);
  EXPECT_EQ(spaces[0].name, "a");
  EXPECT_EQ(spaces[1].width, 6U);
  const auto number = [](std::size_t k, std::size_t width) {
    return std::string(width, k == 0 ? '1' : '2');
  };
  EXPECT_EQ(filled(t, number, true), "A = 11111111 222222\r\nno space\r\n");
  EXPECT_EQ(filled(t, number, false), "A = 11111111 222222\nno space\n");
}

}  // namespace
}  // namespace mpar::testing
