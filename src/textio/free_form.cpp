#include "textio/free_form.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "textio/ascii.hpp"
#include "textio/detail/decimal_scaling.hpp"
#include "textio/single.hpp"

namespace mpar::textio {

using detail::SingleResult;

namespace {

// ---------------------------------------------------------------------------
// Character classes (is_blank, is_digit: textio/ascii.hpp)

// The characters that end a value token; every other byte belongs to it.
constexpr bool ends_token(char c) noexcept {
  return is_blank(c) || c == ',' || c == '/';
}

constexpr bool is_nonzero_digit(char c) noexcept {
  return is_digit(c) && c != '0';
}

constexpr bool is_exponent_letter(char c) noexcept {
  return c == 'D' || c == 'E' || c == 'Q' || c == 'd' || c == 'e' || c == 'q';
}

constexpr bool is_special_letter(char c) noexcept {
  return c == 'I' || c == 'N' || c == 'i' || c == 'n';
}

// ---------------------------------------------------------------------------
// Integer conversion

// The largest magnitudes of a 32-bit integer, as digit strings: ten digits
// compare in the order of their values.
constexpr std::string_view largest_positive = "2147483647";
constexpr std::string_view largest_negative = "2147483648";
constexpr std::size_t max_integer_digits = 10;

// Splits an integer token into its sign and its significant digits. Returns
// false on any character that is neither a leading sign/zero nor a digit
// after the first significant one.
constexpr bool split_integer(std::string_view field, bool& negative,
                             std::string_view& digits) noexcept {
  std::size_t i = 0;
  for (; i < field.size() && !is_nonzero_digit(field[i]); ++i) {
    const char c = field[i];
    if (c == '-') {
      negative = true;
    } else if (c != '+' && c != '0') {
      return false;
    }
  }
  digits = field.substr(i);
  for (const char c : digits) {
    if (!is_digit(c)) return false;
  }
  return true;
}

// ---------------------------------------------------------------------------
// Real conversion

enum class RealState : std::uint8_t {
  start,
  integer_digits,
  fraction,
  fraction_digits,
  exponent_letter,
  exponent_sign,
  exponent_digits,
  invalid,
  out_of_range,
};

// A written exponent beyond 4968 in magnitude makes the token out of range
// the moment its digits pass it, whatever the mantissa (even «0e4969», which
// would otherwise be 0.0) and whatever characters follow: the limit belongs
// to the input format and is kept as it has always been. It also bounds the
// exponent arithmetic, so that 32 bits never overflow.
constexpr std::int32_t max_exponent_magnitude = 4968;
constexpr std::size_t max_significant_digits = 10;

// Walks a real token one character at a time. The value read so far is
// 0.d1...dn x 10^exponent, adjusted at the end by the written exponent.
class RealScanner {
 public:
  [[nodiscard]] RealState state() const noexcept { return state_; }
  [[nodiscard]] bool negative() const noexcept { return negative_; }
  // Whether a digit, a zero included, stood before the exponent; whether an
  // exponent letter or sign was met, and a digit after it.
  [[nodiscard]] bool mantissa_digit() const noexcept { return mantissa_digit_; }
  [[nodiscard]] bool exponent() const noexcept { return exponent_introduced_; }
  [[nodiscard]] bool exponent_digit() const noexcept { return exponent_digit_; }

  void step(char c) noexcept {
    switch (state_) {
      case RealState::start:
        return on_start(c);
      case RealState::integer_digits:
        return on_integer_digit(c);
      case RealState::fraction:
        return on_fraction(c);
      case RealState::fraction_digits:
        return on_fraction_digit(c);
      case RealState::exponent_letter:
        return on_exponent_letter(c);
      case RealState::exponent_sign:
        return on_exponent_sign(c);
      case RealState::exponent_digits:
        return on_exponent_digit(c);
      case RealState::invalid:
      case RealState::out_of_range:
        return;
    }
  }

  // The value of a token that ended in a valid state.
  [[nodiscard]] SingleResult finish() const noexcept {
    if (count_ == 0) return {Status::ok, 0.0f};  // +0.0 whatever the sign
    const std::int64_t written = exponent_negative_ ? -exponent_field_ : exponent_field_;
    return detail::decimal_to_single(negative_, std::string_view(digits_.data(), count_),
                                     exponent_ + written);
  }

