// Differential check of the real conversion against the C library's
// correctly rounded strtof over a few million random decimal texts.
//
// The conversion deliberately differs from correct rounding in three ways,
// and every difference must be one of them:
//   truncation      only the first 10 significant digits count;
//   limit           values at the ends of the range are rejected (176) where
//                   strtof gives zero, the smallest subnormal or infinity;
//   double rounding the scaling rounds twice in double precision, which can
//                   move a value that lies on (or within a hair of) the
//                   midpoint between two singles to the other side.
// Anything else fails the test.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cfenv>
#include <cmath>
#include <compare>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "splitmix64.hpp"
#include "textio/free_form.hpp"

namespace {

using mpar::textio::convert_real_field;
using mpar::textio::Status;

// ---------------------------------------------------------------------------
// Exact comparison of a decimal against a double

class BigUint {
 public:
  explicit BigUint(std::uint64_t v) {
    for (; v != 0; v >>= 32) limbs_.push_back(static_cast<std::uint32_t>(v));
  }

  void multiply(std::uint32_t factor) {
    std::uint64_t carry = 0;
    for (auto& limb : limbs_) {
      const std::uint64_t product = std::uint64_t{limb} * factor + carry;
      limb = static_cast<std::uint32_t>(product);
      carry = product >> 32;
    }
    if (carry != 0) limbs_.push_back(static_cast<std::uint32_t>(carry));
  }

  void multiply_by_power_of_ten(int e) {
    for (; e >= 9; e -= 9) multiply(1'000'000'000);
    for (; e > 0; --e) multiply(10);
  }

  void multiply_by_power_of_two(int e) {
    for (; e >= 31; e -= 31) multiply(1u << 31);
    if (e > 0) multiply(1u << e);
  }

  friend std::strong_ordering operator<=>(const BigUint& a, const BigUint& b) {
    auto size_a = a.limbs_.size();
    auto size_b = b.limbs_.size();
    if (size_a != size_b) return size_a <=> size_b;
    for (auto i = size_a; i-- > 0;) {
      if (a.limbs_[i] != b.limbs_[i]) return a.limbs_[i] <=> b.limbs_[i];
    }
    return std::strong_ordering::equal;
  }

 private:
  std::vector<std::uint32_t> limbs_;  // least significant first
};

// Sign of  m x 10^e10  -  x  for a finite positive double x.
std::strong_ordering compare_exact(std::uint64_t m, int e10, double x) {
  int e2 = 0;
  const double fraction = std::frexp(x, &e2);
  const auto mantissa = static_cast<std::uint64_t>(std::ldexp(fraction, 53));
  e2 -= 53;
  BigUint left(m);
  BigUint right(mantissa);
  left.multiply_by_power_of_ten(std::max(e10, 0));
  right.multiply_by_power_of_ten(std::max(-e10, 0));
  right.multiply_by_power_of_two(std::max(e2, 0));
  left.multiply_by_power_of_two(std::max(-e2, 0));
  return left <=> right;
}

// ---------------------------------------------------------------------------
// Random texts
//
// Plain character buffers and a small generator: the check runs a few million
// times and stays quick in a Debug build.

// A short text in a fixed buffer.
struct Text {
  std::array<char, 48> chars{};
  std::size_t size = 0;

  void push(char c) { chars[size++] = c; }
  void append(std::string_view s) {
    for (const char c : s) push(c);
  }
  void append_number(int value) {
    std::array<char, 12> reversed{};
    std::size_t n = 0;
    unsigned magnitude = static_cast<unsigned>(std::abs(value));
    do {
      reversed[n++] = static_cast<char>('0' + magnitude % 10);
      magnitude /= 10;
    } while (magnitude != 0);
    if (value < 0) push('-');
    while (n > 0) push(reversed[--n]);
  }
  [[nodiscard]] std::string_view view() const { return {chars.data(), size}; }
  // strtof wants a terminated string.
  [[nodiscard]] const char* c_str() {
    chars[size] = '\0';
    return chars.data();
  }
};

// A decimal as 0.d1d2...dn x 10^exponent, d1 nonzero, n at most 15.
struct Decimal {
  bool negative = false;
  std::array<char, 15> digits{};
  std::size_t count = 0;
  int exponent = 0;

