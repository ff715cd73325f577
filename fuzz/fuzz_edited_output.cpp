// Edited output of arbitrary 32-bit patterns under every data descriptor of
// the parameter file's layout: the first four bytes are the pattern, taken as
// an integer under Iw and as a single-precision real under Fw.d and Ew.d.
//
// Checked for each descriptor: the field is exactly w columns; a number is
// right-aligned with its point in its fixed column, infinity and NaN stand
// left-aligned, an overflow is w asterisks; the text is within half a unit of
// its last digit of the value; and it reads back, as the reader reads it, to
// a value that edits to the same text. Only a field of asterisks and the
// smallest subnormal under E10.3 are refused on reading.
#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "params/layout.hpp"
#include "textio/edit_format.hpp"
#include "textio/edited_output.hpp"
#include "textio/free_form.hpp"

namespace {

namespace code = mpar::textio::edit_code;
using mpar::textio::Status;

void check(bool condition) {
  if (!condition) std::abort();
}

struct Descriptor {
  std::uint8_t kind;  // code::integer, code::fixed or code::exponent
  int width;
  int decimals;
  bool operator==(const Descriptor&) const = default;
};

// The distinct data descriptors of every format of the layout table.
std::vector<Descriptor> layout_descriptors() {
  std::vector<Descriptor> found;
  for (const auto& record : mpar::params::layout) {
    const auto bytes = record.format.bytes();
    for (std::size_t i = 0; i < bytes.size();) {
      const std::uint8_t c = bytes[i];
      if (c == code::integer || c == code::fixed || c == code::exponent) {
        const Descriptor d{c, bytes[i + 1], c == code::integer ? 0 : bytes[i + 2]};
        if (std::find(found.begin(), found.end(), d) == found.end()) found.push_back(d);
      }
      i += c == code::format_start || c == code::format_end ? 1
           : c == code::text || c == code::integer          ? 2
                                                            : 3;
    }
  }
  return found;
}

const std::vector<Descriptor>& descriptors() {
  static const std::vector<Descriptor> d = layout_descriptors();
  return d;
}

std::string edit(const Descriptor& d, std::uint32_t bits) {
  // A buffer of exactly w bytes: a write past the field is caught.
  std::vector<char> field(static_cast<std::size_t>(d.width), '\x01');
  const float real = std::bit_cast<float>(bits);
  if (d.kind == code::integer) {
    mpar::textio::edit_integer_field(field, static_cast<std::int32_t>(bits));
  } else if (d.kind == code::fixed) {
    mpar::textio::edit_fixed_field(field, d.decimals, real);
  } else {
    mpar::textio::edit_exponent_field(field, d.decimals, real);
  }
  return {field.begin(), field.end()};
}

bool all_of(std::string_view text, char c) {
  return text.find_first_not_of(c) == std::string_view::npos;
}
bool is_digits(std::string_view text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

// The text of a right-aligned field: blanks, then one token that ends in
// the last column.
std::string_view right_aligned_token(std::string_view field) {
  const std::size_t start = field.find_first_not_of(' ');
  check(start != std::string_view::npos);
  const std::string_view token = field.substr(start);
  check(token.find(' ') == std::string_view::npos);
  return token;
}

void check_integer(std::string_view field, std::int32_t value) {
  std::array<char, 12> digits{};
  const auto end = std::to_chars(digits.data(), digits.data() + digits.size(), value).ptr;
  const std::string_view text(digits.data(), static_cast<std::size_t>(end - digits.data()));
  if (text.size() > field.size()) {
    check(all_of(field, '*'));
    std::int32_t back = 0;
    check(mpar::textio::convert_integer_field(field, back) != Status::ok);
    return;
  }
  check(right_aligned_token(field) == text);
  std::int32_t back = 0;
  check(mpar::textio::convert_integer_field(text, back) == Status::ok && back == value);
}

// Infinity and NaN: "Inf", "-Inf", "NaN", "-NaN" from the first column.
void check_special(std::string_view field, float value) {
  const std::string text =
      std::string(std::signbit(value) ? "-" : "") + (std::isnan(value) ? "NaN" : "Inf");
  check(field.substr(0, text.size()) == text && all_of(field.substr(text.size()), ' '));
}

// A number's token: the point d columns (Fw.d) or d + 4 columns (Ew.d) from
// the end, digits around it, for Ew.d an exponent part E, sign, two digits.
void check_number_shape(const Descriptor& d, std::string_view field, std::string_view token) {
  const std::size_t exponent_part = d.kind == code::exponent ? 4 : 0;
  const std::size_t point = field.size() - exponent_part - static_cast<std::size_t>(d.decimals) - 1;
  check(field[point] == '.');
  std::string_view before = field.substr(0, point);
  before.remove_prefix(field.size() - token.size());
  if (before.starts_with('-')) before.remove_prefix(1);
  check(before.empty() || is_digits(before));
  check(is_digits(field.substr(point + 1, static_cast<std::size_t>(d.decimals))));
  if (d.kind == code::exponent) {
    const std::string_view e = field.substr(field.size() - 4);
    check(e[0] == 'E' && (e[1] == '+' || e[1] == '-') && is_digits(e.substr(2)));
    check(before.empty() || before == "0");
  }
  // A value that shows as zero carries no sign.
  if (token.starts_with('-')) {
    const std::string_view shown = token.substr(0, token.size() - exponent_part);
    check(shown.find_first_of("123456789") != std::string_view::npos);
  }
}

// The text is the value rounded to the digits shown: within half a unit of
// the last digit, where a real never shows more than nine significant ones.
void check_closeness(const Descriptor& d, std::string_view token, float value) {
  const std::string text(token);
  const double shown = std::strtod(text.c_str(), nullptr);
  const double exact = value;
  double unit = std::pow(10.0, -d.decimals);
  if (d.kind == code::exponent) unit *= std::pow(10.0, std::atoi(text.c_str() + text.size() - 3));
  unit = std::max(unit, std::fabs(exact) * 1e-8);
  check(std::fabs(shown - exact) <= 0.5 * unit * (1 + 1e-6) + std::fabs(exact) * 1e-12);
}

// Whether a value fits an Fw.d field is plain from its magnitude, except
// within rounding of the limit.
void check_overflow(const Descriptor& d, bool overflowed, float value) {
  if (d.kind != code::fixed) {
    check(!overflowed);  // an Ew.d field of the layout holds every single value
    return;
  }
  const double magnitude = std::fabs(static_cast<double>(value));
  const double limit =
      std::pow(10.0, d.width - d.decimals - 1);  // no room for the digits left of the point
  if (magnitude >= limit) check(overflowed);
  if (magnitude < limit / 10 - std::pow(10.0, -d.decimals))
    check(!overflowed);  // fits even with a sign
}

bool is_refused_subnormal(const Descriptor& d, std::string_view token) {
  return d.kind == code::exponent && d.width == 10 && d.decimals == 3 &&
         (token == "0.140E-44" || token == "-0.140E-44");
}

void check_real(const Descriptor& d, std::string_view field, float value) {
  const bool overflowed = all_of(field, '*');
  if (std::isfinite(value)) check_overflow(d, overflowed, value);
  float back = 0;
  if (overflowed) {
    check(mpar::textio::convert_real_field(field, back) != Status::ok);
    return;
  }
  std::string_view token;
  if (std::isfinite(value)) {
    token = right_aligned_token(field);
    check_number_shape(d, field, token);
    check_closeness(d, token, value);
  } else {
    check_special(field, value);
    token = field.substr(0, field.find(' '));
  }
  const Status status = mpar::textio::convert_real_field(token, back);
  if (is_refused_subnormal(d, token)) {
    check(status == Status::real_out_of_range);
    return;
  }
  check(status == Status::ok);
  check(edit(d, std::bit_cast<std::uint32_t>(back)) == field);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::uint32_t bits = 0;
  std::memcpy(&bits, data, std::min(size, sizeof bits));
  for (const Descriptor& d : descriptors()) {
    const std::string field = edit(d, bits);
    check(field.find('\x01') == std::string::npos);  // every column filled
    if (d.kind == code::integer) {
      check_integer(field, static_cast<std::int32_t>(bits));
    } else {
      check_real(d, field, std::bit_cast<float>(bits));
    }
  }
  return 0;
}