 private:
  void keep_digit(char c) noexcept {
    // Digits past the tenth are dropped: the value is truncated, not rounded.
    if (count_ < max_significant_digits) digits_[count_++] = c;
  }

  // What may follow the mantissa: an exponent letter or a bare exponent sign.
  void after_mantissa(char c) noexcept {
    if (is_exponent_letter(c)) {
      enter_exponent(RealState::exponent_letter);
    } else if (c == '+' || c == '-') {
      exponent_negative_ = c == '-';
      enter_exponent(RealState::exponent_sign);
    } else {
      state_ = RealState::invalid;
    }
  }

  void enter_exponent(RealState state) noexcept {
    state_ = state;
    exponent_introduced_ = true;
  }

  void on_start(char c) noexcept {
    if (c == '+') return;
    if (c == '0') {
      mantissa_digit_ = true;
    } else if (c == '-') {
      negative_ = true;
    } else if (c == '.') {
      state_ = RealState::fraction;
    } else if (is_nonzero_digit(c)) {
      state_ = RealState::integer_digits;
      on_integer_digit(c);
    } else if (is_exponent_letter(c)) {
      enter_exponent(RealState::exponent_letter);
    } else {
      state_ = RealState::invalid;  // the special values are caught by the caller
    }
  }

  void on_integer_digit(char c) noexcept {
    if (is_digit(c)) {
      mantissa_digit_ = true;
      keep_digit(c);
      ++exponent_;  // every integer digit counts, kept or dropped
    } else if (c == '.') {
      state_ = RealState::fraction;
    } else {
      after_mantissa(c);
    }
  }

  void on_fraction(char c) noexcept {
    if (c == '0' && exponent_ <= 0) {
      mantissa_digit_ = true;
      --exponent_;  // a leading zero of a pure fraction only scales
    } else if (is_digit(c)) {
      mantissa_digit_ = true;
      state_ = RealState::fraction_digits;
      keep_digit(c);
    } else {
      after_mantissa(c);
    }
  }

  void on_fraction_digit(char c) noexcept {
    if (is_digit(c)) {
      mantissa_digit_ = true;
      keep_digit(c);
    } else {
      after_mantissa(c);
    }
  }

  void on_exponent_letter(char c) noexcept {
    if (c == '+' || c == '-') {
      exponent_negative_ = c == '-';
      state_ = RealState::exponent_sign;
    } else {
      on_exponent_sign(c);
    }
  }

  void on_exponent_sign(char c) noexcept {
    if (c == '0') {
      exponent_digit_ = true;
    } else if (is_nonzero_digit(c)) {
      exponent_digit_ = true;
      exponent_field_ = digit_value(c);
      state_ = RealState::exponent_digits;
    } else {
      state_ = RealState::invalid;
    }
  }

  void on_exponent_digit(char c) noexcept {
    if (!is_digit(c)) {
      state_ = RealState::invalid;
      return;
    }
    exponent_field_ = 10 * exponent_field_ + digit_value(c);
    if (exponent_field_ > max_exponent_magnitude) state_ = RealState::out_of_range;
  }

