// Free-form value input: numbers written in free form in one record of text,
// read into an ordered list of typed destinations.
//
// Values are separated by blanks, tabs or one comma; «3*0.5» stands for three
// values 0.5; an empty place between commas is a null value that leaves its
// destination unchanged; a slash ends the input early. Destinations are
// written only after their whole token has been accepted.
//
//   parse_free_values("1.5, 2.5 m/s", {a, b})  ->  ok, a = 1.5, b = 2.5
//   parse_free_values("1.5", {a, b})           ->  end_of_file, a = 1.5
//   parse_free_values("1.5m", {a})             ->  invalid_character, a unchanged
//
// Floating-point preconditions: a real is scaled in double precision with
// every operation rounded to nearest on its own, so callers must leave the
// rounding mode at round-to-nearest, and the library is built only for
// targets where FLT_EVAL_METHOD == 0 (no wider intermediate results). The
// program sets this up at start; a library user must not change it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "textio/status.hpp"

namespace mpar::textio {

enum class ValueKind : std::uint8_t { integer, real };

// One destination of free-form input.
struct ValueTarget {
  ValueKind kind;
  std::int32_t* integer = nullptr;  // set when kind == integer
  float* real = nullptr;            // set when kind == real

  static constexpr ValueTarget of(std::int32_t& v) noexcept {
    return {ValueKind::integer, &v, nullptr};
  }
  static constexpr ValueTarget of(float& v) noexcept { return {ValueKind::real, nullptr, &v}; }
};

// Reads values from `record_text` into `targets` in order. Returns ok,
// end_of_file (text ended while a destination still waited), or the error of
// the first token that failed; later destinations are then unchanged.
[[nodiscard]] Status parse_free_values(std::string_view record_text,
                                       std::span<const ValueTarget> targets) noexcept;

// Where a reading stopped, as offsets into the record text, the way
// std::from_chars returns where it stopped. Into three reals:
//
//   "1.5 2x 3"   ->  invalid_character, served 1, token 4+2 ("2x"), end 6
//   "1.5"        ->  end_of_file, served 1, token 3+0 (the end), end 3
//   "1.5 2.5 /"  ->  ok, served 2 (a slash ended it), token 9+0, end 9
//   "3*7 m/s"    ->  ok, served 3, token 3+0, end 3: " m/s" is left
struct FreeFormResult {
  Status status = Status::ok;
  // Destinations given a value or a null value. On failure this is the
  // index of the failing one; ok with fewer than all means a slash.
  std::size_t served = 0;
  // On failure, the whole token that failed, from its first character up
  // to the blank, tab, comma, slash or end of text after it, a repeat count
  // included ("3*4*5"). At the end of the text, and on success, it is empty
  // and stands at `end`.
  std::size_t token_offset = 0;
  std::size_t token_length = 0;
  // Everything before `end` was taken as values, separators or a slash;
  // nothing from it on was. After a value it is the character that ended
  // the token (a comma there has not been taken); on failure, the end of
  // the failing token.
  std::size_t end = 0;
};

// `parse_free_values`, and where it stopped when it failed: `stopped` is
// written then only, so that a reading that succeeds costs what
// parse_free_values costs.
[[nodiscard]] Status parse_free_values(std::string_view record_text,
                                       std::span<const ValueTarget> targets,
                                       FreeFormResult& stopped) noexcept;

// What `parse_free_values` does, and where it stopped. (parse_free_values
// itself works out none of the offsets.)
[[nodiscard]] FreeFormResult read_free_values(std::string_view record_text,
                                              std::span<const ValueTarget> targets) noexcept;

// How one destination was served, for a caller that wants to judge what the
// text said and not only what it gave (a strict reading).
enum class ServedBy : std::uint8_t {
  value,           // a value token
  null_value,      // a comma in the place of a value
  repeated_value,  // «3*0.5», for each of its three destinations
  repeated_null,   // «3*», which leaves its three destinations unchanged
  slash,           // the input ended at a slash before this destination
};

// Whether a destination served so was given a value.
[[nodiscard]] constexpr bool gives_value(ServedBy by) noexcept {
  return by == ServedBy::value || by == ServedBy::repeated_value;
}

struct TextSpan {
  std::size_t offset = 0;
  std::size_t length = 0;
};

// The account of one destination. The two lenient shapes are read without
// complaint, but hardly what a person meant:
//
//   text         by              token    count   lenient
//   "1.5"        value           "1.5"    -       -
//   "-", ".", "+", "E5"
//                value           itself   -       no_digit (read as 0)
//   "2.5e", "12d", "1.5+"
//                value           itself   -       no_exponent_digit
//   "3*0.5"      repeated_value  "0.5"    "3*"    -   (each of the three)
//   "3*"         repeated_null   empty    "3*"    -
//   ","          null_value      ","      -       -
//   "/"          slash           "/"      -       -   (every later one too)
//
// The flags are judged by the destination's kind: an integer has no
// exponent, so «12d» or «E5» into one is no lenient value but invalid, and
// «-» into one has no digit. A slash right after a count («3*/») keeps the
// count's span. A span that is not there is empty and stands at the token.
struct ValueAccount {
  ServedBy by = ServedBy::value;
  TextSpan token;
  TextSpan count;
  bool no_digit = false;           // no digit before the exponent, if any
  bool no_exponent_digit = false;  // an exponent letter or sign, no digit after
};

// As above, and an account of each destination served or passed over by a
// slash in `account` (entry i for destination i; entries past its size are
// not kept). On failure the failing destination's entry and the later ones
// are unchanged. A reading without an account does none of this work.
[[nodiscard]] FreeFormResult read_free_values(std::string_view record_text,
                                              std::span<const ValueTarget> targets,
                                              std::span<ValueAccount> account) noexcept;

// Converts one token to a 32-bit integer: ok, integer_out_of_range or
// invalid_character. «0-5» gives -5; «1.0» is invalid.
[[nodiscard]] Status convert_integer_field(std::string_view field,
                                           std::int32_t& destination) noexcept;

// How many significant digits of a real count: the digits after them are
// dropped (the value is truncated, not rounded) before it is converted.
// What a calibration tool writes with more digits reads as those.
inline constexpr std::size_t significant_digits_read = 10;

// Converts one token to a single-precision real: ok, invalid_character or
// real_out_of_range. Only the first 10 significant digits count (the rest is
// truncated, not rounded): «1.0000000597» gives exactly 1.0.
[[nodiscard]] Status convert_real_field(std::string_view field, float& destination) noexcept;

// The conversions character by character, the one definition of what a
// token means. The entry points above read the common shapes of a number in
// one quick pass and give every other token to these; tests compare the two.
namespace detail {

[[nodiscard]] Status parse_free_values_by_characters(std::string_view record_text,
                                                     std::span<const ValueTarget> targets) noexcept;
[[nodiscard]] Status convert_integer_by_characters(std::string_view field,
                                                   std::int32_t& destination) noexcept;
[[nodiscard]] Status convert_real_by_characters(std::string_view field,
                                                float& destination) noexcept;

struct SingleResult {
  Status status;
  float value;
};

// The value 0.d1...dn x 10^exponent as the nearest single (after the scaling
// in double precision that the conversion prescribes), or real_out_of_range.
// `digits` holds 1 to 10 characters '0'..'9', the first nonzero.
[[nodiscard]] SingleResult decimal_to_single(bool negative, std::string_view digits,
                                             std::int64_t exponent) noexcept;

}  // namespace detail

}  // namespace mpar::textio
