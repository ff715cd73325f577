// The field editors against the exact oracle, value by value: a large
// sample of the values where conversions go wrong (powers of two and ten,
// exact ties and values a hair beside them, subnormals, the largest values
// each field holds) and a few million random bit patterns, under every real
// descriptor of the layout and a set of other widths.
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "edited_output_compare.hpp"
#include "exact_decimal.hpp"
#include "real_sample.hpp"
#include "splitmix64.hpp"
#include "textio/edited_output.hpp"

namespace mpar::textio {
namespace {

using testing::first_difference_in_parallel;
using testing::general_real_descriptors;
using testing::integer_difference;
using testing::layout_real_descriptors;
using testing::real_difference;
using testing::real_sample;

// Turns the first difference into a test failure.
void expect_none(const std::optional<std::string>& difference) {
  EXPECT_FALSE(difference.has_value()) << *difference;
}

TEST(edited_output_differential, sample_under_every_real_descriptor) {
  const std::vector<float>& values = real_sample();
  expect_none(first_difference_in_parallel(values.size(), [&](std::uint64_t i) {
    if (auto d = real_difference(values[i], layout_real_descriptors)) return d;
    return real_difference(values[i], general_real_descriptors);
  }));
}

// The digits and exponent themselves, at every digit count in both forms.
TEST(edited_output_differential, sample_digits_and_exponent) {
  const std::vector<float>& values = real_sample();
  expect_none(first_difference_in_parallel(
      values.size(), [&](std::uint64_t i) { return testing::digits_difference(values[i]); }));
}

TEST(edited_output_differential, random_bit_patterns_under_the_layout_descriptors) {
  constexpr std::uint64_t count = 4'000'000;
  // Each index seeds its own pattern, so that the threads share no state.
  expect_none(first_difference_in_parallel(count, [](std::uint64_t i) {
    // The state a splitmix64 sequence from 0 has after i steps.
    std::uint64_t state = i * 0x9E37'79B9'7F4A'7C15U;
    const std::uint64_t z = testing::splitmix64(state);
    return real_difference(std::bit_cast<float>(static_cast<std::uint32_t>(z >> 32)),
                           layout_real_descriptors);
  }));
}

TEST(edited_output_differential, integers_under_every_width) {
  constexpr int widths[] = {1, 2, 3, 4, 5, 7, 9, 10, 11, 12, 20};
  std::vector<std::int32_t> values = {std::numeric_limits<std::int32_t>::min(),
                                      std::numeric_limits<std::int32_t>::max()};
  for (std::int64_t p = 1; p <= 1'000'000'000; p *= 10) {
    for (std::int64_t k = -3; k <= 3; ++k) {
      values.push_back(static_cast<std::int32_t>(p + k));
      values.push_back(static_cast<std::int32_t>(-(p + k)));
    }
  }
  for (std::int32_t k = -100000; k <= 100000; ++k) values.push_back(k);
  std::mt19937 random(4242);
  for (int k = 0; k < 1'000'000; ++k) values.push_back(static_cast<std::int32_t>(random()));
  expect_none(first_difference_in_parallel(
      values.size(), [&](std::uint64_t i) { return integer_difference(values[i], widths); }));
}

// Every placement of up to twelve digits with small counts of columns,
// decimals and digits before the point, and some as large as a format allows.
TEST(edited_output_differential, lay_out_fixed_over_a_grid) {
  std::vector<int> widths, decimals, before;
  for (int k = 1; k <= 16; ++k) widths.push_back(k);
  for (int k = 0; k <= 8; ++k) decimals.push_back(k);
  for (int k = -12; k <= 12; ++k) before.push_back(k);
  widths.insert(widths.end(), {20, 30, 64, 255});
  decimals.insert(decimals.end(), {12, 20, 50, 255});
  before.insert(before.end(), {-255, -60, -45, -44, 39, 40, 60, 255});
  const std::string_view all_digits = "123456789012";
  for (const int width : widths) {
    for (const int d : decimals) {
      for (const int p : before) {
        for (std::size_t count = 0; count <= all_digits.size(); ++count) {
          for (const bool negative : {false, true}) {
            const std::string_view digits = all_digits.substr(0, count);
            std::string ours(static_cast<std::size_t>(width), '?');
            const bool fits =
                detail::lay_out_fixed({ours.data(), ours.size()}, d, p, digits, negative);
            // The text the oracle lays out for the same digits; the field
            // stays as it was when that does not fit.
            const std::optional<std::string> laid_out =
                testing::laid_out(width, d, {std::string(digits), p}, negative);
            const bool expected_fits = laid_out.has_value();
            const std::string expected =
                laid_out.value_or(std::string(static_cast<std::size_t>(width), '?'));
            ASSERT_TRUE(fits == expected_fits && ours == expected)
                << "lay_out_fixed(" << width << " columns, " << d << ", " << p << ", \"" << digits
                << "\", " << negative << "): «" << ours << "», expected «" << expected << "»";
          }
        }
      }
    }
  }
}

}  // namespace
}  // namespace mpar::textio