  RealState state_ = RealState::start;
  bool negative_ = false;
  bool exponent_negative_ = false;
  bool mantissa_digit_ = false;
  bool exponent_introduced_ = false;
  bool exponent_digit_ = false;
  std::size_t count_ = 0;
  std::array<char, max_significant_digits> digits_{};
  // 64 bits: a token of any length can move it by its own length only.
  std::int64_t exponent_ = 0;
  std::int32_t exponent_field_ = 0;
};

// `word` runs from the first letter to the end of the token; "NAN" and
// "INF" are stored as every reader stores them (textio/single.hpp).
Status convert_special(std::string_view word, bool negative, float& destination) noexcept {
  if (equal_ignoring_case(word, "INF")) {
    destination = std::bit_cast<float>(negative ? negative_infinity_bits : positive_infinity_bits);
    return Status::ok;
  }
  if (equal_ignoring_case(word, "NAN")) {
    destination = std::bit_cast<float>(negative ? negative_nan_bits : positive_nan_bits);
    return Status::ok;
  }
  return Status::invalid_character;
}

// ---------------------------------------------------------------------------
// Decimal to single precision

// 0.d1...dn x 10^E is scaled as M x 10^(E - n), M the integer of the digits,
// through the shared decimal scaling: M x 10^j x 10^(14q - 56).
constexpr std::int64_t power_offset = detail::power_bias;

// Beyond these decimal exponents the value is below 10^-46 or at least 10^39.
constexpr std::int64_t min_decimal_exponent = -45;
constexpr std::int64_t max_decimal_exponent = 39;

// At or above the single's overflow bound a value would round to infinity;
// at or below a hair under the smallest subnormal single (2^-149 - 2^-177)
// it counts as too small.
constexpr double lower_limit = 0x1.ffffffep-150;
static_assert(lower_limit == 0x1p-149 - 0x1p-177);

constexpr std::string_view without_trailing_zeros(std::string_view digits) noexcept {
  while (!digits.empty() && digits.back() == '0') digits.remove_suffix(1);
  return digits;
}

constexpr std::uint64_t integer_of(std::string_view digits) noexcept {
  std::uint64_t m = 0;
  for (const char c : digits) m = 10 * m + static_cast<std::uint64_t>(digit_value(c));
  return m;
}

// The two factors of each scaling, by k = 14q + j from 0 to 95, so that
// finding them takes one look-up instead of a division.
// k = E - n + 56 runs from 1 (E = -45 and ten digits) to 95 (E = 39 and no
// digit at all, which only a direct caller of decimal_to_single can pass).
constexpr std::size_t scale_pair_count = 96;
constexpr std::array<detail::PowerPair, scale_pair_count> scale_pairs = [] {
  std::array<detail::PowerPair, scale_pair_count> pairs{};
  for (std::size_t k = 0; k < pairs.size(); ++k) pairs[k] = detail::power_pair(k);
  return pairs;
}();

// Each product is rounded to double on its own; the library is built without
// floating-point contraction so that nothing merges or widens the steps.
double scale(double m, std::int64_t k) noexcept {
  const detail::PowerPair& factors = scale_pairs[static_cast<std::size_t>(k)];
  return (m * factors.small) * factors.large;
}

// The value m x 10^(exponent - n), m the integer of n significant digits
// without trailing zeros (exact in double precision), as the nearest single
// after the scaling.
SingleResult single_of(bool negative, double m, std::int64_t n, std::int64_t exponent) noexcept {
  if (exponent < min_decimal_exponent || exponent > max_decimal_exponent) {
    return {Status::real_out_of_range, 0.0f};
  }
  const double f = scale(m, exponent - n + power_offset);
  if (f >= single_overflow_bound || f <= lower_limit) return {Status::real_out_of_range, 0.0f};
  // f is positive here, so setting the sign bit negates it; unlike a test of
  // the flag, this costs no branch that a mix of signs would mispredict.
  const auto sign = std::uint64_t{negative} << 63;
  return {Status::ok,
          static_cast<float>(std::bit_cast<double>(std::bit_cast<std::uint64_t>(f) | sign))};
}

// ---------------------------------------------------------------------------
// Quick readings of the common shapes
//
// Nearly every value in a parameter file is a plain number: one sign at most,
// digits with at most one point and, for a real, an exponent after a letter,
// a sign or both. These are read in one pass, the digits going straight into
// an integer. Anything else (a second sign, a sign after leading zeros, a
// special value, more than 19 significant digits, an exponent beyond the
// largest magnitude, any character the shape does not take) is left to the
// conversions above, which read the token again from its start; a quick
// reading never decides such a token.
//
// A quick reading stops at the first character it does not take and returns
// that position. Its result is the token's only if the token ends there: at
// the end of the text, or at a separator or a slash, none of which a number
// contains.

constexpr bool is_sign(char c) noexcept {
  return c == '+' || c == '-';
}

// Steps over an optional sign and the leading zeros; true for a minus.
constexpr bool skip_sign_and_zeros(const char*& p, const char* end) noexcept {
  bool negative = false;
  if (p != end) {
    negative = *p == '-';
    p += is_sign(*p) ? 1 : 0;
  }
  while (p != end && *p == '0') ++p;
  return negative;
}

// The significant digits of a mantissa as one integer. Up to 19 digits fit
// into 64 bits; a longer mantissa is left to the full conversion.
class Significand {
 public:
  [[nodiscard]] bool empty() const noexcept { return count_ == 0; }
  [[nodiscard]] bool fits() const noexcept { return count_ <= max_digits; }

