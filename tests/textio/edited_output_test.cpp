/*
 * Checks the field editors against literal expected text, column by column. A table row pairs a
 * descriptor such as "F10.2" with a value; the descriptor is parsed, a fresh field of its width is
 * edited in place, and the whole field is compared, blanks included. Two further tables call the
 * steps beneath the real editors directly, the one that produces digits and the one that places
 * them, which helps to tell a wrong digit from a wrong column. Cases share no state, so rows can
 * be added or reordered freely.
 */
#include "textio/edited_output.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

namespace mpar::textio {
namespace {

using detail::DecimalDigits;
using detail::lay_out_fixed;
using detail::real_to_decimal;
using detail::RealForm;

// A data edit descriptor as written in a format, e.g. "F10.2".
struct Descriptor {
  char kind = 'I';
  int width = 0;
  // Stays 0 for a descriptor without a point, such as "I4".
  int digits = 0;
};

// Needs a non-empty text, since the first character is read unchecked. "F10.2" gives kind 'F',
// width 10 and digits 2; anything after the last number is ignored.
Descriptor parse_descriptor(std::string_view text) {
  Descriptor d;
  d.kind = text[0];
  std::size_t i = 1;
  // Advances the shared index `i`, so the second call continues after the point. With no digit at
  // `i` it returns 0.
  auto number = [&]() {
    int n = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') n = n * 10 + (text[i++] - '0');
    return n;
  };
  d.width = number();
  if (i < text.size() && text[i] == '.') {
    ++i;
    d.digits = number();
  }
  return d;
}

// A value for a field: an integer under Iw, a real under Fw.d and Ew.d.
struct Value {
  // Read only by `describe`. The letter of the descriptor decides which member is edited, so a row
  // must pair Iw with `integer()` and the others with `real()`, or the editor receives the zero of
  // the unused member.
  bool is_integer = false;
  std::int32_t integer = 0;
  float real = 0.0F;
};

// The field as the editor leaves it. It starts as '?' everywhere, so a column
// the editor forgot to write shows.
std::string edit_field(std::string_view descriptor, const Value& value) {
  const Descriptor d = parse_descriptor(descriptor);
  std::string field(static_cast<std::size_t>(d.width), '?');
  // A view of the string's own buffer: the editor writes straight into `field`, which must not be
  // resized while the view is in use.
  const std::span<char> columns(field.data(), field.size());
  switch (d.kind) {
    case 'I':
      edit_integer_field(columns, value.integer);
      break;
    case 'F':
      edit_fixed_field(columns, d.digits, value.real);
      break;
    case 'E':
      edit_exponent_field(columns, d.digits, value.real);
      break;
    // The field is returned still full of '?', so the comparison in the caller fails as well.
    default:
      ADD_FAILURE() << "unknown descriptor " << descriptor;
  }
  return field;
}

// Expected fields: blanks then text, text then blanks, or asterisks.
std::string right(int blanks, std::string_view text) {
  return std::string(static_cast<std::size_t>(blanks), ' ') + std::string(text);
}
// For infinities and NaNs, which start in the first column instead of ending in the last.
std::string left(std::string_view text, int blanks) {
  return std::string(text) + std::string(static_cast<std::size_t>(blanks), ' ');
}
std::string stars(int width) {
  return std::string(static_cast<std::size_t>(width), '*');
}

// The bits matter for NaNs, whose sign decides between "NaN" and "-NaN" but may not show in the
// printed number.
std::string describe(const Value& v) {
  char text[48];
  if (v.is_integer) {
    std::snprintf(text, sizeof text, "%d", v.integer);
  } else {
    std::snprintf(text, sizeof text, "%.9g (bits %08x)", static_cast<double>(v.real),
                  std::bit_cast<std::uint32_t>(v.real));
  }
  return text;
}

Value real(float v) {
  return {false, 0, v};
}
Value integer(std::int32_t v) {
  return {true, v, 0.0F};
}

constexpr float inf = std::numeric_limits<float>::infinity();
// The sign of `quiet_NaN()` is not something to rely on, so `copysign` sets it explicitly for each
// constant.
const float nan_clear = std::copysign(std::numeric_limits<float>::quiet_NaN(), 1.0F);
const float nan_set = std::copysign(std::numeric_limits<float>::quiet_NaN(), -1.0F);

struct FieldCase {
  // Does not own its text; the rows use string literals, which outlive the table.
  std::string_view descriptor;
  Value value;
  std::string expected;
};

// The trace names the row, and `EXPECT_EQ` lets the loop go on, so one run lists every row that
// differs.
void expect_fields(const std::vector<FieldCase>& cases) {
  for (const FieldCase& c : cases) {
    SCOPED_TRACE(std::string(c.descriptor) + " of " + describe(c.value));
    EXPECT_EQ(edit_field(c.descriptor, c.value), c.expected);
  }
}

TEST(edited_output, fields_of_the_system_descriptors) {
  // Exact ties go to the even digit (0.25 to 0.2, 0.75 to 0.8), yet 42.25 gives 42.3. Other rows
  // only look like ties: 0.05F is stored slightly above 0.05 and shows 0.1, while 0.00005F is
  // stored slightly below and shows 0.0000. A negative value that rounds to zero loses its minus,
  // as -0.004 does under F10.2.
  expect_fields({
      {"F10.1", real(0.0F), right(7, "0.0")},
      {"F10.1", real(3600.0F), right(4, "3600.0")},
      {"F10.1", real(0.25F), right(7, "0.2")},
      {"F10.1", real(0.75F), right(7, "0.8")},
      {"F10.1", real(1.25F), right(7, "1.2")},
      {"F10.1", real(42.25F), right(6, "42.3")},
      {"F10.1", real(0.05F), right(7, "0.1")},
      {"F10.1", real(-0.04F), right(7, "0.0")},
      {"F10.1", real(99999999.0F), stars(10)},
      {"F10.2", real(1.5F), right(6, "1.50")},
      {"F10.2", real(-1.0F), right(5, "-1.00")},
      {"F10.2", real(-0.0F), right(6, "0.00")},
      {"F10.2", real(0.125F), right(6, "0.12")},
      {"F10.2", real(0.375F), right(6, "0.38")},
      {"F10.2", real(2.675F), right(6, "2.67")},
      {"F10.2", real(-0.004F), right(6, "0.00")},
      {"F10.2", real(-0.006F), right(5, "-0.01")},
      {"F10.2", real(9.999F), right(5, "10.00")},
      {"F10.2", real(1234567.0F), right(0, "1234567.00")},
      {"F10.2", real(-123456.7F), right(0, "-123456.70")},
      {"F10.2", real(10000000.0F), stars(10)},
      {"F10.2", real(-1234567.0F), stars(10)},
      {"F10.2", real(inf), left("Inf", 7)},
      {"F10.2", real(-inf), left("-Inf", 6)},
      {"F10.2", real(nan_clear), left("NaN", 7)},
      {"F10.3", real(0.45F), right(5, "0.450")},
      {"F10.3", real(-0.45F), right(4, "-0.450")},
      {"F10.3", real(0.0625F), right(5, "0.062")},
      {"F10.3", real(0.1875F), right(5, "0.188")},
      {"F10.3", real(0.0005F), right(5, "0.001")},
      {"F10.3", real(123456.7F), right(0, "123456.703")},
      {"F10.4", real(0.03125F), right(4, "0.0312")},
      {"F10.4", real(0.09375F), right(4, "0.0938")},
      {"F10.4", real(0.00005F), right(4, "0.0000")},
      {"F10.4", real(12345.6789F), right(0, "12345.6787")},
      {"F8.3", real(0.0F), right(3, "0.000")},
      {"F8.3", real(1.234F), right(3, "1.234")},
      {"F8.3", real(1.2345F), right(3, "1.235")},
      {"F8.3", real(9999.999F), right(0, "9999.999")},
      {"F8.3", real(-999.999F), right(0, "-999.999")},
      {"F8.3", real(10000.0F), stars(8)},
      {"F8.3", real(-1000.0F), stars(8)},
      {"E10.3", real(0.0F), right(1, "0.000E+00")},
      {"E10.3", real(-0.0F), right(1, "0.000E+00")},
      {"E10.3", real(1.0F), right(1, "0.100E+01")},
      {"E10.3", real(-1.0F), right(0, "-0.100E+01")},
      {"E10.3", real(0.001F), right(1, "0.100E-02")},
      {"E10.3", real(1234.5F), right(1, "0.123E+04")},
      {"E10.3", real(9.9996F), right(1, "0.100E+02")},
      {"E10.3", real(1.125F), right(1, "0.112E+01")},
      {"E10.3", real(1.375F), right(1, "0.138E+01")},
      {"E10.3", real(std::numeric_limits<float>::max()), right(1, "0.340E+39")},
      {"E10.3", real(std::numeric_limits<float>::denorm_min()), right(1, "0.140E-44")},
      {"E10.3", real(-2.5e-7F), right(0, "-0.250E-06")},
      {"E10.3", real(inf), left("Inf", 7)},
      {"E10.3", real(nan_set), left("-NaN", 6)},
      {"I4", integer(0), right(3, "0")},
      {"I4", integer(-999), right(0, "-999")},
      {"I4", integer(-1000), stars(4)},
      {"I4", integer(10000), stars(4)},
      {"I7", integer(2), right(6, "2")},
      {"I7", integer(1234567), right(0, "1234567")},
      {"I7", integer(-123456), right(0, "-123456")},
      {"I7", integer(-1234567), stars(7)},
      {"I10", integer(0), right(9, "0")},
      {"I10", integer(2147483647), right(0, "2147483647")},
      {"I10", integer(-999999999), right(0, "-999999999")},
      {"I10", integer(std::numeric_limits<std::int32_t>::min()), stars(10)},
  });
}

// Widths and digit counts that the parameter file does not use: where the
// leading 0 goes, how narrow a field may get, and the digits past the ninth.
TEST(edited_output, fields_at_the_edges_of_their_width) {
  // The leading 0 is the first thing given up: 0.5 under F4.3 needs four columns for the point and
  // three decimals, and a fifth would hold the 0. An exponent field reserves its last four
  // columns, so E9.3 leaves five, and for -1.0 the minus takes the place of the 0. Asterisks
  // appear when even the form without the 0 is too wide.
  expect_fields({
      {"F4.3", real(0.5F), right(0, ".500")},
      {"F5.3", real(-0.5F), right(0, "-.500")},
      {"F6.3", real(-0.5F), right(0, "-0.500")},
      {"F4.3", real(0.0F), right(0, ".000")},
      {"F3.3", real(0.0F), stars(3)},
      {"E9.3", real(0.0F), right(0, "0.000E+00")},
      {"E8.3", real(0.0F), right(0, ".000E+00")},
      {"E7.3", real(0.0F), stars(7)},
      {"E9.3", real(1.0F), right(0, "0.100E+01")},
      {"E8.3", real(1.0F), right(0, ".100E+01")},
      {"E9.3", real(-1.0F), right(0, "-.100E+01")},
      {"E8.3", real(-1.0F), stars(8)},
      {"E4.3", real(1.0F), stars(4)},
      {"E3.1", real(1.0F), stars(3)},
      {"F3.1", real(inf), left("Inf", 0)},
      {"F3.1", real(-inf), stars(3)},
      {"F2.0", real(nan_clear), stars(2)},
      {"F20.1", real(1099511627776.0F), right(5, "1099511630000.0")},
      {"F16.12", real(0.001F), right(2, "0.001000000050")},
      {"F5.0", real(2.5F), right(3, "2.")},
      {"F5.0", real(3.5F), right(3, "4.")},
      {"F5.0", real(0.4F), right(3, "0.")},
      {"E12.0", real(0.5F), right(6, "0.E+00")},
      {"F10.3", real(std::numeric_limits<float>::denorm_min()), right(5, "0.000")},
      {"E10.3", real(std::numeric_limits<float>::min()), right(1, "0.118E-37")},
      {"I1", integer(-1), stars(1)},
      {"I1", integer(9), right(0, "9")},
  });
}

TEST(edited_output, real_to_decimal_gives_the_digits_of_the_stored_value) {
  struct Case {
    float value;
    RealForm form;
    // Decimals after the point in fixed form, but significant digits in exponent form.
    int d;
    std::string_view digits;
    // The point stands before the first digit, scaled by this power of ten: "123456703" with 6 is
    // 123456.703, and "250" with -6 is 0.250E-06.
    int exponent;
  };
  // The digits describe the magnitude, so the sign of a negative input leaves no trace here. For
  // 0.06 at one decimal no digit is kept at first: 0.6 + 0.5 passes 1, which moves the exponent
  // from -1 to 0 and yields the single digit 1. For 0.04 the sum 0.9 stays below 1 and no digit
  // results.
  constexpr Case cases[] = {
      {123456.7F, RealForm::fixed, 3, "123456703", 6},
      {0.25F, RealForm::fixed, 1, "2", 0},     // a tie: the even digit stays
      {1.25F, RealForm::fixed, 1, "12", 1},    // a tie too
      {42.25F, RealForm::fixed, 1, "423", 2},  // halfway, but its test digits show no tie
      {0.375F, RealForm::fixed, 2, "38", 0},
      {-0.04F, RealForm::fixed, 1, "", -1},  // rounds to nothing at one decimal
      {-0.06F, RealForm::fixed, 1, "1", 0},  // rounds up into the first decimal
      {9.9996F, RealForm::exponent, 3, "100", 2},
      {-2.5e-7F, RealForm::exponent, 3, "250", -6},
      {1e-30F, RealForm::fixed, 4, "", -29},
      {16777216.0F, RealForm::fixed, 4, "167772160", 8},  // nine digits at most
      {std::numeric_limits<float>::max(), RealForm::exponent, 3, "340", 39},
      {std::numeric_limits<float>::denorm_min(), RealForm::exponent, 3, "140", -44},
      {std::numeric_limits<float>::denorm_min(), RealForm::exponent, 12, "140129846", -44},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(describe(real(c.value)) + " d=" + std::to_string(c.d));
    const DecimalDigits result = real_to_decimal(c.value, c.form, c.d);
    EXPECT_EQ(result.digits(), c.digits);
    EXPECT_EQ(result.exponent, c.exponent);
  }
}

TEST(edited_output, lay_out_fixed_places_sign_zeros_and_point) {
  struct Case {
    std::string_view name;
    // `p` is the number of digits before the point; when negative, -p zeros follow the point
    // before the first digit, as far as `d` decimals reach.
    int width, d, p;
    std::string_view digits;
    bool negative;
    // Can double as the overflow mark because a field that fits has at least the point in it.
    std::string_view expected;  // empty: does not fit
  };
  // With p = -2 and d = 4, "57" becomes .0057 in five columns; a sixth takes the 0 and the rest
  // are blanks. The minus needs a digit place within the decimals: at d = 2 it is dropped for p =
  // -3 and kept for p = -1. In "sign makes it overflow" the count is 1 + 3 + 1 + 2 = 7 columns
  // against 6.
  constexpr Case cases[] = {
      {"digits before the point", 8, 2, 3, "12345", false, "  123.45"},
      {"sign before the digits", 8, 2, 3, "12345", true, " -123.45"},
      {"exactly full", 6, 2, 3, "12345", false, "123.45"},
      {"one column short", 5, 2, 3, "12345", false, ""},
      {"sign makes it overflow", 6, 2, 3, "12345", true, ""},
      {"zeros after the point", 8, 4, -2, "57", false, "  0.0057"},
      {"no column for the 0", 5, 4, -2, "57", false, ".0057"},
      {"value below the last decimal", 8, 2, -3, "", true, "    0.00"},
      {"value at the last decimal keeps its sign", 8, 2, -1, "5", true, "   -0.05"},
      {"missing digits show as 0", 8, 3, 2, "12", false, "  12.000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string field(static_cast<std::size_t>(c.width), '?');
    const bool fits = lay_out_fixed({field.data(), field.size()}, c.d, c.p, c.digits, c.negative);
    EXPECT_EQ(fits, !c.expected.empty());
    // Filling with asterisks is left to the caller, so a refused layout must not have touched a
    // single column.
    EXPECT_EQ(field, fits ? std::string(c.expected) : std::string(field.size(), '?'))
        << "an overflow leaves the field as it was";
  }
}

}  // namespace
}  // namespace mpar::textio