  [[nodiscard]] std::string_view digit_view() const { return {digits.data(), count}; }
  [[nodiscard]] Decimal truncated() const {
    Decimal d = *this;
    d.count = std::min<std::size_t>(count, 10);
    return d;
  }
  // The plain form that strtof reads.
  [[nodiscard]] Text plain_text() const {
    Text t;
    if (negative) t.push('-');
    t.append("0.");
    t.append(digit_view());
    t.push('e');
    t.append_number(exponent);
    return t;
  }
  [[nodiscard]] float strtof() const { return std::strtof(plain_text().c_str(), nullptr); }
  // The digits as an integer and the exponent that goes with it.
  [[nodiscard]] std::uint64_t integer() const {
    std::uint64_t m = 0;
    for (const char c : digit_view()) m = 10 * m + static_cast<std::uint64_t>(c - '0');
    return m;
  }
  [[nodiscard]] int integer_exponent() const { return exponent - static_cast<int>(count); }
};

class TextGenerator {
 public:
  explicit TextGenerator(std::uint64_t seed) : state_(seed) {}

  // One value and a text of it in one of the written forms.
  void next(Decimal& d, Text& text) {
    d = pick(8) == 0 ? midpoint() : random_decimal();
    text = render(d);
  }

 private:
  std::uint64_t bits64() { return mpar::textio::testing::splitmix64(state_); }
  int pick(int n) { return static_cast<int>(bits64() % static_cast<std::uint64_t>(n)); }
  char digit(int first) { return static_cast<char>('0' + first + pick(10 - first)); }

  // Exponents from below the smallest subnormal to above the largest single.
  Decimal random_decimal() {
    Decimal d;
    d.negative = pick(3) == 0;
    d.count = static_cast<std::size_t>(1 + pick(15));
    d.digits[0] = digit(1);
    for (std::size_t i = 1; i < d.count; ++i) d.digits[i] = digit(0);
    d.exponent = -47 + pick(88);
    return d;
  }

  // An exact midpoint between two singles from 2^21 to 2^24, where it has at
  // most 10 significant digits; the double scaling puts some of these on the
  // wrong side. Written as integer part and a fraction of 1, 2 or 3 digits.
  Decimal midpoint() {
    const int binade = 21 + pick(3);
    // In thousandths: half a step is 1/8, 1/4 or 1/2.
    const std::int64_t half_step = 1000 >> (24 - binade);
    const std::int64_t index = pick(1 << 23);
    const std::int64_t m = (std::int64_t{1000} << binade) + (2 * index + 1) * half_step;
    Decimal d;
    d.negative = pick(2) == 0;
    Text t;
    t.append_number(static_cast<int>(m / 1000));
    d.exponent = static_cast<int>(t.size);
    const auto fraction = static_cast<int>(m % 1000);
    t.push(static_cast<char>('0' + fraction / 100));
    t.push(static_cast<char>('0' + fraction / 10 % 10));
    t.push(static_cast<char>('0' + fraction % 10));
    while (t.chars[t.size - 1] == '0') --t.size;
    d.count = t.size;
    std::copy_n(t.chars.begin(), t.size, d.digits.begin());
    return d;
  }

  // Writes the value with a random sign, decimal point position, leading
  // zeros and exponent form.
  Text render(const Decimal& d) {
    Text text;
    if (d.negative) {
      text.push('-');
    } else if (pick(3) == 0) {
      text.push('+');
    }
    const std::string_view digits = d.digit_view();
    int point_at = 0;  // the mantissa as written is 0.digits x 10^point_at
    switch (pick(4)) {
      case 0:  // an integer
        if (pick(4) == 0) text.append("00");
        text.append(digits);
        point_at = static_cast<int>(digits.size());
        break;
      case 1: {  // a fraction with leading zeros
        const int zeros = pick(6);
        text.append(pick(2) == 0 ? "." : "0.");
        for (int i = 0; i < zeros; ++i) text.push('0');
        text.append(digits);
        point_at = -zeros;
        break;
      }
      default: {  // a point somewhere inside or after the digits
        const auto split = static_cast<std::size_t>(1 + pick(static_cast<int>(digits.size())));
        text.append(digits.substr(0, split));
        text.push('.');
        text.append(digits.substr(split));
        point_at = static_cast<int>(split);
        break;
      }
    }
    append_exponent(text, d.exponent - point_at);
    return text;
  }

  void append_exponent(Text& text, int exponent) {
    static constexpr std::string_view letters = "EeDdQq";
    const int form = pick(8);
    if (exponent == 0 && form == 7) return;
    if (form >= 6) {  // a sign alone
      text.push(exponent < 0 ? '-' : '+');
    } else {
      text.push(letters[static_cast<std::size_t>(form)]);
      if (exponent < 0) {
        text.push('-');
      } else if (pick(2) == 0) {
        text.push('+');
      }
    }
    if (pick(8) == 0) text.append("00");
    text.append_number(std::abs(exponent));
  }