  // Adds the digits from p on; returns the first character after them.
  const char* add_digits(const char* p, const char* end) noexcept {
    const char* const first = p;
    for (; p != end && is_digit(*p); ++p) {
      digits_ = 10 * digits_ + static_cast<std::uint64_t>(digit_value(*p));
    }
    count_ += p - first;
    return p;
  }

  // The first ten digits (the rest is truncated, not rounded) without their
  // trailing zeros, and how many digits that leaves. The first digit is
  // never zero, so one digit at least remains.
  struct Cut {
    std::uint64_t value;
    std::int64_t count;
  };
  [[nodiscard]] Cut cut() const noexcept {
    Cut c{digits_, count_};
    if (c.count > kept) {
      c.value /= dropped_scale[static_cast<std::size_t>(c.count - kept)];
      c.count = kept;
    }
    for (; c.value % 10 == 0; c.value /= 10) --c.count;
    return c;
  }

 private:
  static constexpr std::int64_t max_digits = 19;
  static constexpr auto kept = static_cast<std::int64_t>(max_significant_digits);
  // 10^d for the d digits beyond the tenth that a cut drops.
  static constexpr std::array<std::uint64_t, max_digits - kept + 1> dropped_scale = {
      1, 10, 100, 1'000, 10'000, 100'000, 1'000'000, 10'000'000, 100'000'000, 1'000'000'000,
  };

