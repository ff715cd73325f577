#include "real_sample.hpp"

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <random>

#include "edited_output_compare.hpp"

namespace mpar::textio::testing {
namespace {

float nearest_float(double v) {
  return static_cast<float>(v);
}

// 5 in the last place of a mantissa of up to ten digits, times the powers of
// ten that keep it exact in binary: a tie at every digit count in exponent
// form. Mantissas of up to four digits are taken one by one, longer ones at
// random.
void add_exponent_form_ties(RealSample& s, std::mt19937& random) {
  constexpr std::int64_t drawn = 2000;
  for (int digits = 2; digits <= 10; ++digits) {
    const auto low = static_cast<std::int64_t>(std::pow(10.0, digits - 2));
    const std::int64_t heads = 9 * low;
    std::uniform_int_distribution<std::int64_t> head(low, 10 * low - 1);
    for (std::int64_t r = 0; r < std::min(heads, drawn); ++r) {
      const std::int64_t m = (heads <= drawn ? low + r : head(random)) * 10 + 5;
      for (int j = -6; j <= 6; ++j) {
        const double scale = std::pow(10.0, std::abs(j));
        const float v =
            nearest_float(j >= 0 ? static_cast<double>(m) * scale : static_cast<double>(m) / scale);
        // Taken only when v is the tie itself: for j < 0, v x 10^|j| is exact
        // in double; for j >= 0, so is every tie that a float holds.
        const bool exact = j >= 0 ? static_cast<double>(v) == static_cast<double>(m) * scale
                                  : static_cast<double>(v) * scale == static_cast<double>(m);
        if (exact) s.add(v);
      }
    }
  }
}

RealSample build() {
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

  // Exact ties of the fixed fields: odd multiples of 2^-j have j decimals,
  // the last a 5.
  std::uniform_int_distribution<std::uint32_t> odd(0, (1U << 23) - 1);
  for (int j = 1; j <= 12; ++j) {
    for (std::uint32_t k = 1; k < 4096; k += 2) s.add(std::ldexp(static_cast<float>(k), -j));
    for (int r = 0; r < 4000; ++r) s.add(std::ldexp(static_cast<float>(2 * odd(random) + 1), -j));
  }
  add_exponent_form_ties(s, random);

  // Decimal halfway points that are not exact in binary, and their
  // neighbours: where the digits of the loops sit nearest to a carry.
  for (int d = 0; d <= 9; ++d) {
    std::uniform_int_distribution<std::int64_t> whole(0, 99999);
    for (int r = 0; r < 600; ++r) {
      const double halfway = (static_cast<double>(whole(random)) + 0.5) * std::pow(10.0, -d);
      s.add_around(nearest_float(halfway), 3);
    }
  }

  // Values as a parameter file holds them: a few significant digits, and
  // values spread evenly over the decades it holds.
  for (int d = 0; d <= 6; ++d) {
    std::uniform_int_distribution<std::int64_t> digits(0, 99999999);
    for (int r = 0; r < 3000; ++r)
      s.add(nearest_float(static_cast<double>(digits(random)) * std::pow(10.0, -d)));
  }
  std::uniform_real_distribution<double> decade(-6.0, 9.0);
  for (int k = 0; k < 50000; ++k) s.add(nearest_float(std::pow(10.0, decade(random))));

  // Near the largest text each fixed field holds, for either sign, and at
  // the rounding of the ninth significant digit: the values that round to
  // the last text that fits and those that overflow.
  for (const auto& d : layout_real_descriptors) {
    if (d.form != Form::fixed) continue;
    const double half_unit = 0.5 * std::pow(10.0, -d.digits);
    s.add_around(nearest_float(std::pow(10.0, d.width - d.digits - 1) - half_unit), 300);
    s.add_around(nearest_float(std::pow(10.0, d.width - d.digits - 2) - half_unit), 300);
  }
  for (int k = 0; k <= 38; ++k) s.add_around(nearest_float(std::pow(10.0, k) - 0.5), 20);
  for (int k = -9; k <= 38; ++k) s.add_around(nearest_float(0.99999999950 * std::pow(10.0, k)), 20);

  // Random bit patterns: every class, NaN payloads included.
  std::uniform_int_distribution<std::uint32_t> any_bits;
  for (int k = 0; k < 100000; ++k) s.add(std::bit_cast<float>(any_bits(random)));
  return s;
}

}  // namespace

const std::vector<float>& real_sample() {
  static const RealSample s = build();
  return s.values();
}

}  // namespace mpar::textio::testing
