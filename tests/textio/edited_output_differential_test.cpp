// The field editors against the exact oracle, value by value: a large
// sample of the values where conversions go wrong (powers of two and ten,
// exact ties and values a hair beside them, subnormals, the largest values
// each field holds) and a few million random bit patterns, under every real
// descriptor of the layout and a set of other widths.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "edited_output_compare.hpp"
#include "exact_decimal.hpp"
#include "real_sample.hpp"
#include "textio/edited_output.hpp"

namespace mpar::textio {
namespace {

using testing::first_difference_in_parallel;
using testing::general_real_descriptors;
using testing::integer_difference;
using testing::layout_real_descriptors;
using testing::real_difference;

using testing::RealSample;

float nearest_float(double v) {
  return static_cast<float>(v);
}

RealSample build_sample() {
  RealSample s;
  std::mt19937 random(19991231);

  s.add(0.0F);
  s.add(std::numeric_limits<float>::infinity());
  s.add(std::numeric_limits<float>::quiet_NaN());
  s.add(std::bit_cast<float>(0x7F800001U));  // a signalling NaN
  s.add_around(std::numeric_limits<float>::max(), 50);
  s.add_around(std::numeric_limits<float>::min(), 50);

  // Every power of two, and the floats nearest to every power of ten.
  for (int k = -149; k <= 127; ++k) s.add_around(std::ldexp(1.0F, k), 3);
  for (int k = -45; k <= 38; ++k) {
    char text[16];
    std::snprintf(text, sizeof text, "1e%d", k);
    s.add_around(std::strtof(text, nullptr), 5);
  }

  // Subnormals: the smallest one by one, the rest at random.
  for (std::uint32_t bits = 1; bits <= 5000; ++bits) s.add(std::bit_cast<float>(bits));
  std::uniform_int_distribution<std::uint32_t> subnormal(1, 0x007FFFFF);
  for (int k = 0; k < 20000; ++k) s.add(std::bit_cast<float>(subnormal(random)));

  // Exact ties: odd multiples of 2^-j have j decimals, the last a 5.
  for (int j = 1; j <= 12; ++j) {
    for (std::uint32_t k = 1; k < 4096; k += 2) s.add(std::ldexp(static_cast<float>(k), -j));
    std::uniform_int_distribution<std::uint32_t> odd(0, (1U << 23) - 1);
    for (int r = 0; r < 2000; ++r) s.add(std::ldexp(static_cast<float>(2 * odd(random) + 1), -j));
  }
  // Exact ties of every digit count in exponent form: 5 in the last place
  // of a mantissa of up to ten digits, times powers of ten that keep it exact.
  for (int digits = 2; digits <= 10; ++digits) {
    std::uniform_int_distribution<std::int64_t> mantissa(0, 1);
    const auto low = static_cast<std::int64_t>(std::pow(10.0, digits - 2));
    std::uniform_int_distribution<std::int64_t> head(low, 10 * low - 1);
    for (int r = 0; r < 2000; ++r) {
      const std::int64_t m = head(random) * 10 + 5;
      for (int j = -6; j <= 6; ++j) {
        const double exact = static_cast<double>(m) * std::pow(10.0, j);
        const float v = nearest_float(exact);
        if (static_cast<double>(v) == exact) s.add(v);
      }
    }
  }

  // Decimal halfway points that are not exact in binary, and their
  // neighbours: where the digits of the loops sit nearest to a carry.
  for (int d = 0; d <= 9; ++d) {
    std::uniform_int_distribution<std::int64_t> whole(0, 99999);
    for (int r = 0; r < 600; ++r) {
      const double halfway = (static_cast<double>(whole(random)) + 0.5) * std::pow(10.0, -d);
      s.add_around(nearest_float(halfway), 3);
    }
  }

  // Values as a parameter file holds them: a few significant digits.
  for (int d = 0; d <= 6; ++d) {
    std::uniform_int_distribution<std::int64_t> digits(0, 99999999);
    for (int r = 0; r < 3000; ++r)
      s.add(nearest_float(static_cast<double>(digits(random)) * std::pow(10.0, -d)));
  }

  // Near the largest text each fixed field holds, and at the rounding of the
  // ninth significant digit: the values that round to the last text that
  // fits and those that overflow.
  for (const auto& d : layout_real_descriptors) {
    if (d.form != testing::Form::fixed) continue;
    const double half_unit = 0.5 * std::pow(10.0, -d.digits);
    s.add_around(nearest_float(std::pow(10.0, d.width - d.digits - 1) - half_unit), 300);
    s.add_around(nearest_float(std::pow(10.0, d.width - d.digits - 2) - half_unit), 300);
  }
  for (int k = 0; k <= 38; ++k) s.add_around(nearest_float(std::pow(10.0, k) - 0.5), 20);
  for (int k = -9; k <= 38; ++k) s.add_around(nearest_float(0.99999999950 * std::pow(10.0, k)), 20);
  return s;
}

const std::vector<float>& sample() {
  static const RealSample s = build_sample();
  return s.values();
}

// Turns the first difference into a test failure.
void expect_none(const std::optional<std::string>& difference) {
  EXPECT_FALSE(difference.has_value()) << *difference;
}

TEST(edited_output_differential, sample_under_every_real_descriptor) {
  const std::vector<float>& values = sample();
  expect_none(first_difference_in_parallel(values.size(), [&](std::uint64_t i) {
    if (auto d = real_difference(values[i], layout_real_descriptors)) return d;
    return real_difference(values[i], general_real_descriptors);
  }));
}

// The digits and exponent themselves, at every digit count in both forms.
TEST(edited_output_differential, sample_digits_and_exponent) {
  const std::vector<float>& values = sample();
  expect_none(first_difference_in_parallel(
      values.size(), [&](std::uint64_t i) { return testing::digits_difference(values[i]); }));
}

TEST(edited_output_differential, random_bit_patterns_under_the_layout_descriptors) {
  constexpr std::uint64_t count = 4'000'000;
  // Each index seeds its own pattern, so that the threads share no state.
  expect_none(first_difference_in_parallel(count, [](std::uint64_t i) {
    std::uint64_t z = (i + 1) * 0x9E3779B97F4A7C15ULL;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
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
