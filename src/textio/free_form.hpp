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

// Converts one token to a 32-bit integer: ok, integer_out_of_range or
// invalid_character. «0-5» gives -5; «1.0» is invalid.
[[nodiscard]] Status convert_integer_field(std::string_view field,
                                           std::int32_t& destination) noexcept;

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
