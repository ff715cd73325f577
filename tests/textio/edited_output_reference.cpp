// The field editors as first written: each step of the conversion as a plain
// loop over doubles. Qualified calls keep the library's functions of the same
// name, which argument-dependent lookup also finds, out of the way.
#include "edited_output_reference.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>

namespace mpar::textio::reference {

namespace {

// ---------------------------------------------------------------------------
// Constants of the decimal conversion. Every one is the double nearest to the
// decimal written, and every operation on them is rounded to double on its
// own (this file is built without contraction into fused multiply-adds): the
// digits a value shows depend on exactly these roundings.

constexpr double log10_of_2 = 0.301029995664;
constexpr double one_fourteenth = 0.07142857142857142;
constexpr double one_tenth = 0.1;

// 10^-e is built as 10^i x 10^(14q - 56) with t = 56 - e = 14q + i, so that
// two small tables cover every decimal exponent of a single-precision value
// (e from -44 to 38 gives t from 18 to 100) with one rounding each.
constexpr std::array<double, 14> small_powers = {1e0, 1e1, 1e2, 1e3,  1e4,  1e5,  1e6,
                                                 1e7, 1e8, 1e9, 1e10, 1e11, 1e12, 1e13};
constexpr std::array<double, 8> large_powers = {1e-56, 1e-42, 1e-28, 1e-14, 1e0, 1e14, 1e28, 1e42};
constexpr int scaling_bias = 56;
constexpr int smallest_estimate = -44;  // trunc(-149 x log10(2))
constexpr int largest_estimate = 38;    // trunc(127 x log10(2))

// Half a unit of the n-th decimal, n = 0..9, for rounding to n digits.
constexpr std::array<double, 10> half_units = {5e-1, 5e-2, 5e-3, 5e-4, 5e-5,
                                               5e-6, 5e-7, 5e-8, 5e-9, 5e-10};

// A single never shows more than nine significant digits.
constexpr int max_significant = 9;
// Digits produced to tell an exact tie from a value just beside it.
constexpr int test_digit_count = 16;
// The test digit whose remainder decides whether the test digits carry.
constexpr int carry_check_digit = 9;

// Splits t = 56 - e into q and i with the same roundings as the conversion.
constexpr int scale_quotient(int t) noexcept {
  return static_cast<int>(static_cast<double>(t) * one_fourteenth);
}

constexpr bool scaling_tables_cover_every_exponent() {
  for (int e = smallest_estimate; e <= largest_estimate; ++e) {
    const int t = scaling_bias - e;
    const int q = scale_quotient(t);
    const int i = t - 14 * q;
    if (q < 0 || q >= static_cast<int>(large_powers.size()) || i < 0 ||
        i >= static_cast<int>(small_powers.size()))
      return false;
  }
  return true;
}
static_assert(scaling_tables_cover_every_exponent());

// ---------------------------------------------------------------------------
// Field helpers.

void fill(std::span<char> field, char c) noexcept {
  std::fill(field.begin(), field.end(), c);
}

// Copies `text` so that it ends in the field's last column.
void put_right(std::span<char> field, std::string_view text) noexcept {
  std::copy(text.begin(), text.end(), field.end() - static_cast<std::ptrdiff_t>(text.size()));
}

int digit_value(char c) noexcept {
  return c - '0';
}
char digit_char(int d) noexcept {
  return static_cast<char>('0' + d);
}

// Adds one to the last digit that is not 9 and zeroes the digits after it;
// a string of nines only is left as it is.
void carry_one(std::span<char> digits) noexcept {
  for (auto it = digits.rbegin(); it != digits.rend(); ++it) {
    if (*it != '9') {
      ++*it;
      std::fill(digits.rbegin(), it, '0');
      return;
    }
  }
}

// True when x x 10, rounded to single, reaches 10: the digits produced so far
// are one unit short and must carry.
bool remainder_carries(double x) noexcept {
  return static_cast<int>(static_cast<float>(x * 10.0)) == 10;
}

// ---------------------------------------------------------------------------
// real_to_decimal, step by step.

std::uint32_t bits_of(float v) noexcept {
  return std::bit_cast<std::uint32_t>(v);
}
int biased_exponent(float v) noexcept {
  return static_cast<int>((bits_of(v) >> 23) & 0xFFU);
}
bool sign_bit(float v) noexcept {
  return (bits_of(v) >> 31) != 0;
}

// The exponent of two of |v|; a subnormal is first lifted by 2^25 into the
// normal range, where its exponent field tells its true magnitude.
int binary_exponent(float v) noexcept {
  const int b = biased_exponent(v);
  if (b != 0) return b - 127;
  const auto lifted = static_cast<float>(static_cast<double>(std::fabs(v)) * 33554432.0);
  return biased_exponent(lifted) - 152;
}

// x x 10^-e, the value brought near [0.1, 1).
double scale_by_power_of_ten(double x, int e) noexcept {
  const int t = scaling_bias - e;
  const int q = scale_quotient(t);
  const int i = t - 14 * q;
  const double factor =
      small_powers[static_cast<std::size_t>(i)] * large_powers[static_cast<std::size_t>(q)];
  return x * factor;
}

// Decides whether rounding x to n digits meets an exact tie that must not
// round up: the sixteen test digits show the value halfway, and the digit
// kept is even (or, with no digit kept, the value is 0.5 itself).
bool tie_stays(double x, int n, int e) noexcept {
  std::array<char, test_digit_count> test{};
  double y = x;
  double r = 0.0;
  for (int k = 0; k < test_digit_count; ++k) {
    y = y * 10.0;
    const int digit = static_cast<int>(y);
    test[static_cast<std::size_t>(k)] = digit_char(digit);
    y = y - digit;
    if (k + 1 == carry_check_digit) r = y;
  }
  if (remainder_carries(r)) carry_one(test);

  // Test digit n + 1 (counted from 1) is test[n].
  const auto next = static_cast<std::size_t>(n);
  if (test[next] != '5') return false;
  if (std::any_of(test.begin() + static_cast<std::ptrdiff_t>(next) + 1, test.end(),
                  [](char c) { return c != '0'; }))
    return false;
  if (n >= 1) return digit_value(test[next - 1]) % 2 == 0;
  return e == 0;
}

// ---------------------------------------------------------------------------
// Shared forms of the two real descriptors.

// +0 and -0 alike: "0." (the 0 only with a column to spare), d zeros and, in
// exponent form, "E+00".
void put_zero_form(std::span<char> field, int d, RealForm form) noexcept {
  const std::string_view exponent_part = form == RealForm::exponent ? "E+00" : "";
  const auto w = static_cast<std::ptrdiff_t>(field.size());
  const std::ptrdiff_t needed = d + 1 + static_cast<std::ptrdiff_t>(exponent_part.size());
  if (needed > w) {
    fill(field, '*');
    return;
  }
  auto out = field.end() - needed;
  if (needed < w) out[-1] = '0';
  *out++ = '.';
  out = std::fill_n(out, d, '0');
  std::copy(exponent_part.begin(), exponent_part.end(), out);
}

// "Inf", "NaN", "-Inf", "-NaN", from the field's first column.
void put_special_form(std::span<char> field, float v) noexcept {
  const bool nan = v != v;
  const std::string_view text = sign_bit(v) ? (nan ? "-NaN" : "-Inf") : (nan ? "NaN" : "Inf");
  if (text.size() > field.size()) {
    fill(field, '*');
    return;
  }
  std::copy(text.begin(), text.end(), field.begin());
}

// Blanks the field and handles the values that need no digits. Returns true
// when the field is complete.
bool edit_without_digits(std::span<char> field, int d, float v, RealForm form) noexcept {
  fill(field, ' ');
  if (v == 0.0F) {
    put_zero_form(field, d, form);
    return true;
  }
  if (biased_exponent(v) == 0xFF) {
    put_special_form(field, v);
    return true;
  }
  return false;
}

// The last four columns of an exponent field: E+05, E-05, +105 or -105.
bool put_exponent_part(std::span<char, 4> part, int e) noexcept {
  const int magnitude = e < 0 ? -e : e;
  if (magnitude > 999) return false;
  const char sign = e < 0 ? '-' : '+';
  if (magnitude <= 99) {
    part[0] = 'E';
    part[1] = sign;
  } else {
    part[0] = sign;
    part[1] = digit_char(magnitude / 100);
  }
  part[2] = digit_char(magnitude / 10 % 10);
  part[3] = digit_char(magnitude % 10);
  return true;
}

// Digits of a fixed field: the nine significant digits and, for the columns
// beyond them, zeros. A field is at most 255 columns wide.
constexpr std::size_t digit_area_size = max_significant + 255;

}  // namespace

// ---------------------------------------------------------------------------

DecimalDigits real_to_decimal(float value, RealForm form, int d) noexcept {
  DecimalDigits result;
  double x = std::fabs(static_cast<double>(value));
  int e = static_cast<int>(static_cast<double>(binary_exponent(value)) * log10_of_2);
  x = scale_by_power_of_ten(x, e);
  // The estimate of e is at most two short, so two steps bring x below 1
  // (and an infinity, which callers never pass, cannot loop).
  for (int step = 0; step < 2 && x >= 1.0; ++step) {
    x = x * one_tenth;
    ++e;
  }

  int n = std::min(form == RealForm::fixed ? e + d : d, max_significant);
  if (n >= 0) {
    if (!tie_stays(x, n, e)) x = x + half_units[static_cast<std::size_t>(n)];
    if (x >= 1.0) {
      x = x * one_tenth;
      ++e;
      if (form == RealForm::fixed) n = std::min(n + 1, max_significant);
    }
  }

  if (n > 0) {
    const std::span<char> digits(result.digit.data(), static_cast<std::size_t>(n));
    for (char& c : digits) {
      x = x * 10.0;
      const int digit = static_cast<int>(x);
      c = digit_char(digit);
      x = x - digit;
    }
    if (remainder_carries(x)) carry_one(digits);
    result.count = n;
  }
  result.exponent = e;
  return result;
}

bool lay_out_fixed(std::span<char> field, int d, int p, std::string_view digits,
                   bool negative) noexcept {
  const bool minus = negative && (p > 0 || -p < d);
  const std::ptrdiff_t m = minus ? 1 : 0;
  const auto w = static_cast<std::ptrdiff_t>(field.size());
  const std::ptrdiff_t before = p > 0 ? p : 0;
  std::ptrdiff_t needed = m + before + 1 + d;
  const bool lead_zero = p <= 0 && w > needed;
  if (lead_zero) ++needed;
  if (needed > w) return false;

  // Digits past the end of `digits` show as 0.
  std::size_t next = 0;
  auto take = [&digits, &next]() noexcept { return next < digits.size() ? digits[next++] : '0'; };

  fill(field.first(static_cast<std::size_t>(w - needed)), ' ');
  auto out = field.end() - needed;
  if (minus) *out++ = '-';
  for (std::ptrdiff_t k = 0; k < before; ++k) *out++ = take();
  if (lead_zero) *out++ = '0';
  *out++ = '.';
  const std::ptrdiff_t zeros = p > 0 ? 0 : std::min<std::ptrdiff_t>(-p, d);
  out = std::fill_n(out, zeros, '0');
  while (out != field.end()) *out++ = take();
  return true;
}

void edit_integer_field(std::span<char> field, std::int32_t value) noexcept {
  fill(field, ' ');
  // The magnitude as unsigned, so that -2147483648 has one too.
  std::uint32_t magnitude =
      value < 0 ? 0U - static_cast<std::uint32_t>(value) : static_cast<std::uint32_t>(value);
  std::array<char, 11> text{};
  auto start = text.end();
  do {
    *--start = digit_char(static_cast<int>(magnitude % 10));
    magnitude /= 10;
  } while (magnitude != 0);
  if (value < 0) *--start = '-';
  const auto length = static_cast<std::size_t>(text.end() - start);
  if (length > field.size()) {
    fill(field, '*');
    return;
  }
  put_right(field, {start, length});
}

void edit_fixed_field(std::span<char> field, int decimals, float value) noexcept {
  if (edit_without_digits(field, decimals, value, RealForm::fixed)) return;
  const DecimalDigits decimal = reference::real_to_decimal(value, RealForm::fixed, decimals);

  std::array<char, digit_area_size> area;
  std::size_t count =
      std::copy(decimal.digit.begin(), decimal.digit.begin() + decimal.count, area.begin()) -
      area.begin();
  // Beyond the ninth significant digit every digit shows as 0.
  const long excess = static_cast<long>(decimal.exponent) + decimals - max_significant;
  if (excess > 0 && static_cast<std::size_t>(excess) <= field.size() &&
      count + static_cast<std::size_t>(excess) <= area.size())
    count = std::fill_n(area.begin() + count, excess, '0') - area.begin();

  if (!reference::lay_out_fixed(field, decimals, decimal.exponent, {area.data(), count},
                                sign_bit(value)))
    fill(field, '*');
}

void edit_exponent_field(std::span<char> field, int digits, float value) noexcept {
  if (edit_without_digits(field, digits, value, RealForm::exponent)) return;
  const DecimalDigits decimal = reference::real_to_decimal(value, RealForm::exponent, digits);
  constexpr std::size_t part = 4;
  const bool fits = field.size() >= part &&
                    reference::lay_out_fixed(field.first(field.size() - part), digits, 0,
                                             decimal.digits(), sign_bit(value)) &&
                    put_exponent_part(field.last<part>(), decimal.exponent);
  if (!fits) fill(field, '*');
}

}  // namespace mpar::textio::reference
