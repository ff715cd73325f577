// The reference free-form conversions (see free_form_reference.hpp): the
// first implementation, copied as it was. Do not optimise it; its worth is
// that it stays the plain reading of one character after the other.
#include "free_form_reference.hpp"

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>

namespace mpar::textio::reference {
namespace {

// ---------------------------------------------------------------------------
// Character classes

constexpr bool is_blank(char c) noexcept {
  return c == ' ' || c == '\t';
}

// The characters that end a value token; every other byte belongs to it.
constexpr bool ends_token(char c) noexcept {
  return is_blank(c) || c == ',' || c == '/';
}

constexpr bool is_digit(char c) noexcept {
  return c >= '0' && c <= '9';
}
constexpr bool is_nonzero_digit(char c) noexcept {
  return c >= '1' && c <= '9';
}
constexpr int digit_value(char c) noexcept {
  return c - '0';
}

constexpr bool is_exponent_letter(char c) noexcept {
  return c == 'D' || c == 'E' || c == 'Q' || c == 'd' || c == 'e' || c == 'q';
}

constexpr bool is_special_letter(char c) noexcept {
  return c == 'I' || c == 'N' || c == 'i' || c == 'n';
}

constexpr char to_upper(char c) noexcept {
  return (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c;
}

// Case-blind comparison against an upper-case word.
constexpr bool equals_word(std::string_view text, std::string_view upper_word) noexcept {
  if (text.size() != upper_word.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (to_upper(text[i]) != upper_word[i]) return false;
  }
  return true;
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

// Exponent magnitudes beyond this are out of range whatever the mantissa;
// stopping here also keeps the exponent arithmetic small.
constexpr std::int32_t max_exponent_magnitude = 4968;
constexpr std::size_t max_significant_digits = 10;

// Walks a real token one character at a time. The value read so far is
// 0.d1...dn x 10^exponent, adjusted at the end by the written exponent.
class RealScanner {
 public:
  [[nodiscard]] RealState state() const noexcept { return state_; }
  [[nodiscard]] bool negative() const noexcept { return negative_; }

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
    return decimal_to_single(negative_, std::string_view(digits_.data(), count_),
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
      state_ = RealState::exponent_letter;
    } else if (c == '+' || c == '-') {
      exponent_negative_ = c == '-';
      state_ = RealState::exponent_sign;
    } else {
      state_ = RealState::invalid;
    }
  }

  void on_start(char c) noexcept {
    if (c == '+' || c == '0') return;
    if (c == '-') {
      negative_ = true;
    } else if (c == '.') {
      state_ = RealState::fraction;
    } else if (is_nonzero_digit(c)) {
      state_ = RealState::integer_digits;
      on_integer_digit(c);
    } else if (is_exponent_letter(c)) {
      state_ = RealState::exponent_letter;
    } else {
      state_ = RealState::invalid;  // the special values are caught by the caller
    }
  }

  void on_integer_digit(char c) noexcept {
    if (is_digit(c)) {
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
      --exponent_;  // a leading zero of a pure fraction only scales
    } else if (is_digit(c)) {
      state_ = RealState::fraction_digits;
      keep_digit(c);
    } else {
      after_mantissa(c);
    }
  }

  void on_fraction_digit(char c) noexcept {
    if (is_digit(c)) {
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
    if (c == '0') return;
    if (is_nonzero_digit(c)) {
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
  std::size_t count_ = 0;
  std::array<char, max_significant_digits> digits_{};
  // 64 bits: a token of any length can move it by its own length only.
  std::int64_t exponent_ = 0;
  std::int32_t exponent_field_ = 0;
};

// The NaN stored for "NAN" is quiet with every fraction bit set; only its
// sign follows the token.
constexpr std::uint32_t positive_nan_bits = 0x7FFF'FFFFu;
constexpr std::uint32_t negative_nan_bits = 0xFFFF'FFFFu;
constexpr std::uint32_t positive_infinity_bits = 0x7F80'0000u;
constexpr std::uint32_t negative_infinity_bits = 0xFF80'0000u;

// `word` runs from the first letter to the end of the token.
Status convert_special(std::string_view word, bool negative, float& destination) noexcept {
  if (equals_word(word, "INF")) {
    destination = std::bit_cast<float>(negative ? negative_infinity_bits : positive_infinity_bits);
    return Status::ok;
  }
  if (equals_word(word, "NAN")) {
    destination = std::bit_cast<float>(negative ? negative_nan_bits : positive_nan_bits);
    return Status::ok;
  }
  return Status::invalid_character;
}

// ---------------------------------------------------------------------------
// Decimal to single precision

// 0.d1...dn x 10^E is scaled as M x 10^j x 10^(14q - 56), M the integer of
// the digits. The small powers are exact in double precision; the large ones
// are the doubles nearest to the exact powers, one per q from 0 to 6, which
// covers every exponent that can still give a finite nonzero single.
constexpr std::array<double, 14> small_powers = {
    1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9, 1e10, 1e11, 1e12, 1e13,
};
constexpr std::array<double, 7> large_powers = {
    1e-56, 1e-42, 1e-28, 1e-14, 1e0, 1e14, 1e28,
};
constexpr std::int64_t power_offset = 56;
constexpr std::int64_t power_step = 14;

// Beyond these decimal exponents the value is below 10^-46 or at least 10^39.
constexpr std::int64_t min_decimal_exponent = -45;
constexpr std::int64_t max_decimal_exponent = 39;

// Above half a unit in the last place beyond the largest single
// (2^128 - 2^103) a value would round to infinity; at or below a hair under
// the smallest subnormal single (2^-149 - 2^-177) it counts as too small.
constexpr double upper_limit = 0x1.ffffffp127;
constexpr double lower_limit = 0x1.ffffffep-150;
static_assert(upper_limit == 0x1p128 - 0x1p103);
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

// Each product is rounded to double on its own; this file is built without
// floating-point contraction so that nothing merges or widens the steps.
double scale(std::uint64_t m, std::int64_t k) noexcept {
  const std::int64_t q = k / power_step;
  const std::int64_t j = k - power_step * q;
  const double partial = static_cast<double>(m) * small_powers[static_cast<std::size_t>(j)];
  return partial * large_powers[static_cast<std::size_t>(q)];
}

// Stores the value of a token into an integer or a real destination.
Status convert_into(const ValueTarget& target, std::string_view token) noexcept {
  if (target.kind == ValueKind::integer) return convert_integer_field(token, *target.integer);
  return convert_real_field(token, *target.real);
}

// ---------------------------------------------------------------------------
// Scanning

enum class Found : std::uint8_t { token, null_value, stop, failure };

// The scanning state of one call of parse_free_values.
class FreeFormScanner {
 public:
  explicit FreeFormScanner(std::string_view text) noexcept : text_(text) {}

  Status serve(const ValueTarget& target) noexcept {
    if (repeats_left_ > 0) {
      --repeats_left_;
      return repeat_is_null_ ? Status::ok : convert_into(target, repeated_);
    }
    Status status = Status::ok;
    switch (find_value(status)) {
      case Found::null_value:
        return Status::ok;
      case Found::stop:
        stopped_ = true;
        return Status::ok;
      case Found::failure:
        return status;
      case Found::token:
        break;
    }
    return read_token(target);
  }

  [[nodiscard]] bool stopped() const noexcept { return stopped_; }

 private:
  [[nodiscard]] bool at_end() const noexcept { return position_ >= text_.size(); }

  // Moves to the first character of the next value, stepping over
  // separators; a comma in the open state is a null value.
  Found find_value(Status& status) noexcept {
    for (; !at_end(); ++position_) {
      const char c = text_[position_];
      if (is_blank(c)) continue;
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

  // The token at the position; the first asterisk, if any, ends a repeat
  // count.
  Status read_token(const ValueTarget& target) noexcept {
    const std::size_t start = position_;
    while (!at_end() && !ends_token(text_[position_]) && text_[position_] != '*') ++position_;
    if (at_end() || text_[position_] != '*') return accept_value(target, start);
    return read_repeat(target, text_.substr(start, position_ - start));
  }

  Status read_repeat(const ValueTarget& target, std::string_view count_text) noexcept {
    std::int32_t count = 0;
    if (const Status s = convert_integer_field(count_text, count); s != Status::ok) return s;
    if (count <= 0) return Status::invalid_repeat_count;
    separator_open_ = false;
    repeats_left_ = count - 1;
    ++position_;  // the asterisk
    if (at_end() || is_blank(text_[position_]) || text_[position_] == ',') {
      repeat_is_null_ = true;
      return Status::ok;
    }
    Status status = Status::ok;
    switch (classify_start(text_[position_], status)) {
      case Found::stop:
        stopped_ = true;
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
    return accept_value(target, start);
  }

  Status accept_value(const ValueTarget& target, std::size_t start) noexcept {
    repeated_ = text_.substr(start, position_ - start);
    repeat_is_null_ = false;
    separator_open_ = false;
    return convert_into(target, repeated_);
  }

  std::string_view text_;
  std::size_t position_ = 0;
  bool separator_open_ = true;
  bool stopped_ = false;
  std::int32_t repeats_left_ = 0;
  bool repeat_is_null_ = true;
  std::string_view repeated_;
};

}  // namespace

Status parse_free_values(std::string_view record_text,
                         std::span<const ValueTarget> targets) noexcept {
  FreeFormScanner scanner(record_text);
  for (const ValueTarget& target : targets) {
    if (const Status s = scanner.serve(target); s != Status::ok) return s;
    // After a slash nothing else is read or stored.
    if (scanner.stopped()) return Status::ok;
  }
  return Status::ok;
}

Status convert_integer_field(std::string_view field, std::int32_t& destination) noexcept {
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

Status convert_real_field(std::string_view field, float& destination) noexcept {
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
  if (exponent < min_decimal_exponent || exponent > max_decimal_exponent) {
    return {Status::real_out_of_range, 0.0f};
  }
  const auto n = static_cast<std::int64_t>(digits.size());
  const double f = scale(integer_of(digits), exponent - n + power_offset);
  if (f > upper_limit || f <= lower_limit) return {Status::real_out_of_range, 0.0f};
  return {Status::ok, static_cast<float>(negative ? -f : f)};
}

}  // namespace mpar::textio::reference
