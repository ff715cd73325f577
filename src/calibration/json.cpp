#include "calibration/json.hpp"

#include <array>
#include <cmath>
#include <cstdint>

#include "calibration/schema.hpp"
#include "mpar/diagnostics.hpp"
#include "params/fields.hpp"
#include "textio/shortest_real.hpp"

namespace mpar::calibration {
namespace {

// The values of field `f`, numbered as `for_each_value` numbers them: one
// value, a range's two, or the geometry's six rows of four.
std::string json_value(std::size_t f, const params::ParameterSet& set) {
  const params::FieldRef whole{static_cast<std::uint8_t>(f), -1};
  const std::size_t count = whole.value_count();
  auto value = [&](std::size_t i) {
    const params::ValueRef v = whole.value(i);
    return v.is_integer() ? std::to_string(params::integer_value(set, v))
                          : json_real(params::real_value(set, v));
  };
  if (count == 1) return value(0);
  // A range is one row of two; the geometry, rows of four in a list.
  const bool rows = params::fields[f].kind == params::FieldKind::geometry;
  const std::size_t per_row = rows ? params::geometry_columns : count;
  std::string s = rows ? "[[" : "[";
  for (std::size_t i = 0; i < count; ++i) {
    if (i > 0) s += i % per_row == 0 ? "], [" : ", ";
    s += value(i);
  }
  return s + (rows ? "]]" : "]");
}

// What may follow the first byte of a well-formed UTF-8 sequence: how many
// bytes the sequence has, and the range of its second byte. The ranges of
// E0, ED, F0 and F4 shut out overlong forms, surrogates and code points
// above U+10FFFF; every further byte is 80 to BF. C0, C1 and F5 to FF never
// start a sequence, nor does a byte of 80 to BF (length 0).
struct Lead {
  std::uint8_t length;
  std::uint8_t low;
  std::uint8_t high;
};

constexpr std::array<Lead, 256> leads = [] {
  std::array<Lead, 256> t{};
  for (unsigned b = 0; b < 0x80; ++b) t[b] = {1, 0, 0};
  for (unsigned b = 0xC2; b <= 0xDF; ++b) t[b] = {2, 0x80, 0xBF};
  for (unsigned b = 0xE0; b <= 0xEF; ++b) t[b] = {3, 0x80, 0xBF};
  t[0xE0].low = 0xA0;
  t[0xED].high = 0x9F;
  for (unsigned b = 0xF0; b <= 0xF4; ++b) t[b] = {4, 0x80, 0xBF};
  t[0xF0].low = 0x90;
  t[0xF4].high = 0x8F;
  return t;
}();

constexpr std::string_view replacement = "\xEF\xBF\xBD";  // U+FFFD

// How many bytes from `at` on form one well-formed sequence (ok) or the
// longest start of one that breaks off (not ok; at least one byte).
struct Sequence {
  std::size_t length;
  bool ok;
};

Sequence sequence_at(std::string_view s, std::size_t at) {
  const Lead lead = leads[static_cast<unsigned char>(s[at])];
  if (lead.length <= 1) return {1, lead.length == 1};
  for (std::size_t k = 1; k < lead.length; ++k) {
    const auto b = at + k < s.size() ? static_cast<unsigned char>(s[at + k]) : 0U;
    const bool fits = k == 1 ? b >= lead.low && b <= lead.high : b >= 0x80 && b <= 0xBF;
    if (!fits) return {k, false};
  }
  return {lead.length, true};
}

// `s` with each stretch of bytes that is not UTF-8 (an ill-formed sequence
// as far as it goes, or a stray byte) replaced by U+FFFD: the way Unicode
// recommends, and Python's errors="replace" and browsers decode. A name on
// a Linux file system is any bytes; JSON text is UTF-8.
std::string well_formed(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    const Sequence q = sequence_at(s, i);
    out += q.ok ? s.substr(i, q.length) : replacement;
    i += q.length;
  }
  return out;
}

}  // namespace

std::string json_string(std::string_view s) {
  return diagnostics::quoted(well_formed(s));
}

std::string json_real(float v) {
  std::string text = textio::shortest_real(v);
  if (std::isfinite(v)) return text;
  // JSON has no NaN or infinity: they are the strings of their spelling.
  text.insert(text.begin(), '"');
  text.push_back('"');
  return text;
}

std::string parameters_json(std::string_view file, const params::ParameterSet& set) {
  std::string s = "{\"format\": " + json_string(parameters_format) +
                  ", \"file\": " + json_string(file) + ", \"parameters\": {";
  bool first = true;
  for (std::size_t f = 0; f < params::fields.size(); ++f) {
    if (!first) s += ", ";
    first = false;
    s += json_string(params::fields[f].name);
    s += ": ";
    s += json_value(f, set);
  }
  return s + "}}";
}

}  // namespace mpar::calibration
