#include "mpar/json.hpp"

#include <array>
#include <cmath>
#include <cstdint>

#include "mpar/diagnostics.hpp"
#include "mpar/schema.hpp"
#include "params/fields.hpp"

namespace mpar::cli {
namespace {

template <std::size_t N>
std::string json_array(const std::array<float, N>& values) {
  std::string s = "[";
  for (std::size_t i = 0; i < N; ++i) {
    if (i > 0) s += ", ";
    s += json_real(values[i]);
  }
  return s + "]";
}

std::string json_value(const params::NamedField& f, const params::ParameterSet& set) {
  switch (f.kind) {
    case params::FieldKind::integer:
      return std::to_string(set.*f.integer);
    case params::FieldKind::real:
      return json_real(set.*f.real);
    case params::FieldKind::range:
      return json_array(set.*f.range);
    case params::FieldKind::geometry:
      break;
  }
  std::string s = "[";
  for (std::size_t row = 0; row < set.hydraulic_geometry.size(); ++row) {
    if (row > 0) s += ", ";
    s += json_array(set.hydraulic_geometry[row]);
  }
  return s + "]";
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
  if (std::isnan(v)) return "\"NaN\"";
  if (std::isinf(v)) return v < 0 ? "\"-Infinity\"" : "\"Infinity\"";
  std::string s = diagnostics::shortest_text(v);
  // "25" would read as an integer; "25.0" is the same single and reads as a real.
  if (s.find_first_of(".e") == std::string::npos) s += ".0";
  return s;
}

std::string parameters_json(std::string_view file, const params::ParameterSet& set) {
  std::string s = "{\"format\": " + json_string(parameters_format) +
                  ", \"file\": " + json_string(file) + ", \"parameters\": {";
  bool first = true;
  for (const params::NamedField& f : params::fields) {
    if (!first) s += ", ";
    first = false;
    s += json_string(f.name);
    s += ": ";
    s += json_value(f, set);
  }
  return s + "}}";
}

}  // namespace mpar::cli