  std::uint64_t digits_ = 0;
  std::int64_t count_ = 0;
};

// The exponent from its letter or sign at p on. Returns nullptr when its
// magnitude is out of range: that is decided by the full conversion, which
// knows whether the token is still a number at all. Inlined, so that the
// exponent stays in a register.
[[gnu::always_inline]] inline const char* quick_exponent(const char* p, const char* end,
                                                         std::int64_t& written) noexcept {
  const char introducer = *p++;
  bool negative = introducer == '-';
  if (is_exponent_letter(introducer) && p != end) {
    negative = *p == '-';
    p += is_sign(*p) ? 1 : 0;
  }
  // Leading zeros add nothing; a magnitude past the largest stays just past
  // it, however many digits follow.
  std::int32_t magnitude = 0;
  for (; p != end && is_digit(*p); ++p) {
    magnitude = 10 * magnitude + digit_value(*p);
    if (magnitude > max_exponent_magnitude) magnitude = max_exponent_magnitude + 1;
  }
  if (magnitude > max_exponent_magnitude) return nullptr;
  written = negative ? -magnitude : magnitude;
  return p;
}

// What a quick reading found: where it stopped (nullptr when the text is not
// of a common shape) and what the characters before that give.
struct QuickReal {
  const char* stop;
  SingleResult result;
};

// A real of the common shape from p on. Inlined into both callers:
// returning the stop and the value through memory costs a tenth of the whole
// conversion.
[[gnu::always_inline]] inline QuickReal quick_real(const char* p, const char* end) noexcept {
  const bool negative = skip_sign_and_zeros(p, end);
  Significand digits;
  const char* const integer_start = p;
  p = digits.add_digits(p, end);
  std::int64_t exponent = p - integer_start;  // every integer digit counts, kept or dropped
  // A bare sign starts an exponent only after digits or a point; after
  // nothing but zeros it is another leading sign, for the full conversion.
  bool mantissa = exponent > 0;
  if (p != end && *p == '.') {
    ++p;
    mantissa = true;
    if (exponent == 0) {
      const char* const zeros = p;
      while (p != end && *p == '0') ++p;
      exponent = zeros - p;  // the leading zeros of a pure fraction only scale
    }
    p = digits.add_digits(p, end);
  }
  std::int64_t written = 0;
  if (p != end && (is_exponent_letter(*p) || (mantissa && is_sign(*p)))) {
    p = quick_exponent(p, end, written);
    if (p == nullptr) return {nullptr, {}};
  }
  if (digits.empty()) return {p, {Status::ok, 0.0f}};  // +0.0 whatever the sign
  if (!digits.fits()) return {nullptr, {}};
  const Significand::Cut m = digits.cut();
  // At most ten digits: the signed conversion is as exact as the unsigned
  // one, and quicker.
  const auto value = static_cast<double>(static_cast<std::int64_t>(m.value));
  return {p, single_of(negative, value, m.count, exponent + written)};
}

struct IntegerResult {
  Status status;
  std::int32_t value;
};

struct QuickInteger {
  const char* stop;
  IntegerResult result;
};

// An integer of the common shape from p on.
QuickInteger quick_integer(const char* p, const char* end) noexcept {
  const bool negative = skip_sign_and_zeros(p, end);
  const char* const first = p;
  std::uint64_t magnitude = 0;  // wraps past 19 digits, which are out of range anyway
  for (; p != end && is_digit(*p); ++p) {
    magnitude = 10 * magnitude + static_cast<std::uint64_t>(digit_value(*p));
  }
  const std::uint64_t largest = negative ? std::uint64_t{1} << 31 : (std::uint64_t{1} << 31) - 1;
  if (p - first > static_cast<std::ptrdiff_t>(max_integer_digits) || magnitude > largest) {
    return {p, {Status::integer_out_of_range, 0}};
  }
  const auto value = static_cast<std::int64_t>(magnitude);
  return {p, {Status::ok, static_cast<std::int32_t>(negative ? -value : value)}};
}

constexpr bool token_ends_at(const char* stop, const char* end) noexcept {
  return stop != nullptr && (stop == end || ends_token(*stop));
}

// How a scan converts its tokens: quick readings first, or only the
// conversions character by character.
enum class Reading : std::uint8_t { quick, by_characters };

// Stores the value of a token into an integer or a real destination.
template <Reading reading>
Status convert_into(const ValueTarget& target, std::string_view token) noexcept {
  if constexpr (reading == Reading::quick) {
    if (target.kind == ValueKind::integer) return convert_integer_field(token, *target.integer);
    return convert_real_field(token, *target.real);
  } else {
    if (target.kind == ValueKind::integer) {
      return detail::convert_integer_by_characters(token, *target.integer);
    }
    return detail::convert_real_by_characters(token, *target.real);
  }
}

// ---------------------------------------------------------------------------
// Scanning

enum class Found : std::uint8_t { token, null_value, stop, failure };

// Whether a scan keeps an account of each destination. Without one, the
// scanner holds no account and none of its steps touch one.
enum class Accounting : std::uint8_t { none, kept };

struct NoAccount {};

constexpr TextSpan span_of(std::size_t from, std::size_t to) noexcept {
  return {from, to - from};
}

// The lenient shapes of a token that the conversion of `kind` accepted. An
// integer consists of signs, zeros and digits only; a real is walked again
// by the conversion that defines it.
void judge_shape(ValueAccount& account, std::string_view token, ValueKind kind) noexcept {
  if (kind == ValueKind::integer) {
    account.no_digit = true;
    for (const char c : token) account.no_digit = account.no_digit && !is_digit(c);
    return;
  }
  RealScanner scanner;
  for (const char c : token) {
    if (scanner.state() == RealState::start && is_special_letter(c)) return;  // INF, NAN
    scanner.step(c);
  }
  account.no_digit = !scanner.mantissa_digit();
  account.no_exponent_digit = scanner.exponent() && !scanner.exponent_digit();
}

// The scanning state of one call of parse_free_values.
template <Reading reading, Accounting accounting>
class FreeFormScanner {
  static constexpr bool kept = accounting == Accounting::kept;

 public:
  explicit FreeFormScanner(std::string_view text) noexcept : text_(text) {}

  Status serve(const ValueTarget& target) noexcept {
    if (repeats_left_ > 0) {
      --repeats_left_;
      return repeat_is_null_ ? Status::ok : convert_into<reading>(target, repeated_);
    }
    Status status = Status::ok;
    switch (find_value(status)) {
      case Found::null_value:
        note(ServedBy::null_value, {position_ - 1, 1});
        return Status::ok;
      case Found::stop:
        stopped_ = true;
        note(ServedBy::slash, {position_ - 1, 1});
        return Status::ok;
      case Found::failure:
        return status;
      case Found::token:
        break;
    }
    if constexpr (reading == Reading::quick) {
      if (read_quickly(target, status)) return status;
    }
    return read_token(target);
  }

  [[nodiscard]] bool stopped() const noexcept { return stopped_; }

