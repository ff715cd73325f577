#include "textio/edited_output.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "textio/ascii.hpp"
#include "textio/detail/decimal_scaling.hpp"

namespace mpar::textio {

using detail::DecimalDigits;
using detail::RealForm;

namespace {

// ---------------------------------------------------------------------------
// Constants of the decimal conversion. Every one is the double nearest to the
// decimal written, and every operation on them is rounded to double on its
// own (this file is built without contraction into fused multiply-adds): the
// digits a value shows depend on exactly these roundings.

// The decimal exponent is first estimated from the exponent of two g as
// trunc(g x log10(2)), with log10(2) cut to the twelve digits that the
// conversion has always used; the estimate is then at most two short, which
// two steps of x 0.1 make good.
constexpr double log10_of_2 = 0.301029995664;
// The scaling splits t = 56 - e by 14 as a multiplication by the double
// nearest to 1/14, truncated, as it always has; the static_assert below checks
// that this gives t div 14 for every t that occurs.
constexpr double one_fourteenth = 0.07142857142857142;
constexpr double one_tenth = 0.1;

// 10^-e is built as 10^i x 10^(14q - 56) with t = 56 - e = 14q + i, the
// shared decimal scaling; e from -44 to 38 gives t from 18 to 100.
using detail::large_powers;
using detail::small_powers;
constexpr int scaling_bias = detail::power_bias;
constexpr int smallest_estimate = -44;  // trunc(-149 x log10(2))
constexpr int largest_estimate = 38;    // trunc(127 x log10(2))

// Half a unit of the n-th decimal, n = 0..9, for rounding to n digits.
constexpr std::array<double, 10> half_units = {5e-1, 5e-2, 5e-3, 5e-4, 5e-5,
                                               5e-6, 5e-7, 5e-8, 5e-9, 5e-10};

// A single never shows more than nine significant digits.
constexpr int max_significant = 9;
// Digits produced to tell an exact tie from a value just beside it.
constexpr int test_digit_count = 16;
// The rest left after the ninth test digit decides whether the test digits
// carry: nine is the most digits a single ever shows, and later test digits
// are mostly the noise of the double steps, which must not decide a carry.
constexpr int carry_check_digit = 9;

// Splits t = 56 - e into q and i with the same roundings as the conversion.
constexpr int scale_quotient(int t) noexcept {
  return static_cast<int>(static_cast<double>(t) * one_fourteenth);
}

constexpr bool scaling_tables_cover_every_exponent() {
  for (int e = smallest_estimate; e <= largest_estimate; ++e) {
    const int t = scaling_bias - e;
    const int q = scale_quotient(t);
    const int i = t - detail::power_step * q;
    if (q < 0 || q >= static_cast<int>(large_powers.size()) || i < 0 ||
        i >= static_cast<int>(small_powers.size()))
      return false;
  }
  return true;
}
static_assert(scaling_tables_cover_every_exponent());

// The exponents of two of a single, from the smallest subnormal to the
// largest normal value.
constexpr int smallest_binary_exponent = -149;
constexpr int largest_binary_exponent = 127;

// For each exponent of two g: the estimate e = trunc(g x log10(2)) of the
// decimal exponent, and the factor 10^i x 10^(14q - 56) that brings the value
// near [0.1, 1). Worked out once, with the same double operations and
// roundings as they would have at run time, so that the scaling costs one
// load and one multiplication.
struct Scaling {
  double factor;
  int estimate;
};
constexpr std::array<Scaling, largest_binary_exponent - smallest_binary_exponent + 1> scalings =
    [] {
      std::array<Scaling, largest_binary_exponent - smallest_binary_exponent + 1> table{};
      for (int g = smallest_binary_exponent; g <= largest_binary_exponent; ++g) {
        const int e = static_cast<int>(static_cast<double>(g) * log10_of_2);
        const int t = scaling_bias - e;
        const int q = scale_quotient(t);
        const int i = t - detail::power_step * q;
        table[static_cast<std::size_t>(g - smallest_binary_exponent)] = {
            small_powers[static_cast<std::size_t>(i)] * large_powers[static_cast<std::size_t>(q)],
            e};
      }
      return table;
    }();
static_assert(scalings.front().estimate == smallest_estimate &&
              scalings.back().estimate == largest_estimate);

// ---------------------------------------------------------------------------
// Exact shortcuts for the digit loops.
//
// Both digit loops (the sixteen test digits and the digits shown) multiply a
// fraction f in [0, 1) by 10, take the integer part as the next digit and go
// on with the rest. Taking the digit off is exact; only the product rounds,
// by at most 2^-50, half a unit in the last place of a double below 16. So
// step j moves the value that the digits and the rest stand for by at most
// 2^-50 x 10^-j, and after k steps, scaled by 10^k, the digits and the rest
// differ from the exact x x 10^k by less than 2^-50 x 10^k / 9, which is
// under 8 x 10^k units of 2^-56. Hence the k digits of the loop are the whole
// part of the exact product unless its fraction lies that close to a whole
// number, and the rest left over cannot carry the last digit (it does so from
// 1 - 2^-24 on) unless the fraction lies within 2^-22 of one.
//
// Every x in [1/16, 1) is a multiple of 2^-56, so x x 10^k (k <= 9) is worked
// out exactly with integers. Where its fraction falls into one of the narrow
// windows in which the loops could give other digits, the loops run as they
// are; they also run for any x outside [1/16, 1).

constexpr int fraction_bits = 56;
constexpr std::uint64_t fraction_one = std::uint64_t{1} << fraction_bits;
constexpr std::uint64_t fraction_half = fraction_one / 2;
constexpr double fraction_scale = 0x1p56;
constexpr double smallest_exact = 0x1p-4;

// 10^k for k = 0..9, the digit counts of a real.
constexpr std::array<std::uint64_t, max_significant + 1> powers_of_ten = [] {
  std::array<std::uint64_t, max_significant + 1> p{};
  std::uint64_t v = 1;
  for (auto& entry : p) {
    entry = v;
    v *= 10;
  }
  return p;
}();

// The windows, in units of 2^-56 of the fraction of x x 10^k: up to
// 8 x 10^k above a whole number, and up to 2^34 (2^-22) below one.
constexpr std::uint64_t digit_drift_unit = 8;
constexpr std::uint64_t carry_window = std::uint64_t{1} << 34;

// The test digits show a tie only for a value within 10^-16 of a halfway
// point, give or take their own drift of less than 2^-50 / 9: a fraction of
// x x 10^n less than 15 x 10^n units of 2^-56 away from one half. Outside
// 64 x 10^n units they cannot show one.
constexpr std::uint64_t tie_drift_unit = 64;

static_assert(digit_drift_unit * powers_of_ten[max_significant] < carry_window);
static_assert(tie_drift_unit * powers_of_ten[max_significant] < fraction_half);

// x x 10^k as a whole number and a fraction in units of 2^-56; x in [1/16, 1)
// and k <= 9. The 56-bit multiple of x is split at bit 28 so that both
// partial products fit in 64 bits.
struct ScaledFraction {
  std::uint64_t whole;
  std::uint64_t fraction;
};
ScaledFraction times_power_of_ten(double x, int k) noexcept {
  constexpr int split = 28;
  constexpr std::uint64_t low_bits = (std::uint64_t{1} << split) - 1;
  const auto m = static_cast<std::uint64_t>(static_cast<std::int64_t>(x * fraction_scale));
  const std::uint64_t p = powers_of_ten[static_cast<std::size_t>(k)];
  const std::uint64_t high = (m >> split) * p;
  const std::uint64_t low = (m & low_bits) * p;
  const std::uint64_t middle = ((high & low_bits) << split) + low;
  return {(high >> split) + (middle >> fraction_bits), middle & (fraction_one - 1)};
}

bool exact_shortcut_applies(double x) noexcept {
  return x >= smallest_exact && x < 1.0;
}

// ---------------------------------------------------------------------------
// Field helpers.

void fill(std::span<char> field, char c) noexcept {
  std::fill(field.begin(), field.end(), c);
}

char digit_char(int d) noexcept {
  return static_cast<char>('0' + d);
}

// "00" to "99", so that digits are written two at a time.
constexpr std::array<char, 200> digit_pairs = [] {
  std::array<char, 200> t{};
  for (std::size_t k = 0; k < 100; ++k) {
    t[2 * k] = static_cast<char>('0' + k / 10);
    t[2 * k + 1] = static_cast<char>('0' + k % 10);
  }
  return t;
}();

// Writes the `count` last decimal digits of `value` so that they end just
// before `end`, leading zeros included.
void put_digits(std::uint32_t value, char* end, int count) noexcept {
  for (; count >= 2; count -= 2) {
    const char* pair = &digit_pairs[static_cast<std::size_t>(2 * (value % 100))];
    end -= 2;
    end[0] = pair[0];
    end[1] = pair[1];
    value /= 100;
  }
  if (count == 1) end[-1] = digit_char(static_cast<int>(value % 10));
}

// Number of decimal digits of `value`, 1 for 0.
int decimal_length(std::uint32_t value) noexcept {
  // 1233 / 4096 is just above log10(2), so the guess from the bit width is
  // the count or one short of it. 0 counts as 1, which has as many digits.
  const std::uint32_t v = value | 1U;
  const auto guess = static_cast<int>((std::bit_width(v) * 1233U) >> 12U);
  return guess + (v >= powers_of_ten[static_cast<std::size_t>(guess)] ? 1 : 0);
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
// are one unit short and must carry. Rounding the product to single
// precision makes a rest within about 5 x 10^-8 of a whole unit count as one:
// the double steps leave 0.99999... where exact digits would have carried.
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

// The sixteen test digits of x, step by step, and the tie they show.
bool test_digits_show_staying_tie(double x, int n, int e) noexcept {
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

// Decides whether rounding x to n digits meets an exact tie that must not
// round up: the sixteen test digits show the value halfway, and the digit
// kept is even (or, with no digit kept, the value is 0.5 itself). The test
// digits are only worked out for a value next to a halfway point; for any
// other they cannot show a tie.
bool tie_stays(double x, int n, int e) noexcept {
  if (exact_shortcut_applies(x)) {
    const std::uint64_t f = times_power_of_ten(x, n).fraction;
    const std::uint64_t distance = f > fraction_half ? f - fraction_half : fraction_half - f;
    if (distance >= tie_drift_unit * powers_of_ten[static_cast<std::size_t>(n)]) return false;
  }
  return test_digits_show_staying_tie(x, n, e);
}

// The n digits shown, 1 <= n <= 9: n loop steps and the carry of the rest,
// or the exact product where it is sure to give the same digits.
void produce_digits(double x, int n, std::span<char> digits) noexcept {
  if (exact_shortcut_applies(x)) {
    const ScaledFraction p = times_power_of_ten(x, n);
    if (p.fraction > digit_drift_unit * powers_of_ten[static_cast<std::size_t>(n)] &&
        p.fraction < fraction_one - carry_window) {
      put_digits(static_cast<std::uint32_t>(p.whole), digits.data() + n, n);
      return;
    }
  }
  for (char& c : digits) {
    x = x * 10.0;
    const int digit = static_cast<int>(x);
    c = digit_char(digit);
    x = x - digit;
  }
  if (remainder_carries(x)) carry_one(digits);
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
  fill(field, ' ');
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
  fill(field, ' ');
  std::copy(text.begin(), text.end(), field.begin());
}

// Handles the values that need no digits: +0, -0, infinities and NaNs.
// Returns true when the field is complete.
bool edit_without_digits(std::span<char> field, int d, float v, RealForm form) noexcept {
  const std::uint32_t magnitude_bits = bits_of(v) & 0x7FFFFFFFU;
  if (magnitude_bits == 0) {
    put_zero_form(field, d, form);
    return true;
  }
  if (magnitude_bits >= 0x7F800000U) {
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
  const char* pair = &digit_pairs[static_cast<std::size_t>(2 * (magnitude % 100))];
  part[2] = pair[0];
  part[3] = pair[1];
  return true;
}

// Copies up to `count` digits from `digits` to `out` and zeros for those
// beyond its end; returns the new end of the output and drops the digits
// used from `digits`.
char* take_digits(char* out, std::ptrdiff_t count, std::string_view& digits) noexcept {
  const auto available = static_cast<std::ptrdiff_t>(digits.size());
  const std::ptrdiff_t copied = std::min(count, available);
  out = std::copy_n(digits.data(), copied, out);
  digits.remove_prefix(static_cast<std::size_t>(copied));
  return std::fill_n(out, count - copied, '0');
}

}  // namespace

// ---------------------------------------------------------------------------

namespace detail {

DecimalDigits real_to_decimal(float value, RealForm form, int d) noexcept {
  DecimalDigits result;
  double x = std::fabs(static_cast<double>(value));
  // x x 10^-e, the value brought near [0.1, 1).
  const Scaling& scaling =
      scalings[static_cast<std::size_t>(binary_exponent(value) - smallest_binary_exponent)];
  int e = scaling.estimate;
  x = x * scaling.factor;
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
    produce_digits(x, n, std::span<char>(result.digit.data(), static_cast<std::size_t>(n)));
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

  char* out = std::fill_n(field.data(), w - needed, ' ');
  if (minus) *out++ = '-';
  out = take_digits(out, before, digits);
  if (lead_zero) *out++ = '0';
  *out++ = '.';
  // Digits past the end of `digits` show as 0.
  const std::ptrdiff_t zeros = p > 0 ? 0 : std::min<std::ptrdiff_t>(-p, d);
  out = std::fill_n(out, zeros, '0');
  take_digits(out, d - zeros, digits);
  return true;
}

}  // namespace detail

void edit_integer_field(std::span<char> field, std::int32_t value) noexcept {
  // The magnitude as unsigned, so that -2147483648 has one too.
  const std::uint32_t magnitude =
      value < 0 ? 0U - static_cast<std::uint32_t>(value) : static_cast<std::uint32_t>(value);
  const int count = decimal_length(magnitude);
  const std::size_t length = static_cast<std::size_t>(count) + (value < 0 ? 1 : 0);
  if (length > field.size()) {
    fill(field, '*');
    return;
  }
  char* end = field.data() + field.size();
  put_digits(magnitude, end, count);
  if (value < 0) end[-count - 1] = '-';
  std::fill(field.data(), end - length, ' ');
}

void edit_fixed_field(std::span<char> field, int decimals, float value) noexcept {
  if (edit_without_digits(field, decimals, value, RealForm::fixed)) return;
  const DecimalDigits decimal = detail::real_to_decimal(value, RealForm::fixed, decimals);
  // Beyond the ninth significant digit every digit shows as 0, which
  // lay_out_fixed supplies for the digits past the end of those given.
  if (!detail::lay_out_fixed(field, decimals, decimal.exponent, decimal.digits(), sign_bit(value)))
    fill(field, '*');
}

void edit_exponent_field(std::span<char> field, int digits, float value) noexcept {
  if (edit_without_digits(field, digits, value, RealForm::exponent)) return;
  const DecimalDigits decimal = detail::real_to_decimal(value, RealForm::exponent, digits);
  constexpr std::size_t part = 4;
  const bool fits = field.size() >= part &&
                    detail::lay_out_fixed(field.first(field.size() - part), digits, 0,
                                          decimal.digits(), sign_bit(value)) &&
                    put_exponent_part(field.last<part>(), decimal.exponent);
  if (!fits) fill(field, '*');
}

}  // namespace mpar::textio
