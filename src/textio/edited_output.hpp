// Edited output: integers (Iw) and reals (Fw.d, Ew.d) right-aligned in
// fields of fixed width; a value that does not fit is shown as w asterisks.
// Infinity and NaN are written left-aligned as "Inf", "-Inf", "NaN", "-NaN".
// The digits shown are those of the stored single-precision value, at most
// nine significant, rounded to nearest with exact ties to even.
//
//   F10.2 of 1.5     ->  "      1.50"
//   E10.3 of 0.001   ->  " 0.100E-02"
//   I4 of -1000      ->  "****"
//
// Floating-point preconditions: the digits shown depend on every double
// operation being rounded to nearest on its own, so callers must leave the
// rounding mode at round-to-nearest, and the library is built only for
// targets where FLT_EVAL_METHOD == 0 (no wider intermediate results). The
// program sets this up at start; a library user must not change it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace mpar::textio {

// Field editors: each fills exactly field.size() (= w) characters.
void edit_integer_field(std::span<char> field, std::int32_t value) noexcept;        // Iw
void edit_fixed_field(std::span<char> field, int decimals, float value) noexcept;   // Fw.d
void edit_exponent_field(std::span<char> field, int digits, float value) noexcept;  // Ew.d

// The steps of the real editors, open to tests.
namespace detail {

enum class RealForm : std::uint8_t { fixed, exponent };

// Digits D and exponent e of a finite nonzero value, shown as 0.D x 10^e:
// n = min(e + d, 9) digits in fixed form, min(d, 9) in exponent form (no
// digit at all when n <= 0), rounded as described above.
//   real_to_decimal(123456.7F, fixed, 3)  ->  "123456703", e = 6
struct DecimalDigits {
  std::array<char, 9> digit{};
  int count = 0;
  int exponent = 0;
  [[nodiscard]] std::string_view digits() const noexcept {
    return {digit.data(), static_cast<std::size_t>(count)};
  }
};
[[nodiscard]] DecimalDigits real_to_decimal(float value, RealForm form, int d) noexcept;

// Places `digits`, with p of them before the point (p may be zero or
// negative) and d >= 0 after it, right-aligned in `field`, blanks in front.
// A negative value shows its "-" only when a nonzero digit shows; the "0"
// before the point only when a column is to spare; digits beyond the end of
// `digits` show as 0. Returns false, leaving the field as it was, when the
// text does not fit.
//   lay_out_fixed(8 columns, 4, -2, "57", false)  ->  "  0.0057"
[[nodiscard]] bool lay_out_fixed(std::span<char> field, int d, int p, std::string_view digits,
                                 bool negative) noexcept;

}  // namespace detail

}  // namespace mpar::textio