  // The account of the destination just served, of the given kind.
  [[nodiscard]] ValueAccount account(ValueKind kind) const noexcept requires kept {
    ValueAccount a = current_;
    if (gives_value(a.by)) {
      judge_shape(a, text_.substr(a.token.offset, a.token.length), kind);
    }
    return a;
  }

  [[nodiscard]] FreeFormResult success(std::size_t served) const noexcept {
    return {Status::ok, served, position_, 0, position_};
  }

  // The failing token is the whole word the position stands in, or at the
  // end of: a failure leaves it anywhere from the word's first character
  // (a quote) to the separator after it (a repeated value read again).
  [[nodiscard]] FreeFormResult failure(Status status, std::size_t served) const noexcept {
    if (status == Status::end_of_file) {
      return {status, served, text_.size(), 0, text_.size()};
    }
    std::size_t start = position_;
    while (start > 0 && !ends_token(text_[start - 1])) --start;
    std::size_t end = position_;
    while (end < text_.size() && !ends_token(text_[end])) ++end;
    return {status, served, start, end - start, end};
  }

 private:
  [[nodiscard]] bool at_end() const noexcept { return position_ >= text_.size(); }

  // How the destination being served was served, when an account is kept;
  // without a count, its empty span stands at the token.
  void note(ServedBy by, TextSpan token) noexcept { note(by, token, {token.offset, 0}); }
  void note(ServedBy by, TextSpan token, TextSpan count) noexcept {
    if constexpr (kept) current_ = {by, token, count};
  }

  // Moves to the first character of the next value, stepping over
  // separators; a comma in the open state is a null value.
  Found find_value(Status& status) noexcept {
    for (skip_spaces(); !at_end(); ++position_, skip_spaces()) {
      const char c = text_[position_];
      if (c == '\t') continue;
      if (c == ',') {
        if (separator_open_) {
          ++position_;
          return Found::null_value;
        }
        separator_open_ = true;
        continue;
      }
      return classify_start(c, status);
    }
    status = Status::end_of_file;
    return Found::failure;
  }

  // Steps over blanks, eight at a time where the text allows: most of a
  // record is the padding and the column alignment between values.
  void skip_spaces() noexcept {
    constexpr std::uint64_t eight_blanks = 0x2020'2020'2020'2020u;
    constexpr std::size_t word = sizeof eight_blanks;
    while (text_.size() - position_ >= word) {
      std::uint64_t chars = 0;
      std::memcpy(&chars, text_.data() + position_, word);
      if (const std::uint64_t other = chars ^ eight_blanks; other != 0) {
        position_ += first_set_byte(other);
        return;
      }
      position_ += word;
    }
    while (!at_end() && text_[position_] == ' ') ++position_;
  }

  // The index in memory order of the first nonzero byte of a nonzero word.
  static constexpr std::size_t first_set_byte(std::uint64_t word) noexcept {
    if constexpr (std::endian::native == std::endian::little) {
      return static_cast<std::size_t>(std::countr_zero(word)) / 8;
    } else {
      return static_cast<std::size_t>(std::countl_zero(word)) / 8;
    }
  }

  // What the first character of a value says about it.
  Found classify_start(char c, Status& status) noexcept {
    switch (c) {
      case '/':
        ++position_;
        return Found::stop;
      case '\'':
      case '"':
        status = Status::quoted_value;
        return Found::failure;
      case '(':
        status = Status::parenthesised_value;
        return Found::failure;
      case '*':
        status = Status::invalid_repeat_count;
        return Found::failure;
      default:
        return Found::token;
    }
  }

  // The token at the position, found and converted in one pass when it has
  // a common shape; false when it has not, and nothing has changed.
  bool read_quickly(const ValueTarget& target, Status& status) noexcept {
    const char* const start = text_.data() + position_;
    const char* const end = text_.data() + text_.size();
    const char* stop = nullptr;
    if (target.kind == ValueKind::real) {
      const QuickReal quick = quick_real(start, end);
      stop = quick.stop;
      if (!token_ends_at(stop, end)) return false;
      if (quick.result.status == Status::ok) *target.real = quick.result.value;
      status = quick.result.status;
    } else {
      const QuickInteger quick = quick_integer(start, end);
      stop = quick.stop;
      if (!token_ends_at(stop, end)) return false;
      if (quick.result.status == Status::ok) *target.integer = quick.result.value;
      status = quick.result.status;
    }
    repeated_ = std::string_view(start, static_cast<std::size_t>(stop - start));
    repeat_is_null_ = false;
    separator_open_ = false;
    note(ServedBy::value, {position_, repeated_.size()});
    position_ = static_cast<std::size_t>(stop - text_.data());
    return true;
  }

