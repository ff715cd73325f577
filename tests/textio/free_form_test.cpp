// Free-form value input: one table of texts read into typed destinations.
// Every destination starts out holding a sentinel, so a destination that must
// stay unchanged shows it.
#include "textio/free_form.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <new>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace {
// Every allocation of the test program, so a test can show that reading
// values allocates nothing.
std::size_t allocation_count = 0;
}  // namespace

// Replaces the global allocation function, so library containers, strings and array new (whose
// default version forwards here) add to the count too. The count goes up before the memory is
// obtained, so a failed request is counted as well.
void* operator new(std::size_t size) {
  ++allocation_count;
  // malloc(0) may return null, but operator new must return a usable pointer for size 0, so at
  // least one byte is requested.
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
// Has to match the replacement above: the memory came from malloc, so it goes back through free,
// which accepts null.
void operator delete(void* p) noexcept {
  std::free(p);
}
// The sized form that compilers may call when the size is known. free does not need the size, so
// it is ignored.
void operator delete(void* p, std::size_t) noexcept {
  std::free(p);
}

namespace {

using mpar::textio::code;
using mpar::textio::parse_free_values;
using mpar::textio::Status;
using mpar::textio::ValueKind;
using mpar::textio::ValueTarget;
using mpar::textio::detail::decimal_to_single;

// No case expects this value, so a destination still holding it was not written. A new case must
// not expect it either.
constexpr std::int32_t integer_sentinel = -555'555'555;
constexpr std::uint32_t real_sentinel = 0x7FA5'A5A5u;  // a NaN no conversion produces

// Gives reals the same 32-bit form as integers, so one comparison serves both kinds. Comparing
// floats with == would never match a NaN and would take -0.0 for +0.0.
constexpr std::uint32_t bits(float f) {
  return std::bit_cast<std::uint32_t>(f);
}

// One destination and what it must hold afterwards (nullopt: unchanged).
// Reals are compared by their bits, so +0.0 and -0.0 and NaNs are told apart.
struct Slot {
  // Selects the type of the destination and therefore how the text is converted: "7" can fill
  // either kind, "1.5" fails for an integer.
  ValueKind kind;
  // Raw 32 bits for both kinds. An integer is stored as its two's complement pattern, so -5 is
  // held as 0xFFFFFFFB.
  std::optional<std::uint32_t> expected;
};

Slot real(float v) {
  return {ValueKind::real, bits(v)};
}
// For results where the exact pattern matters or a literal would not show it: NaNs, subnormals,
// the sign of zero and singles one step from the correctly rounded one.
Slot real_bits(std::uint32_t b) {
  return {ValueKind::real, b};
}
Slot integer(std::int32_t v) {
  return {ValueKind::integer, static_cast<std::uint32_t>(v)};
}
const Slot R{ValueKind::real, std::nullopt};     // a real left unchanged
const Slot I{ValueKind::integer, std::nullopt};  // an integer left unchanged

// Infinities have all exponent bits set and a zero fraction; the NaNs below have every fraction
// bit set as well. The negative forms differ from these in the top bit alone. Since bits are
// compared, the cases fix the NaN's fraction and sign, not merely that the result is a NaN.
constexpr std::uint32_t positive_infinity = 0x7F80'0000u;
constexpr std::uint32_t negative_infinity = 0xFF80'0000u;
constexpr std::uint32_t positive_nan = 0x7FFF'FFFFu;
constexpr std::uint32_t negative_nan = 0xFFFF'FFFFu;
// 2^-149, about 1.4013e-45.
constexpr std::uint32_t smallest_subnormal = 0x0000'0001u;
constexpr float largest_single = std::numeric_limits<float>::max();

// One call of parse_free_values. The number of slots is the number of values asked for, which may
// be more or fewer than the text holds. Each text runs both bare and with blanks appended, so its
// outcome must not depend on what follows it being the end of the text or a blank.
struct Case {
  std::string name;
  std::string text;
  std::vector<Slot> slots;
  // The result of the whole call. Slots filled before a failure keep their values, so a failing
  // status can stand beside expected values.
  Status status;
};

// Blanks and tabs around one comma belong to that separator, while a further comma marks a null
// value that leaves its destination unchanged. A slash ends the input with status ok and leaves
// the remaining destinations alone. Running out of text is end_of_file instead, even right after a
// comma: "1.5," yields one value and no null.
std::vector<Case> separator_cases() {
  // In "1,, ,2" the first comma ends the 1, the second and third each close a null, and 2 goes to
  // the fourth slot. Conversion stops once the last slot is served, so "1.5 2.5 m/s" is ok with
  // two slots, while "1.5 m/s" fails on its second.
  return {
      {"one_real", "1.5", {real(1.5f)}, Status::ok},
      {"runs_of_blanks", "  1.5   2.5", {real(1.5f), real(2.5f)}, Status::ok},
      {"tabs", "\t1.5\t\t2.5", {real(1.5f), real(2.5f)}, Status::ok},
      {"comma", "1.5,2.5", {real(1.5f), real(2.5f)}, Status::ok},
      {"comma_between_blanks", "1.5 , 2.5", {real(1.5f), real(2.5f)}, Status::ok},
      {"comma_then_tab", "1.5,\t2.5", {real(1.5f), real(2.5f)}, Status::ok},
      {"null_between_commas", "1.5,,2.5", {real(1.5f), R, real(2.5f)}, Status::ok},
      {"null_at_start", ",2.5", {R, real(2.5f)}, Status::ok},
      {"nulls_between_blanks", ", , 7", {I, I, integer(7)}, Status::ok},
      {"two_nulls_after_value", "1,, ,2", {integer(1), I, I, integer(2)}, Status::ok},
      {"slash_after_value", "1.5 /", {real(1.5f), R}, Status::ok},
      {"slash_alone", "/", {R, R}, Status::ok},
      {"slash_ends_token", "1.5/2.5", {real(1.5f), R}, Status::ok},
      {"slash_after_null", ",/ 3", {I, I, I}, Status::ok},
      {"runs_out", "1.5", {real(1.5f), R}, Status::end_of_file},
      {"blanks_only", "     ", {R}, Status::end_of_file},
      {"empty", "", {I}, Status::end_of_file},
      {"runs_out_after_comma", "1.5,", {real(1.5f), R}, Status::end_of_file},
      {"rest_never_examined", "1.5 2.5 m/s", {real(1.5f), real(2.5f)}, Status::ok},
      {"bad_second_value", "1.5 m/s", {real(1.5f), R}, Status::invalid_character},
      {"letter_glued_to_value", "1.5m", {R}, Status::invalid_character},
      {"failure_leaves_later_unchanged", "x 2", {I, I}, Status::invalid_character},
      {"blank_ends_number", "1 000", {integer(1)}, Status::ok},
      {"blank_ends_number_twice", "1 000", {integer(1), integer(0)}, Status::ok},
      {"real_comma_real", "1,5", {real(1.0f), real(5.0f)}, Status::ok},
      {"mixed_kinds", "3 2.5", {integer(3), real(2.5f)}, Status::ok},
      {"carriage_return_glued", "1.5\r", {R}, Status::invalid_character},
      {"line_feed_as_value", "1.5 \n", {real(1.5f), R}, Status::invalid_character},
      {"control_after_last_value", "7 \x01", {integer(7)}, Status::ok},
      {"high_byte_as_value", "\xB5", {R}, Status::invalid_character},
      {"quoted", "'abc'", {R}, Status::quoted_value},
      {"double_quoted_number", "\"1.5\"", {R}, Status::quoted_value},
      {"quoted_after_value", "1.5 'x'", {real(1.5f), R}, Status::quoted_value},
      {"complex", "(1.0,2.0)", {R}, Status::parenthesised_value},
      {"logical_t_real", "T", {R}, Status::invalid_character},
      {"logical_f_integer", "F", {I}, Status::invalid_character},
      {"logical_dotted_real", ".true.", {R}, Status::invalid_character},
      {"logical_dotted_integer", ".true.", {I}, Status::invalid_character},
  };
}

// A repeated text is converted anew for the kind of each destination: "2*7" gives 7 and 7.0, while
// "2*1.5" fills the real and then fails on the integer. Repeats left over when the destinations
// run out are dropped without an error.
std::vector<Case> repeat_cases() {
  // The count is read as an integer, so "1.5*2" is a bad character and an 11-digit count is out of
  // range, whereas zero, negative or absent counts have their own status. With nothing after the
  // asterisk the repeats are nulls; in "2*,7" the comma just ends them, so 7 lands in the third
  // slot. In "3*4*5" the value is "4*5", which is not an integer.
  return {
      {"repeat_exact", "2*0.5", {real(0.5f), real(0.5f)}, Status::ok},
      {"repeat_left_over", "4*0.5", {real(0.5f), real(0.5f)}, Status::ok},
      {"repeat_then_value",
       "3*1.5 2.5",
       {real(1.5f), real(1.5f), real(1.5f), real(2.5f)},
       Status::ok},
      {"repeat_by_kind", "2*7", {integer(7), real(7.0f)}, Status::ok},
      {"repeat_fails_for_kind", "2*1.5", {real(1.5f), I}, Status::invalid_character},
      {"repeat_null", "2*", {R, R}, Status::ok},
      {"repeat_null_then_blank", "2* 7", {R, R, real(7.0f)}, Status::ok},
      {"repeat_null_then_comma", "2*,7", {R, R, real(7.0f)}, Status::ok},
      {"repeat_runs_out", "2*5", {integer(5), integer(5), I}, Status::end_of_file},
      {"repeat_slash", "2*/ 9", {I, I, I}, Status::ok},
      {"repeat_signed_count", "+2*3", {integer(3), integer(3)}, Status::ok},
      {"repeat_count_zero", "0*5", {I}, Status::invalid_repeat_count},
      {"repeat_count_negative", "-2*5", {I}, Status::invalid_repeat_count},
      {"asterisk_first", "*5", {I}, Status::invalid_repeat_count},
      {"asterisk_after_value", "1 *5", {integer(1), I}, Status::invalid_repeat_count},
      {"repeat_count_letter", "x*5", {I}, Status::invalid_character},
      {"repeat_count_real", "1.5*2", {R}, Status::invalid_character},
      {"repeat_count_too_large", "12345678901*1", {I}, Status::integer_out_of_range},
      {"second_asterisk_in_value", "3*4*5", {I}, Status::invalid_character},
      {"asterisk_after_asterisk", "3**", {I}, Status::invalid_repeat_count},
      {"repeat_of_quoted", "2*'a'", {R}, Status::quoted_value},
      {"repeat_of_complex", "2*(1,2)", {R}, Status::parenthesised_value},
  };
}

// A sign may follow another sign or leading zeros but not a nonzero digit: "0-5" is -5 and "5-" is
// rejected. Once a minus is seen it stays, so "--5" is -5 too. A sign without digits reads as 0.
std::vector<Case> integer_cases() {
  // Leading zeros do not count towards the length, so 20 characters can still hold 2147483647. In
  // "12345678901x" the bad character wins over the range error. The smallest value is written as a
  // difference because 2147483648, to which a minus would apply, does not fit a 32-bit int.
  return {
      {"leading_zeros", "+0042", {integer(42)}, Status::ok},
      {"minus_zero", "-0", {integer(0)}, Status::ok},
      {"minus_alone", "-", {integer(0)}, Status::ok},
      {"plus_alone", "+", {integer(0)}, Status::ok},
      {"zero_then_sign", "0-5", {integer(-5)}, Status::ok},
      {"plus_minus", "+-5", {integer(-5)}, Status::ok},
      {"second_minus_keeps_sign", "--5", {integer(-5)}, Status::ok},
      {"largest", "2147483647", {integer(2147483647)}, Status::ok},
      {"smallest", "-2147483648", {integer(-2147483647 - 1)}, Status::ok},
      {"largest_with_zeros", "00000000002147483647", {integer(2147483647)}, Status::ok},
      {"ten_digits_below", "-1999999999", {integer(-1999999999)}, Status::ok},
      {"one_above_largest", "2147483648", {I}, Status::integer_out_of_range},
      {"one_below_smallest", "-2147483649", {I}, Status::integer_out_of_range},
      {"eleven_digits", "12345678901", {I}, Status::integer_out_of_range},
      {"bad_character_beats_length", "12345678901x", {I}, Status::invalid_character},
      {"decimal_point", "1.0", {I}, Status::invalid_character},
      {"exponent", "1e3", {I}, Status::invalid_character},
      {"trailing_sign", "5-", {I}, Status::invalid_character},
      {"infinity_as_integer", "inf", {I}, Status::invalid_character},
  };
}

// The exponent may start with e, d or q in either case, or with a bare sign: "15+2" is 1500. An
// exponent without digits counts as zero. Zero results are +0.0 even after a minus sign, which is
// why those rows expect the bits 0.
std::vector<Case> real_cases() {
  // A sign is still taken after zero exponent digits if none came before: "1e0+5" is 1e5, but
  // "1e+0-5" is rejected. "inf" and "nan" must be exactly three letters and may follow a sign or
  // leading zeros, but not a nonzero digit or a point.
  return {
      {"integer_form", "1", {real(1.0f)}, Status::ok},
      {"trailing_point", "1.", {real(1.0f)}, Status::ok},
      {"signed_trailing_zeros", "+1.000", {real(1.0f)}, Status::ok},
      {"leading_point", ".5", {real(0.5f)}, Status::ok},
      {"negative_leading_point", "-.5", {real(-0.5f)}, Status::ok},
      {"fraction_leading_zeros", "0.0501", {real(0.0501f)}, Status::ok},
      {"zeros_inside_integer", "100.25", {real(100.25f)}, Status::ok},
      {"exponent_e", "1.5e3", {real(1500.0f)}, Status::ok},
      {"exponent_e_plus", "1.5E+3", {real(1500.0f)}, Status::ok},
      {"exponent_d", "1.5d3", {real(1500.0f)}, Status::ok},
      {"exponent_q", "1.5Q3", {real(1500.0f)}, Status::ok},
      {"exponent_sign_only", "1.5+3", {real(1500.0f)}, Status::ok},
      {"exponent_sign_after_integer", "15+2", {real(1500.0f)}, Status::ok},
      {"exponent_leading_zeros", "1.5e003", {real(1500.0f)}, Status::ok},
      {"negative_sign_only", "1.5-3", {real(0.0015f)}, Status::ok},
      {"negative_exponent", "1.5e-3", {real(0.0015f)}, Status::ok},
      {"letter_without_digits", "1.5e", {real(1.5f)}, Status::ok},
      {"sign_without_digits", "1.5e+", {real(1.5f)}, Status::ok},
      {"exponent_point_first", "1.e2", {real(100.0f)}, Status::ok},
      {"exponent_zero_then_sign", "1e0+5", {real(1e5f)}, Status::ok},
      {"exponent_sign_zero_then_sign", "1e+0-5", {R}, Status::invalid_character},
      {"exponent_many_leading_zeros", "1e" + std::string(30, '0') + "5", {real(1e5f)}, Status::ok},
      {"sign_after_zeros", "00-5", {real(-5.0f)}, Status::ok},
      {"exponent_alone", "E5", {real_bits(0)}, Status::ok},
      {"negative_zero", "-0.0", {real_bits(0)}, Status::ok},
      {"point_alone", ".", {real_bits(0)}, Status::ok},
      {"minus_alone", "-", {real_bits(0)}, Status::ok},
      {"zero_fraction", "0.000", {real_bits(0)}, Status::ok},
      {"two_exponent_signs", "1.5e+-3", {R}, Status::invalid_character},
      {"two_points", "1.5.2", {R}, Status::invalid_character},
      {"suffix_letter", "1.5f", {R}, Status::invalid_character},
      {"fractional_exponent", "1.5e3.0", {R}, Status::invalid_character},
      {"infinity", "inf", {real_bits(positive_infinity)}, Status::ok},
      {"negative_infinity", "-Inf", {real_bits(negative_infinity)}, Status::ok},
      {"nan", "nan", {real_bits(positive_nan)}, Status::ok},
      {"negative_nan", "-NaN", {real_bits(negative_nan)}, Status::ok},
      {"nan_after_zero", "+0NaN", {real_bits(positive_nan)}, Status::ok},
      {"infinity_spelled_out", "infinity", {R}, Status::invalid_character},
      {"infinity_cut_short", "-in", {R}, Status::invalid_character},
      {"infinity_after_digit", "1inf", {R}, Status::invalid_character},
      {"nan_after_point", ".nan", {R}, Status::invalid_character},
  };
}

// The ends of the range, rounding and the 10 significant digits.
std::vector<Case> limit_cases() {
  // The upper limit is the midpoint between the largest single and 2^128, about 3.4028235678e38,
  // hence ...567 passes and ...568 does not. Exponents beyond 4968 are rejected even for zero and
  // before a later bad character is noticed. 16777217 lies midway between 16777216 and 16777218
  // and goes to the even one. "1.0000000597" is cut to 1.000000059, below the midpoint
  // 1.0000000596, and so gives 1.0.
  return {
      {"near_largest", "3.4e38", {real(3.4e38f)}, Status::ok},
      {"largest_below_limit", "3.402823567e38", {real(largest_single)}, Status::ok},
      {"negative_largest", "-3.402823567e38", {real(-largest_single)}, Status::ok},
      {"above_limit", "3.402823568e38", {R}, Status::real_out_of_range},
      {"too_large", "3.5e38", {R}, Status::real_out_of_range},
      {"ten_to_39", "1.0e39", {R}, Status::real_out_of_range},
      {"exponent_too_large", "1e4969", {R}, Status::real_out_of_range},
      {"zero_exponent_too_large", "0e4969", {R}, Status::real_out_of_range},
      {"exponent_limit_before_bad_character", "1e49690x", {R}, Status::real_out_of_range},
      {"exponent_at_limit_then_bad_character", "1e4968x", {R}, Status::invalid_character},
      {"zero_at_exponent_limit", "0e-4968", {real_bits(0)}, Status::ok},
      {"tiny_at_exponent_limit", "1e-4968", {R}, Status::real_out_of_range},
      {"smallest_subnormal", "1.5e-45", {real_bits(smallest_subnormal)}, Status::ok},
      {"negative_smallest_subnormal", "-1.5e-45", {real_bits(0x8000'0001u)}, Status::ok},
      {"just_above_lower_limit", "1.40129846e-45", {real_bits(smallest_subnormal)}, Status::ok},
      {"just_below_lower_limit", "1.401298459e-45", {R}, Status::real_out_of_range},
      {"ten_to_minus_45", "1.0e-45", {R}, Status::real_out_of_range},
      {"ten_to_minus_46", "1.0e-46", {R}, Status::real_out_of_range},
      {"subnormal", "1e-40", {real(1e-40f)}, Status::ok},
      {"smallest_normal", "1.175494351e-38", {real(std::numeric_limits<float>::min())}, Status::ok},
      {"tie_to_even_down", "16777217", {real(16777216.0f)}, Status::ok},
      {"tie_to_even_up", "16777219", {real(16777220.0f)}, Status::ok},
      {"truncated_below_midpoint", "1.0000000597", {real(1.0f)}, Status::ok},
      {"ten_digits_above_midpoint", "1.000000060", {real_bits(0x3F80'0001u)}, Status::ok},
      {"truncated_onto_tie", "16777217.000001", {real(16777216.0f)}, Status::ok},
  };
}

// Texts where the conversion differs from correct rounding, as the check
// against strtof found them; the comment gives the correctly rounded single.
std::vector<Case> known_difference_cases() {
  // These rows pin the current results, so a correctly rounding conversion would fail them.
  // "99125965627659d-8" is 991259.65627659, just above the midpoint 991259.65625, but its first
  // ten digits give 991259.6562, just below, so the lower neighbour results. "15295723.5" is a tie
  // whose even neighbour is 15295724; the conversion gives 15295723.
  return {
      // The digits after the tenth are dropped before rounding.
      {"truncation_small", "-0.0012065446866e-5", {real_bits(0xB24F'4865u)}, Status::ok},  // ..66
      {"truncation_long_integer",
       "99125965627659d-8",
       {real_bits(0x4972'01BAu)},
       Status::ok},                                                                          // ..BB
      {"truncation_negative", "-1.39321825180E-27", {real_bits(0x92DC'C3A5u)}, Status::ok},  // ..A6
      {"truncation_large", "98119807436.3806Q8", {real_bits(0x5F08'2B28u)}, Status::ok},     // ..29
      // Rejected at the ends of the range: zero, the smallest subnormal, infinity.
      {"limit_to_zero", "6985719.996434D-0053", {R}, Status::real_out_of_range},
      {"limit_below_subnormal", ".9562854e-47", {R}, Status::real_out_of_range},
      {"limit_smallest_subnormal", ".000008256-40", {R}, Status::real_out_of_range},
      {"limit_to_infinity", "+23.15448811E+38", {R}, Status::real_out_of_range},
      {"limit_sign_only_exponent", "7+38", {R}, Status::real_out_of_range},
      // Exact midpoints that the double scaling moves off the tie.
      {"double_rounding_tie_eighth", "3803357.125", {real_bits(0x4A68'2375u)}, Status::ok},  // ..74
      {"double_rounding_tie_half", "15295723.5", {real_bits(0x4B69'64EBu)}, Status::ok},     // ..EC
      {"double_rounding_tie_negative",
       "-316653.3125Q1",
       {real_bits(0xCA41'4515u)},
       Status::ok},  // ..14
      // Within about 2^-30 units in the last place of a midpoint.
      {"double_rounding_near_tie_small",
       "4.908921397e-30",
       {real_bits(0x0EC7'2128u)},
       Status::ok},  // ..27
      {"double_rounding_near_tie_large",
       "1.238512697e+22",
       {real_bits(0x6427'D98Au)},
       Status::ok},  // ..8B
      {"double_rounding_near_tie",
       "7.722921469e-10",
       {real_bits(0x3054'493Au)},
       Status::ok},  // ..3B
  };
}

// Tokens longer than 255 characters are converted like any other.
std::vector<Case> long_token_cases() {
  // Long enough that each token built from it passes 255 characters on its own.
  const std::string zeros(300, '0');
  // Digits and exponent have to be combined before the range is judged: 1 followed by 300 zeros
  // times 10^-300 is 1, and 0.15 x 10^-300 times 10^301 is 1.5. The run of nines is cut to
  // 2.999999999, whose nearest single is 3.
  return {
      {"long_integer_digits", "1" + zeros + "e-300", {real(1.0f)}, Status::ok},
      {"long_fraction_zeros", "0." + zeros + "15e301", {real(1.5f)}, Status::ok},
      {"long_truncated_digits", "2." + std::string(300, '9'), {real(3.0f)}, Status::ok},
      {"long_too_large", "1" + zeros, {R}, Status::real_out_of_range},
      {"long_integer", zeros + "42", {integer(42)}, Status::ok},
      {"long_integer_too_large", std::string(400, '9'), {I}, Status::integer_out_of_range},
      {"long_bad_tail", zeros + "x", {R}, Status::invalid_character},
  };
}

std::vector<Case> all_cases() {
  std::vector<Case> all;
  // A new group of cases runs only if it is added to this list.
  for (auto part : {separator_cases(), repeat_cases(), integer_cases(), real_cases(), limit_cases(),
                    known_difference_cases(), long_token_cases()}) {
    all.insert(all.end(), part.begin(), part.end());
  }
  return all;
}

// Takes the raw bits as stored in a slot or read back from a destination, and uses the slot's kind
// to decide how to show them.
std::string describe(const Slot& slot, std::uint32_t held) {
  std::ostringstream out;
  if (slot.kind == ValueKind::integer) {
    out << static_cast<std::int32_t>(held);
  } else {
    // The bits are needed because a stream prints six significant digits by default: 15295723 and
    // 15295724 would both appear as 1.52957e+07.
    out << std::bit_cast<float>(held) << " (bits 0x" << std::hex << held << ')';
  }
  return out.str();
}

// Runs one case on the given text and checks status and destinations.
void check_case(const Case& c, const std::string& text) {
  // Both vectors get an element for each slot, though a slot uses just one of them; this keeps the
  // index the same everywhere. They are sized here and not resized later, since the targets refer
  // to their elements.
  std::vector<std::int32_t> integers(c.slots.size(), integer_sentinel);
  std::vector<float> reals(c.slots.size(), std::bit_cast<float>(real_sentinel));
  std::vector<ValueTarget> targets;
  for (std::size_t i = 0; i < c.slots.size(); ++i) {
    targets.push_back(c.slots[i].kind == ValueKind::integer ? ValueTarget::of(integers[i])
                                                            : ValueTarget::of(reals[i]));
  }
  // An expectation rather than an assertion, so the destinations are still checked when the status
  // is wrong.
  EXPECT_EQ(code(parse_free_values(text, targets)), code(c.status));
  for (std::size_t i = 0; i < c.slots.size(); ++i) {
    const Slot& slot = c.slots[i];
    const bool is_integer = slot.kind == ValueKind::integer;
    const std::uint32_t held =
        is_integer ? static_cast<std::uint32_t>(integers[i]) : bits(reals[i]);
    // The sentinel in the same 32-bit form as the held value, so an unchanged NaN sentinel
    // compares equal to itself.
    const std::uint32_t sentinel =
        is_integer ? static_cast<std::uint32_t>(integer_sentinel) : real_sentinel;
    if (!slot.expected) {
      // Destinations are numbered from 1 in messages.
      EXPECT_EQ(held, sentinel) << "destination " << i + 1 << " should be unchanged but holds "
                                << describe(slot, held);
    } else {
      EXPECT_EQ(held, *slot.expected)
          << "destination " << i + 1 << " holds " << describe(slot, held) << ", expected "
          << describe(slot, *slot.expected);
    }
  }
}

// Every case as written (the value may end at the very end of the text) and
// padded with blanks to a full 512-character record, as the reader passes it.
TEST(free_form_values, table) {
  for (const Case& c : all_cases()) {
    // Lasts for the whole iteration, so a failure in either run names its case.
    SCOPED_TRACE(c.name);
    check_case(c, c.text);
    std::string padded = c.text;
    // Without this test, resize would cut off the end of a text longer than a record.
    if (padded.size() < 512) padded.resize(512, ' ');
    // Set after the first run, so only failures of the padded run carry this note as well as the
    // name.
    SCOPED_TRACE("padded to 512");
    check_case(c, padded);
  }
}

// Input for the conversion step alone, with the text already split up. The number meant is
// 0.digits x 10^exponent, so "15" with exponent 1 is 1.5 and "15" with exponent -44 is 1.5e-45.
struct DecimalCase {
  const char* name;
  bool negative;
  std::string_view digits;
  std::int64_t exponent;
  Status status;
  // Checked only when the status is ok; the 0.0f in the failing rows is a filler.
  float value;
};

TEST(free_form_values, decimal_to_single) {
  // With exponent 40 even the digit 1 means 1e39, above the largest single. At 39 the digits
  // decide: 34028235 fits and 9 does not. At -45 the digit 9 means 9e-46, below the lower limit.
  const DecimalCase cases[] = {
      {"one", false, "1", 1, Status::ok, 1.0f},
      {"negative", true, "15", 1, Status::ok, -1.5f},
      {"trailing_zeros", false, "1500", 1, Status::ok, 1.5f},
      {"exponent_above_39", false, "1", 40, Status::real_out_of_range, 0.0f},
      {"exponent_39_too_large", false, "9", 39, Status::real_out_of_range, 0.0f},
      {"exponent_below_minus_45", false, "9999999999", -46, Status::real_out_of_range, 0.0f},
      {"exponent_minus_45_too_small", false, "9", -45, Status::real_out_of_range, 0.0f},
      {"largest", false, "34028235", 39, Status::ok, std::numeric_limits<float>::max()},
      {"smallest", false, "15", -44, Status::ok, std::numeric_limits<float>::denorm_min()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto result = decimal_to_single(c.negative, c.digits, c.exponent);
    EXPECT_EQ(code(result.status), code(c.status));
    if (c.status == Status::ok) {
      EXPECT_EQ(bits(result.value), bits(c.value));
    }
  }
}

// Long tokens, repeats and failures alike: nothing on the way allocates.
TEST(free_form_values, allocates_nothing) {
  // The repeat fills a, b and c; the blank between the commas is a null for d; the zeros and 7 go
  // to i and -inf to e. The second repeat overflows at f, so the final x is never reached.
  const std::string text =
      "3*1.5e3, ," + std::string(300, '0') + "7 -inf 2*" + std::string(300, '9') + " x";
  float a = 0, b = 0, c = 0, d = 0, e = 0, f = 0;
  std::int32_t i = 0;
  const ValueTarget targets[] = {ValueTarget::of(a), ValueTarget::of(b), ValueTarget::of(c),
                                 ValueTarget::of(d), ValueTarget::of(i), ValueTarget::of(e),
                                 ValueTarget::of(f)};
  // Taken after the text and the targets are built, because constructing the strings allocates.
  const std::size_t before = allocation_count;
  const Status status = parse_free_values(text, targets);
  // Compared directly after the call, before later checks could allocate for their own messages.
  EXPECT_EQ(allocation_count, before);
  EXPECT_EQ(code(status), code(Status::real_out_of_range));
  // Shows that the long integer was converted before the failure and kept its value after it.
  EXPECT_EQ(i, 7);
}

}  // namespace
