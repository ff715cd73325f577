// An oracle for edited output that shares nothing with the editors: the exact
// decimal expansion of a float in integer arithmetic, rounded on its digit
// string, and the fields laid out with plain string operations.
//
// The editors work in double precision, tell a tie from its neighbours with
// sixteen test digits and decide a carry in single precision, so the oracle
// cannot say which way a value next to a halfway point goes: within
// 10^(n - 14) units of the last of n digits shown, or 10^-7 units, whichever
// is wider (see expected_digits).
// There it accepts either neighbour, exact halfway points included: a tie
// may be seen (the even digit kept) or missed (rounded up, as 42.25 under
// F10.1), and at nine digits the double steps may even keep an odd digit
// (489310.6875 under F10.3 shows 489310.687). Everywhere else it names the
// one correct text; the ties of the examples are checked one by one in
// edited_output_test.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace mpar::textio::testing {

// |v| = 0.digits x 10^exponent exactly: the first digit nonzero, no trailing
// zeros. A float's expansion is finite: at most 112 significant digits.
struct ExactDecimal {
  std::string digits;
  int exponent = 0;
};

namespace exact_detail {

// A natural number in base 10^9, least significant limb first: wide enough
// for 2^24 x 5^149 (under 2^371) and 2^24 x 2^104.
class Natural {
 public:
  explicit Natural(std::uint32_t v) { limb_[0] = v % base, limb_[1] = v / base, used_ = 2; }

  void multiply(std::uint32_t factor) {
    std::uint64_t carry = 0;
    for (int i = 0; i < used_; ++i) {
      const std::uint64_t p = std::uint64_t{limb_[i]} * factor + carry;
      limb_[i] = static_cast<std::uint32_t>(p % base);
      carry = p / base;
    }
    while (carry != 0) {
      limb_[used_++] = static_cast<std::uint32_t>(carry % base);
      carry /= base;
    }
  }

  [[nodiscard]] std::string decimal() const {
    int top = used_ - 1;
    while (top > 0 && limb_[top] == 0) --top;
    std::string text = std::to_string(limb_[top]);
    for (int i = top - 1; i >= 0; --i) {
      const std::string part = std::to_string(limb_[i]);
      text.append(9 - part.size(), '0');
      text += part;
    }
    return text;
  }

 private:
  static constexpr std::uint32_t base = 1'000'000'000;
  std::array<std::uint32_t, 48> limb_{};
  int used_ = 0;
};

}  // namespace exact_detail