  // The token at the position; the first asterisk, if any, ends a repeat
  // count.
  Status read_token(const ValueTarget& target) noexcept {
    const std::size_t start = position_;
    while (!at_end() && !ends_token(text_[position_]) && text_[position_] != '*') ++position_;
    if (at_end() || text_[position_] != '*') {
      note(ServedBy::value, span_of(start, position_));
      return accept_value(target, start);
    }
    return read_repeat(target, start);
  }

  // The count runs from `count_start` to the asterisk at the position.
  Status read_repeat(const ValueTarget& target, std::size_t count_start) noexcept {
    std::int32_t count = 0;
    const std::string_view count_text = text_.substr(count_start, position_ - count_start);
    if (const Status s = convert_integer_field(count_text, count); s != Status::ok) return s;
    if (count <= 0) return Status::invalid_repeat_count;
    separator_open_ = false;
    repeats_left_ = count - 1;
    ++position_;  // the asterisk
    const TextSpan count_span = span_of(count_start, position_);
    if (at_end() || is_blank(text_[position_]) || text_[position_] == ',') {
      repeat_is_null_ = true;
      note(ServedBy::repeated_null, {position_, 0}, count_span);
      return Status::ok;
    }
    Status status = Status::ok;
    switch (classify_start(text_[position_], status)) {
      case Found::stop:
        stopped_ = true;
        note(ServedBy::slash, {position_ - 1, 1}, count_span);
        return Status::ok;
      case Found::failure:
        return status;
      case Found::null_value:
      case Found::token:
        break;
    }
    // In the repeated value an asterisk is just another character.
    const std::size_t start = position_;
    while (!at_end() && !ends_token(text_[position_])) ++position_;
    note(ServedBy::repeated_value, span_of(start, position_), count_span);
    return accept_value(target, start);
  }

  Status accept_value(const ValueTarget& target, std::size_t start) noexcept {
    repeated_ = text_.substr(start, position_ - start);
    repeat_is_null_ = false;
    separator_open_ = false;
    return convert_into<reading>(target, repeated_);
  }