  std::uint64_t state_;
};

// ---------------------------------------------------------------------------
// Classification

enum class Kind { agree, truncation, limit, double_rounding, unexplained };

struct Outcome {
  Status status;
  std::uint32_t bits;
};

std::uint32_t bits_of(float f) {
  return std::bit_cast<std::uint32_t>(f);
}

bool is_adjacent(std::uint32_t a, std::uint32_t b) {
  const bool same_sign = ((a ^ b) & 0x8000'0000u) == 0;
  return same_sign && (a > b ? a - b : b - a) == 1;
}

// Ours 176: the exact value lies beyond the range where the conversion may
// still give a finite nonzero single.
bool is_limit_case(const Decimal& d, float reference) {
  const float magnitude = std::fabs(reference);
  if (magnitude == 0.0f || std::isinf(magnitude)) return true;
  if (magnitude != std::numeric_limits<float>::denorm_min()) return false;
  // Smallest subnormal from strtof: rejected only at or near 2^-149.
  return compare_exact(d.integer(), d.integer_exponent(), 0x1p-149 * (1.0 + 0x1p-20)) <= 0;
}

// Ours one ulp from the correct single, and the exact value within 2^-20 ulp
// of the midpoint between them.
bool is_double_rounding_case(const Decimal& d, std::uint32_t ours, float reference) {
  if (!is_adjacent(ours, bits_of(reference))) return false;
  const double a = std::fabs(static_cast<double>(std::bit_cast<float>(ours)));
  const double b = std::fabs(static_cast<double>(reference));
  const double midpoint = (a + b) / 2;
  const double tolerance = std::fabs(b - a) * 0x1p-20;
  return compare_exact(d.integer(), d.integer_exponent(), midpoint - tolerance) >= 0 &&
         compare_exact(d.integer(), d.integer_exponent(), midpoint + tolerance) <= 0;
}

Kind classify(const Decimal& d, Outcome ours) {
  const float full = d.strtof();
  if (ours.status == Status::ok && ours.bits == bits_of(full)) return Kind::agree;
  const Decimal cut = d.truncated();
  const float reference = cut.strtof();
  if (ours.status == Status::ok && ours.bits == bits_of(reference)) return Kind::truncation;
  if (ours.status == Status::real_out_of_range) {
    return is_limit_case(cut, reference) ? Kind::limit : Kind::unexplained;
  }
  if (ours.status == Status::ok && is_double_rounding_case(cut, ours.bits, reference)) {
    return Kind::double_rounding;
  }
  return Kind::unexplained;
}

const char* name_of(Kind k) {
  switch (k) {
    case Kind::agree:
      return "agree";
    case Kind::truncation:
      return "truncation";
    case Kind::limit:
      return "limit";
    case Kind::double_rounding:
      return "double rounding";
    case Kind::unexplained:
      return "unexplained";
  }
  return "?";
}

TEST(free_form_strtof, every_difference_is_explained) {
  ASSERT_EQ(std::fegetround(), FE_TONEAREST);
  constexpr int text_count = 2'000'000;
  constexpr int examples_shown = 4;
  TextGenerator generator(20240611);
  std::array<int, 5> counts{};
  std::array<std::vector<std::string>, 5> examples;
  Decimal decimal;
  Text text;
  for (int i = 0; i < text_count; ++i) {
    generator.next(decimal, text);
    float value = -1.0f;
    const Status status = convert_real_field(text.view(), value);
    const Kind kind = classify(decimal, {status, bits_of(value)});
    const auto index = static_cast<std::size_t>(kind);
    ++counts[index];
    if (kind != Kind::agree && examples[index].size() < examples_shown) {
      examples[index].emplace_back(text.view());
    }
    if (kind == Kind::unexplained) {
      ADD_FAILURE() << "unexplained difference for \"" << text.view() << "\": status "
                    << mpar::textio::code(status) << ", value " << value << " (bits 0x" << std::hex
                    << bits_of(value) << std::dec << "), strtof gives " << decimal.strtof();
    }
  }
  std::cout << "texts: " << text_count << '\n';
  for (std::size_t k = 0; k < counts.size(); ++k) {
    std::cout << "  " << name_of(static_cast<Kind>(k)) << ": " << counts[k];
    for (const auto& e : examples[k]) std::cout << "  \"" << e << '"';
    std::cout << '\n';
  }
  EXPECT_EQ(counts[static_cast<std::size_t>(Kind::unexplained)], 0);
}

}  // namespace