// The exact expansion of a finite nonzero `v`, sign ignored.
inline ExactDecimal exact_decimal(float v) {
  const std::uint32_t bits = std::bit_cast<std::uint32_t>(v) & 0x7FFF'FFFFu;
  const int field = static_cast<int>(bits >> 23);
  const std::uint32_t m = field == 0 ? bits : (bits & 0x7F'FFFFu) | 0x80'0000u;
  int e2 = (field == 0 ? 1 : field) - 150;  // |v| = m x 2^e2
  exact_detail::Natural n(m);
  int e10 = 0;
  // m x 2^e2 with e2 < 0 is m x 5^-e2 / 10^-e2.
  for (; e2 >= 16; e2 -= 16) n.multiply(1U << 16);
  if (e2 > 0) n.multiply(1U << e2);
  for (; e2 <= -13; e2 += 13) n.multiply(1'220'703'125U), e10 -= 13;  // 5^13
  for (; e2 < 0; ++e2) n.multiply(5), --e10;
  ExactDecimal x;
  x.digits = n.decimal();
  x.exponent = static_cast<int>(x.digits.size()) + e10;
  while (x.digits.back() == '0') x.digits.pop_back();
  return x;
}

enum class Form : std::uint8_t { fixed, exponent };

// Digits shown and their exponent, as 0.digits x 10^exponent; no digit at all
// when nothing rounds into view.
struct Shown {
  std::string digits;
  int exponent = 0;
  friend bool operator==(const Shown&, const Shown&) = default;
};

// What a value may show: `first`, or `second` where the oracle cannot tell.
struct Expected {
  Shown first;
  Shown second;
  bool either = false;
};

// Rounds |v| to the digits a field shows: d after the point (fixed) or d
// significant (exponent), never more than nine significant digits.
inline Expected expected_digits(const ExactDecimal& x, Form form, int d) {
  constexpr int most_digits = 9;
  // Places below the last digit shown within which the editors may go either
  // way: their double steps and test digits blur a halfway point by less
  // than 10^(n - 14) units of the last digit, and their carry check, which
  // rounds the rest to single precision, takes a rest within 5 x 10^-8 of a
  // unit as a unit, so a value that far below a halfway point may round up.
  constexpr int band = 14;
  constexpr int carry_band = 7;
  int n = form == Form::fixed ? x.exponent + d : d;
  n = n < most_digits ? n : most_digits;
  if (n < 0) return {{"", x.exponent}, {}, false};

  std::string head = x.digits.substr(0, static_cast<std::size_t>(n));
  head.append(static_cast<std::size_t>(n) - head.size(), '0');
  const std::string rest = x.digits.size() > static_cast<std::size_t>(n)
                               ? x.digits.substr(static_cast<std::size_t>(n))
                               : std::string();
  const Shown down{n == 0 ? "" : head, x.exponent};
  Shown up = down;
  std::size_t i = head.size();
  while (i > 0 && head[i - 1] == '9') head[--i] = '0';
  if (i > 0) {
    ++head[i - 1];
    up.digits = head;
  } else {
    // Every digit carries: one more place in front.
    const int count = form == Form::fixed ? (n + 1 < most_digits ? n + 1 : most_digits) : n;
    up = {count == 0 ? "" : "1" + std::string(static_cast<std::size_t>(count) - 1, '0'),
          x.exponent + 1};
  }

  if (rest.empty()) return {down, {}, false};
  const auto places = static_cast<std::size_t>(std::min(band - n, carry_band));
  std::string window = rest.substr(0, places);
  window.append(places - window.size(), '0');
  const bool near_half = window == "5" + std::string(window.size() - 1, '0') ||
                         window == "4" + std::string(window.size() - 1, '9');
  if (near_half) return {down, up, true};
  return rest[0] >= '5' ? Expected{up, {}, false} : Expected{down, {}, false};
}

// The text of `shown` in w columns with d digits after the point, right
// aligned, or nothing when it does not fit. The minus shows when a digit of
// the value shows: one before the point, or one among the d after it.
inline std::optional<std::string> laid_out(int w, int d, const Shown& shown, bool negative) {
  const int e = shown.exponent;
  const auto digit_at = [&](int place) {  // place 1 is the first digit of 0.digits
    return place >= 1 && place <= static_cast<int>(shown.digits.size())
               ? shown.digits[static_cast<std::size_t>(place - 1)]
               : '0';
  };
  std::string whole;
  for (int place = 1; place <= e; ++place) whole += digit_at(place);
  std::string fraction;
  for (int k = 1; k <= d; ++k) fraction += digit_at(e + k);
  std::string text = (negative && (e > 0 || -e < d) ? "-" : "") + whole;
  if (whole.empty() && static_cast<int>(text.size() + 1 + fraction.size()) < w) text += '0';
  text += '.' + fraction;
  if (static_cast<int>(text.size()) > w) return std::nullopt;
  return std::string(static_cast<std::size_t>(w) - text.size(), ' ') + text;
}

inline std::string asterisks(int w) {
  return std::string(static_cast<std::size_t>(w), '*');
}

inline std::string fixed_text(int w, int d, const Shown& shown, bool negative) {
  return laid_out(w, d, shown, negative).value_or(asterisks(w));
}

// The text of `shown` as 0.ddd and an exponent part in w columns.
inline std::string exponent_text(int w, int d, const Shown& shown, bool negative) {
  if (w < 4) return asterisks(w);
  const std::optional<std::string> mantissa = laid_out(w - 4, d, {shown.digits, 0}, negative);
  if (!mantissa) return asterisks(w);
  const int e = shown.exponent;
  const int magnitude = e < 0 ? -e : e;
  return *mantissa + "E" + (e < 0 ? "-" : "+") + (magnitude < 10 ? "0" : "") +
         std::to_string(magnitude);
}

// Zero, infinity and NaN: the texts that take no digits.
inline std::string text_without_digits(int w, int d, Form form, float v) {
  const std::uint32_t bits = std::bit_cast<std::uint32_t>(v);
  const bool negative = (bits >> 31) != 0;
  std::string text;
  if ((bits & 0x7FFF'FFFFu) == 0) {
    text = "." + std::string(static_cast<std::size_t>(d), '0') +
           (form == Form::exponent ? "E+00" : "");
    if (static_cast<int>(text.size()) < w) text = "0" + text;
    if (static_cast<int>(text.size()) > w) return std::string(static_cast<std::size_t>(w), '*');
    return std::string(static_cast<std::size_t>(w) - text.size(), ' ') + text;
  }
  text = std::string(negative ? "-" : "") + (v != v ? "NaN" : "Inf");
  if (static_cast<int>(text.size()) > w) return std::string(static_cast<std::size_t>(w), '*');
  return text + std::string(static_cast<std::size_t>(w) - text.size(), ' ');
}

// The one or two texts that Fw.d or Ew.d may give for `v`.
struct ExpectedText {
  std::string first;
  std::string second;  // empty unless the oracle cannot tell
};

inline ExpectedText expected_field(Form form, int w, int d, float v, const ExactDecimal* exact) {
  if ((std::bit_cast<std::uint32_t>(v) & 0x7FFF'FFFFu) == 0 || v != v || v - v != 0.0F)
    return {text_without_digits(w, d, form, v), {}};
  const Expected e = expected_digits(*exact, form, d);
  const bool negative = std::bit_cast<std::uint32_t>(v) >> 31 != 0;
  const auto text = [&](const Shown& s) {
    return form == Form::fixed ? fixed_text(w, d, s, negative) : exponent_text(w, d, s, negative);
  };
  ExpectedText out{text(e.first), e.either ? text(e.second) : std::string()};
  if (out.second == out.first) out.second.clear();
  return out;
}

// Iw of `v`.
inline std::string integer_text(int w, std::int32_t v) {
  const std::string text = std::to_string(v);
  if (static_cast<int>(text.size()) > w) return std::string(static_cast<std::size_t>(w), '*');
  return std::string(static_cast<std::size_t>(w) - text.size(), ' ') + text;
}

}  // namespace mpar::textio::testing