  std::string_view text_;
  std::size_t position_ = 0;
  bool separator_open_ = true;
  bool stopped_ = false;
  std::int32_t repeats_left_ = 0;
  bool repeat_is_null_ = true;
  std::string_view repeated_;
  [[no_unique_address]] std::conditional_t<kept, ValueAccount, NoAccount> current_;
};

// What a scan returns: the status alone (and, given `stopped`, where it
// stopped when it failed), or where it stopped as well. The scan is inlined
// into each entry point, and one that keeps the status only works out
// nothing else until it fails.
template <class Result, class Scanner>
Result outcome(const Scanner& scanner, Status status, std::size_t served,
               FreeFormResult* stopped) noexcept {
  if constexpr (std::is_same_v<Result, Status>) {
    if (stopped != nullptr && status != Status::ok) *stopped = scanner.failure(status, served);
    return status;
  } else if (status == Status::ok) {
    return scanner.success(served);
  } else {
    return scanner.failure(status, served);
  }
}

template <Reading reading, Accounting accounting, class Result>
[[gnu::always_inline]] inline Result scan_free_values(std::string_view record_text,
                                                      std::span<const ValueTarget> targets,
                                                      std::span<ValueAccount> account,
                                                      FreeFormResult* stopped = nullptr) noexcept {
  FreeFormScanner<reading, accounting> scanner(record_text);
  for (const ValueTarget& target : targets) {
    // Worked out only where it is used, which a scan for the status alone
    // never does.
    const auto i = static_cast<std::size_t>(&target - targets.data());
    if (const Status s = scanner.serve(target); s != Status::ok) {
      return outcome<Result>(scanner, s, i, stopped);
    }
    if constexpr (accounting == Accounting::kept) {
      if (i < account.size()) account[i] = scanner.account(target.kind);
    }
    // After a slash nothing else is read or stored.
    if (scanner.stopped()) {
      if constexpr (accounting == Accounting::kept) {
        for (std::size_t j = i + 1; j < std::min(targets.size(), account.size()); ++j) {
          account[j] = account[i];
        }
      }
      return outcome<Result>(scanner, Status::ok, i, stopped);
    }
  }
  return outcome<Result>(scanner, Status::ok, targets.size(), stopped);
}

}  // namespace

Status parse_free_values(std::string_view record_text,
                         std::span<const ValueTarget> targets) noexcept {
  return scan_free_values<Reading::quick, Accounting::none, Status>(record_text, targets, {});
}

Status parse_free_values(std::string_view record_text, std::span<const ValueTarget> targets,
                         FreeFormResult& stopped) noexcept {
  return scan_free_values<Reading::quick, Accounting::none, Status>(record_text, targets, {},
                                                                    &stopped);
}

FreeFormResult read_free_values(std::string_view record_text,
                                std::span<const ValueTarget> targets) noexcept {
  return scan_free_values<Reading::quick, Accounting::none, FreeFormResult>(record_text, targets,
                                                                            {});
}

FreeFormResult read_free_values(std::string_view record_text, std::span<const ValueTarget> targets,
                                std::span<ValueAccount> account) noexcept {
  return scan_free_values<Reading::quick, Accounting::kept, FreeFormResult>(record_text, targets,
                                                                            account);
}

Status convert_integer_field(std::string_view field, std::int32_t& destination) noexcept {
  const char* const end = field.data() + field.size();
  if (const QuickInteger quick = quick_integer(field.data(), end); quick.stop == end) {
    if (quick.result.status == Status::ok) destination = quick.result.value;
    return quick.result.status;
  }
  return detail::convert_integer_by_characters(field, destination);
}

Status convert_real_field(std::string_view field, float& destination) noexcept {
  const char* const end = field.data() + field.size();
  if (const QuickReal quick = quick_real(field.data(), end); quick.stop == end) {
    if (quick.result.status == Status::ok) destination = quick.result.value;
    return quick.result.status;
  }
  return detail::convert_real_by_characters(field, destination);
}

namespace detail {

Status parse_free_values_by_characters(std::string_view record_text,
                                       std::span<const ValueTarget> targets) noexcept {
  return scan_free_values<Reading::by_characters, Accounting::none, Status>(record_text, targets,
                                                                            {});
}

Status convert_integer_by_characters(std::string_view field, std::int32_t& destination) noexcept {
  bool negative = false;
  std::string_view digits;
  if (!split_integer(field, negative, digits)) return Status::invalid_character;
  if (digits.size() > max_integer_digits) return Status::integer_out_of_range;
  if (digits.size() == max_integer_digits &&
      digits > (negative ? largest_negative : largest_positive)) {
    return Status::integer_out_of_range;
  }
  // Accumulate the magnitude in 64 bits so that 2147483648 negates cleanly.
  const auto magnitude = static_cast<std::int64_t>(integer_of(digits));
  destination = static_cast<std::int32_t>(negative ? -magnitude : magnitude);
  return Status::ok;
}

Status convert_real_by_characters(std::string_view field, float& destination) noexcept {
  RealScanner scanner;
  for (std::size_t i = 0; i < field.size(); ++i) {
    if (scanner.state() == RealState::start && is_special_letter(field[i])) {
      return convert_special(field.substr(i), scanner.negative(), destination);
    }
    scanner.step(field[i]);
    if (scanner.state() == RealState::invalid) return Status::invalid_character;
    if (scanner.state() == RealState::out_of_range) return Status::real_out_of_range;
  }
  const SingleResult result = scanner.finish();
  if (result.status == Status::ok) destination = result.value;
  return result.status;
}

SingleResult decimal_to_single(bool negative, std::string_view digits,
                               std::int64_t exponent) noexcept {
  // Longer strings are cut like the conversion cuts them; this also keeps the
  // power index within the tables.
  digits = without_trailing_zeros(digits.substr(0, max_significant_digits));
  return single_of(negative, static_cast<double>(integer_of(digits)),
                   static_cast<std::int64_t>(digits.size()), exponent);
}

}  // namespace detail

}  // namespace mpar::textio
