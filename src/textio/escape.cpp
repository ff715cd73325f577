#include "textio/escape.hpp"

#include <array>
#include <cstddef>
#include <cstdint>

namespace mpar::textio {
namespace {

// --- Escape tables --------------------------------------------------------------
//
// Each escaping is a table of what stands for each of the 256 byte values:
// nothing for a byte written as it is, else the text of its escape.

class EscapeTable {
 public:
  // The longest escape: "\u001f".
  static constexpr std::size_t longest = 6;

  constexpr void set(unsigned char byte, std::string_view text) noexcept {
    for (std::size_t i = 0; i < text.size(); ++i) text_[byte][i] = text[i];
    length_[byte] = static_cast<std::uint8_t>(text.size());
  }
  [[nodiscard]] constexpr bool keeps(unsigned char byte) const noexcept {
    return length_[byte] == 0;
  }
  [[nodiscard]] constexpr std::string_view escape(unsigned char byte) const noexcept {
    return {text_[byte].data(), length_[byte]};
  }

 private:
  std::array<std::array<char, longest>, 256> text_{};
  std::array<std::uint8_t, 256> length_{};
};

// An escape made of a lead and the digits of a byte, most significant first.
class Spelling {
 public:
  explicit constexpr Spelling(std::string_view lead) noexcept { append(lead); }
  constexpr Spelling& hex(unsigned char byte, std::string_view digits) noexcept {
    text_[length_++] = digits[byte >> 4];
    text_[length_++] = digits[byte & 0xF];
    return *this;
  }
  constexpr Spelling& octal(unsigned char byte) noexcept {
    for (const int shift : {6, 3, 0})
      text_[length_++] = static_cast<char>('0' + ((byte >> shift) & 7));
    return *this;
  }
  [[nodiscard]] constexpr std::string_view view() const noexcept { return {text_.data(), length_}; }

 private:
  constexpr void append(std::string_view s) noexcept {
    for (const char c : s) text_[length_++] = c;
  }
  std::array<char, EscapeTable::longest> text_{};
  std::size_t length_ = 0;
};

constexpr std::string_view lower_hex = "0123456789abcdef";
constexpr std::string_view upper_hex = "0123456789ABCDEF";

// The C0 control characters and DEL.
constexpr bool is_control(unsigned b) noexcept {
  return b < 0x20 || b == 0x7F;
}

// A table that writes each control character and DEL as `spell` spells it.
template <typename Spell>
constexpr EscapeTable controls_as(Spell spell) noexcept {
  EscapeTable t;
  for (unsigned b = 0; b < 0x100; ++b) {
    const auto u = static_cast<unsigned char>(b);
    if (is_control(b)) t.set(u, spell(u).view());
  }
  return t;
}

// JSON's own escapes: a backslash before a quotation mark and a backslash,
// \u00hh for the controls below U+0020 (JSON allows no other form for
// them). DEL and the bytes of UTF-8 may stand as they are.
constexpr EscapeTable json_escapes = [] {
  EscapeTable t = controls_as([](unsigned char u) { return Spelling("\\u00").hex(u, lower_hex); });
  t.set(0x7F, {});
  t.set('"', "\\\"");
  t.set('\\', "\\\\");
  return t;
}();

// A line that quotes what was typed: the three controls one meets in
// arguments by their C names, \xhh for the others and DEL. Nothing else is
// escaped, so that a name with quotes reads as it was typed.
constexpr EscapeTable line_escapes = [] {
  EscapeTable t = controls_as([](unsigned char u) { return Spelling("\\x").hex(u, lower_hex); });
  t.set('\n', "\\n");
  t.set('\t', "\\t");
  t.set('\r', "\\r");
  return t;
}();

// A quoted file name as diff and git write one: C's escapes for the
// quotation mark, the backslash, a tab and a line end, octal for the other
// controls and DEL.
constexpr EscapeTable name_escapes = [] {
  EscapeTable t = controls_as([](unsigned char u) { return Spelling("\\").octal(u); });
  t.set('"', "\\\"");
  t.set('\\', "\\\\");
  t.set('\t', "\\t");
  t.set('\n', "\\n");
  return t;
}();

// The characters that a workflow command reads as its own, each as "%" and
// its two hexadecimal digits: "%" itself, CR and LF in its message; in the
// value of a property ":" and "," as well.
constexpr EscapeTable percent_escapes(std::string_view own) noexcept {
  EscapeTable t;
  for (const char c : own) {
    const auto u = static_cast<unsigned char>(c);
    t.set(u, Spelling("%").hex(u, upper_hex).view());
  }
  return t;
}
constexpr EscapeTable workflow_data_escapes = percent_escapes("%\r\n");
constexpr EscapeTable workflow_property_escapes = percent_escapes("%\r\n:,");

void append_escaped(std::string& out, std::string_view s, const EscapeTable& t) {
  for (const char c : s) {
    const auto u = static_cast<unsigned char>(c);
    if (t.keeps(u)) {
      out += c;
    } else {
      out += t.escape(u);
    }
  }
}

std::string escaped(std::string_view s, const EscapeTable& t) {
  std::string out;
  out.reserve(s.size());
  append_escaped(out, s, t);
  return out;
}

std::string quoted(std::string_view s, const EscapeTable& t) {
  std::string out;
  out.reserve(s.size() + 2);
  out += '"';
  append_escaped(out, s, t);
  out += '"';
  return out;
}

// --- UTF-8 ---------------------------------------------------------------------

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

}  // namespace

std::string json_quoted(std::string_view s) {
  return quoted(s, json_escapes);
}

std::string well_formed_utf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    const Sequence q = sequence_at(s, i);
    out += q.ok ? s.substr(i, q.length) : replacement;
    i += q.length;
  }
  return out;
}

std::string json_string(std::string_view s) {
  return json_quoted(well_formed_utf8(s));
}

std::string c_escaped(std::string_view s) {
  return escaped(s, line_escapes);
}

std::string quoted_name(std::string_view s) {
  for (const char c : s)
    if (!name_escapes.keeps(static_cast<unsigned char>(c))) return quoted(s, name_escapes);
  return std::string(s);
}

std::string workflow_data(std::string_view s) {
  return escaped(s, workflow_data_escapes);
}

std::string workflow_property(std::string_view s) {
  return escaped(s, workflow_property_escapes);
}

}  // namespace mpar::textio
