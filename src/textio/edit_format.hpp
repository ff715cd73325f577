// Compiled edit formats: the byte strings that drive edited output.
//
// A format starts with 01 and ends with 04; between them stand edit items, a
// code byte and its operands (two-byte counts high byte first):
//   16 00        A      the whole text of one text value
//   29 hh ll     nX     skip n columns
//   3D hh ll     r      repeat count for the next data descriptor
//   06 ww        Iw     integer in w columns
//   08 ww dd     Fw.d   fixed-point real, d digits after the point
//   09 ww dd     Ew.d   exponent-form real, d significant digits
// `compile_format` turns the usual notation into these bytes at compile time:
//   compile_format("A, 6X, F10.2")  ->  01 16 00 29 00 06 08 0A 02 04
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "textio/ascii.hpp"

namespace mpar::textio {

namespace edit_code {
inline constexpr std::uint8_t format_start = 0x01;
inline constexpr std::uint8_t format_end = 0x04;
inline constexpr std::uint8_t text = 0x16;
inline constexpr std::uint8_t skip = 0x29;
inline constexpr std::uint8_t repeat = 0x3D;
inline constexpr std::uint8_t integer = 0x06;
inline constexpr std::uint8_t fixed = 0x08;
inline constexpr std::uint8_t exponent = 0x09;
}  // namespace edit_code

// A compiled format held by value, so that tables of formats are plain data.
struct EditFormat {
  static constexpr std::size_t capacity = 32;
  std::array<std::uint8_t, capacity> code{};
  std::uint8_t length = 0;

  [[nodiscard]] constexpr std::span<const std::uint8_t> bytes() const noexcept {
    return {code.data(), length};
  }
};

namespace detail {
// Not constexpr on purpose: calling it in a constant expression makes a
// malformed notation a compile-time error.
inline void malformed_edit_format() {}

// Reads the notation character by character, blanks skipped.
struct NotationReader {
  std::string_view s;
  std::size_t i = 0;

  constexpr void skip_blanks() {
    while (i < s.size() && s[i] == ' ') ++i;
  }
  constexpr bool at_end() {
    skip_blanks();
    return i == s.size();
  }
  constexpr char peek() { return at_end() ? '\0' : s[i]; }
  constexpr char next() {
    if (at_end()) malformed_edit_format();
    return s[i++];
  }
  constexpr unsigned count() {
    if (!is_digit(peek())) malformed_edit_format();
    unsigned n = 0;
    while (i < s.size() && is_digit(s[i])) n = n * 10 + static_cast<unsigned>(digit_value(s[i++]));
    return n;
  }
};

struct FormatBuilder {
  EditFormat f;
  constexpr void put(unsigned byte) {
    if (f.length == EditFormat::capacity || byte > 0xFF) malformed_edit_format();
    f.code[f.length++] = static_cast<std::uint8_t>(byte);
  }
  constexpr void put_count(unsigned n) {
    if (n > 0xFFFF) malformed_edit_format();
    put(n >> 8);
    put(n & 0xFF);
  }
};
}  // namespace detail

// Compiles a notation such as "A, 14X, 4F8.3". Items are separated by commas;
// blanks are ignored.
consteval EditFormat compile_format(std::string_view notation) {
  detail::NotationReader in{notation};
  detail::FormatBuilder out;
  out.put(edit_code::format_start);
  while (!in.at_end()) {
    const bool has_count = is_digit(in.peek());
    const unsigned count = has_count ? in.count() : 0;
    const char letter = in.next();
    if (letter == 'X') {
      if (!has_count) detail::malformed_edit_format();
      out.put(edit_code::skip);
      out.put_count(count);
    } else {
      if (has_count) {
        out.put(edit_code::repeat);
        out.put_count(count);
      }
      if (letter == 'A') {
        out.put(edit_code::text);
        out.put(0);
      } else if (letter == 'I') {
        out.put(edit_code::integer);
        out.put(in.count());
      } else if (letter == 'F' || letter == 'E') {
        out.put(letter == 'F' ? edit_code::fixed : edit_code::exponent);
        out.put(in.count());
        if (in.next() != '.') detail::malformed_edit_format();
        out.put(in.count());
      } else {
        detail::malformed_edit_format();
      }
    }
    if (!in.at_end() && in.next() != ',') detail::malformed_edit_format();
  }
  out.put(edit_code::format_end);
  return out.f;
}

// One data edit descriptor of a compiled format, as a walk of the format
// meets it: its code, its width and digits, how many values it edits in a
// row, and the columns skipped in front of its first field.
struct Descriptor {
  std::uint8_t code = 0;
  int width = 0;   // 0 for A, whose field is as wide as its text
  int digits = 0;  // Fw.d and Ew.d only
  unsigned repeat = 1;
  unsigned skip_before = 0;
};

// The notation of one descriptor without its repeat count, for messages:
//   notation of 08 0A 02  ->  "F10.2"
struct DescriptorNotation {
  std::array<char, 12> chars{};
  std::size_t length = 0;
  [[nodiscard]] constexpr std::string_view view() const noexcept { return {chars.data(), length}; }
  constexpr void put(char c) noexcept {
    if (length < chars.size()) chars[length++] = c;
  }
  constexpr void put_number(int n) noexcept {
    char reversed[4]{};
    int count = 0;
    do {
      reversed[count++] = static_cast<char>('0' + n % 10);
      n /= 10;
    } while (n > 0 && count < 4);
    while (count > 0) put(reversed[--count]);
  }
};

[[nodiscard]] constexpr DescriptorNotation notation(const Descriptor& d) noexcept {
  DescriptorNotation out;
  switch (d.code) {
    case edit_code::text:
      out.put('A');
      break;
    case edit_code::integer:
      out.put('I');
      out.put_number(d.width);
      break;
    case edit_code::fixed:
    case edit_code::exponent:
      out.put(d.code == edit_code::fixed ? 'F' : 'E');
      out.put_number(d.width);
      out.put('.');
      out.put_number(d.digits);
      break;
    default:
      out.put('?');
      break;
  }
  return out;
}

// Calls `visit(descriptor)` for each data edit descriptor of one pass of
// `format`, in order. A skip that no descriptor follows is not reported; a
// byte that is no code (which `compile_format` never produces) ends the walk.
template <typename Visit>
constexpr void for_each_descriptor(const EditFormat& format, Visit&& visit) noexcept {
  const std::span<const std::uint8_t> b = format.bytes();
  unsigned repeat = 1;
  unsigned skip = 0;
  for (std::size_t i = 1; i < b.size();) {
    const std::uint8_t code = b[i];
    const auto count = [&] { return i + 2 < b.size() ? b[i + 1] * 256U + b[i + 2] : 0U; };
    if (code == edit_code::format_end) return;
    if (code == edit_code::skip || code == edit_code::repeat) {
      if (code == edit_code::skip) skip += count();
      if (code == edit_code::repeat) repeat = count();
      i += 3;
      continue;
    }
    Descriptor d{code, 0, 0, repeat, skip};
    if (code == edit_code::text) {
      i += 2;
    } else if (code == edit_code::integer && i + 1 < b.size()) {
      d.width = b[i + 1];
      i += 2;
    } else if ((code == edit_code::fixed || code == edit_code::exponent) && i + 2 < b.size()) {
      d.width = b[i + 1];
      d.digits = b[i + 2];
      i += 3;
    } else {
      return;
    }
    visit(d);
    repeat = 1;
    skip = 0;
  }
}

}  // namespace mpar::textio
