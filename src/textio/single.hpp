// The single-precision reals that have no digits, and where the finite ones
// end: what every reader of reals here agrees on, the parameter file's free
// form, the values file and the Python package alike.
//
//   the one NaN stored       0x7FFFFFFF, or 0xFFFFFFFF when its text is negative
//   their spellings          "NaN", "Infinity", "-Infinity" (JSON, Python, PEST)
//   in a table cell also     nan, inf, infinity in any case, with a sign
//   the range of a single    beyond 2^128 - 2^103 a value is out of range
#pragma once

#include <array>
#include <bit>
#include <cstdint>
#include <optional>
#include <string_view>

#include "textio/ascii.hpp"

namespace mpar::textio {

// The NaN stored for every NaN read is quiet with every fraction bit set;
// only its sign follows the text. One pattern, whichever way it came, so
// that a set read twice compares equal bit for bit.
inline constexpr std::uint32_t positive_nan_bits = 0x7FFF'FFFFu;
inline constexpr std::uint32_t negative_nan_bits = 0xFFFF'FFFFu;
inline constexpr std::uint32_t positive_infinity_bits = 0x7F80'0000u;
inline constexpr std::uint32_t negative_infinity_bits = 0xFF80'0000u;

// Half a unit in the last place beyond the largest single: a finite value
// of this magnitude or more rounds to infinity, below it to the largest
// single at most.
inline constexpr double single_overflow_bound = 0x1.ffffffp127;
static_assert(single_overflow_bound == 0x1p128 - 0x1p103);

// How NaN and the infinities are spelt wherever a real is written as text
// outside the parameter file: the strings of JSON, which has no numbers for
// them, and the words Python's float() takes.
struct RealSpelling {
  std::string_view text;
  std::uint32_t bits;  // of the value read back
};
inline constexpr std::array<RealSpelling, 3> real_spellings = {{
    {"NaN", positive_nan_bits},
    {"Infinity", positive_infinity_bits},
    {"-Infinity", negative_infinity_bits},
}};

// The spelling of `v` when it is NaN (of either sign) or infinite; nothing
// for a finite value.
[[nodiscard]] constexpr std::optional<std::string_view> spelling_of(float v) noexcept {
  constexpr std::uint32_t exponent = 0x7F80'0000u;
  const auto bits = std::bit_cast<std::uint32_t>(v);
  if ((bits & exponent) != exponent) return std::nullopt;
  if ((bits & ~exponent & 0x7FFF'FFFFu) != 0) return real_spellings[0].text;
  return real_spellings[(bits >> 31) == 0 ? 1 : 2].text;
}

// The value that `text` spells exactly: "NaN", "Infinity" or "-Infinity".
[[nodiscard]] constexpr std::optional<float> spelled_real(std::string_view text) noexcept {
  for (const RealSpelling& s : real_spellings)
    if (s.text == text) return std::bit_cast<float>(s.bits);
  return std::nullopt;
}

// The value that a table cell spells as spreadsheets and numpy write it: a
// sign or none, then nan, inf or infinity in any case. A negative NaN keeps
// its sign, as the parameter file's reader keeps it.
[[nodiscard]] constexpr std::optional<float> loosely_spelled_real(std::string_view text) noexcept {
  const bool negative = !text.empty() && text.front() == '-';
  if (!text.empty() && (text.front() == '-' || text.front() == '+')) text.remove_prefix(1);
  if (equal_ignoring_case(text, "nan"))
    return std::bit_cast<float>(negative ? negative_nan_bits : positive_nan_bits);
  if (equal_ignoring_case(text, "inf") || equal_ignoring_case(text, "infinity"))
    return std::bit_cast<float>(negative ? negative_infinity_bits : positive_infinity_bits);
  return std::nullopt;
}

}  // namespace mpar::textio
