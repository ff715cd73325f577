// The powers of ten by which both decimal conversions scale: free-form input
// (decimal digits to a single) and edited output (a single to its digits).
//
// A power 10^k is taken as 10^i x 10^(14q - 56) with k + 56 = 14q + i,
// i from 0 to 13 and q from 0 to 7. Every 10^i up to 10^13 is exact in double
// precision (5^13 < 2^53), and each 10^(14q - 56) is the double nearest to the
// exact power, so one power costs two table entries and at most two
// roundings; the two conversions owe their digits to exactly these
// roundings. The eight large powers reach from 10^-56 to 10^42, which covers
// k from -56 to 55: every exponent that can still give or show a finite
// nonzero single (10^-45 to 10^39), with the ten digits of an input mantissa
// on top.
//
// Users of these tables must compile without floating-point contraction
// (-ffp-contract=off, set once on the text I/O library): a product merged
// into a fused multiply-add would round differently.
#pragma once

#include <array>
#include <cstddef>

namespace mpar::textio::detail {

// 10^i, i = 0..13, all exact.
inline constexpr std::array<double, 14> small_powers = {
    1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9, 1e10, 1e11, 1e12, 1e13,
};
// 10^(14q - 56), q = 0..7, each the double nearest to the exact power.
inline constexpr std::array<double, 8> large_powers = {
    1e-56, 1e-42, 1e-28, 1e-14, 1e0, 1e14, 1e28, 1e42,
};
// The step between two large powers, and the bias that makes the smallest of
// them the first entry.
inline constexpr int power_step = static_cast<int>(small_powers.size());
inline constexpr int power_bias = 56;
static_assert(large_powers.size() * power_step > 2 * power_bias - 1,
              "the large powers must reach 10^55");

// The two factors of 10^(k - 56), 0 <= k < 112.
struct PowerPair {
  double small;  // 10^i, exact
  double large;  // 10^(14q - 56), nearest
};
[[nodiscard]] constexpr PowerPair power_pair(std::size_t k) noexcept {
  const auto step = static_cast<std::size_t>(power_step);
  return {small_powers[k % step], large_powers[k / step]};
}

}  // namespace mpar::textio::detail
