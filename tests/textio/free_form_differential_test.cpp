// Differential check of free-form input: the entry points read common tokens
// on a quick path, and for every text they must give the same status, store
// the same bits and leave the same destinations untouched as the conversions
// character by character (textio::detail), which define what a token means.
//
// The texts are numbers built from random parts (signs, leading zeros, long
// digit strings, points, exponents with every introducer, magnitudes around
// the limits), integers around the ends of their range, decimals next to the
// midpoints between singles, special values, random bytes, mutations of
// numbers, record texts with separators, repeat counts, nulls, slashes and
// quotes, and every short text over a small alphabet. The counts are sized
// for a quick Debug run; MPAR_FREE_FORM_DIFFERENTIAL_SCALE=N multiplies the
// random ones by N (N = 200 compares some 200 million outcomes in a minute
// and a half of a Release build).
#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <iomanip>
#include <iostream>
#include <span>
#include <sstream>
#include <string>
#include <string_view>

#include "splitmix64.hpp"
#include "textio/free_form.hpp"

namespace {

namespace textio = mpar::textio;
namespace slow = mpar::textio::detail;
using textio::Status;
using textio::ValueKind;
using textio::ValueTarget;

long scale() {
  const char* text = std::getenv("MPAR_FREE_FORM_DIFFERENTIAL_SCALE");
  const long n = text != nullptr ? std::strtol(text, nullptr, 10) : 1;
  return n > 0 ? n : 1;
}

class Random {
 public:
  explicit Random(std::uint64_t seed) : state_(seed) {}

  std::uint64_t bits() { return mpar::textio::testing::splitmix64(state_); }
  int pick(int n) { return static_cast<int>(bits() % static_cast<std::uint64_t>(n)); }
  bool one_in(int n) { return pick(n) == 0; }
  char of(std::string_view chars) {
    return chars[static_cast<std::size_t>(pick(int(chars.size())))];
  }
  void digits(std::string& t, int count) {
    for (int i = 0; i < count; ++i) t += static_cast<char>('0' + pick(10));
  }

 private:
  std::uint64_t state_;
};

// Characters that mean something to the conversions or the scanner, and a
// few that mean nothing (control bytes, a byte above 127).
constexpr std::string_view telling_characters =
    "+-.0123456789eEdDqQiInNaAfFtTyY*/,'\"() \t\r\n\x01\x7f\xb5xX";

// How many digits a part of a number gets: mostly few, sometimes more than
// the ten that count or the nineteen that fit 64 bits, rarely hundreds.
int digit_count(Random& r) {
  if (r.one_in(60)) return 200 + r.pick(200);
  if (r.one_in(8)) return 11 + r.pick(15);
  return r.pick(11);
}

// An exponent magnitude: small, around the range of a single, around the
// largest magnitude that is read at all, or anything.
int exponent_magnitude(Random& r) {
  switch (r.pick(6)) {
    case 0:
      return 35 + r.pick(15);
    case 1:
      return 4955 + r.pick(30);
    case 2:
      return r.pick(100'000);
    default:
      return r.pick(50);
  }
}

std::string number_token(Random& r) {
  std::string t;
  switch (r.pick(10)) {
    case 0:
      t += '-';
      break;
    case 1:
      t += '+';
      break;
    case 2:  // signs and zeros in any order
      for (int i = 1 + r.pick(3); i > 0; --i) t += r.of("+-0");
      break;
    default:
      break;
  }
  if (r.one_in(4)) t.append(static_cast<std::size_t>(r.one_in(40) ? 300 : 1 + r.pick(3)), '0');
  r.digits(t, r.one_in(4) ? 0 : digit_count(r));
  if (!r.one_in(4)) {
    t += '.';
    if (r.one_in(3)) t.append(static_cast<std::size_t>(r.one_in(40) ? 300 : r.pick(6)), '0');
    r.digits(t, digit_count(r));
  }
  if (r.one_in(2)) {
    t += r.of("EeDdQq+-");
    if (r.one_in(2)) t += r.of("+-");
    if (r.one_in(5)) t.append(static_cast<std::size_t>(r.one_in(20) ? 30 : 1 + r.pick(3)), '0');
    if (!r.one_in(10)) t += std::to_string(exponent_magnitude(r));
  }
  if (r.one_in(10)) t += r.of(telling_characters);
  return t;
}

// An integer around the ends of the 32-bit range, or of up to twelve
// digits, with a sign and zeros in front.
std::string integer_token(Random& r) {
  std::string t;
  if (r.one_in(2)) t += r.of("+-");
  if (r.one_in(4)) t.append(static_cast<std::size_t>(1 + r.pick(12)), '0');
  if (r.one_in(2)) {
    t += std::to_string(2'147'483'600LL + r.pick(100));
  } else {
    t += static_cast<char>('1' + r.pick(9));
    r.digits(t, r.pick(12));
  }
  return t;
}

// A decimal close to the midpoint between two neighbouring singles, written
// with 8 to 21 significant digits: where the cut to ten digits and the
// rounding decide the value.
std::string midpoint_token(Random& r) {
  const auto low_bits = static_cast<std::uint32_t>(r.bits() % 0x7F7F'FFFFu);
  const double low = std::bit_cast<float>(low_bits);
  const double high = std::bit_cast<float>(low_bits + 1);
  const double midpoint = low + (high - low) / 2;  // exact: a single has 24 bits
  std::array<char, 64> chars{};
  const auto written = std::to_chars(chars.data(), chars.data() + chars.size(), midpoint,
                                     std::chars_format::scientific, 7 + r.pick(15));
  std::string t(chars.data(), written.ptr);
  if (r.one_in(2)) t[t.find('e')] = r.of("EdDqQ");
  if (r.one_in(3)) t.insert(0, 1, r.of("+-"));
  return t;
}

std::string special_token(Random& r) {
  static constexpr std::array<std::string_view, 8> words = {
      "inf", "nan", "infinity", "in", "na", "infx", "nan0", "i",
  };
  std::string t;
  for (int i = r.pick(3); i > 0; --i) t += r.of("+-0");
  for (const char c : words[static_cast<std::size_t>(r.pick(int(words.size())))]) {
    t += r.one_in(2) ? static_cast<char>(c - 'a' + 'A') : c;
  }
  return t;
}

std::string random_token(Random& r) {
  std::string t;
  for (int n = 1 + r.pick(12); n > 0; --n) {
    t += r.one_in(8) ? static_cast<char>(r.pick(256)) : r.of(telling_characters);
  }
  return t;
}

// A number with a character changed, inserted or taken out.
std::string mutated_token(Random& r) {
  std::string t = number_token(r);
  for (int n = 1 + r.pick(2); n > 0 && !t.empty(); --n) {
    const auto at = static_cast<std::size_t>(r.pick(int(t.size())));
    switch (r.pick(3)) {
      case 0:
        t[at] = r.of(telling_characters);
        break;
      case 1:
        t.insert(at, 1, r.of(telling_characters));
        break;
      default:
        t.erase(at, 1);
        break;
    }
  }
  return t;
}

std::string any_token(Random& r) {
  const int kind = r.pick(24);
  if (kind < 12) return number_token(r);
  if (kind < 14) return integer_token(r);
  if (kind < 16) return midpoint_token(r);
  if (kind < 18) return special_token(r);
  if (kind < 20) return random_token(r);
  return mutated_token(r);
}

// A record text: values, repeats, nulls, slashes and quotes between the
// separators, then ending right after the last value, padded with blanks
// to a whole record, followed by other text or cut short.
std::string record_text(Random& r) {
  static constexpr std::array<std::string_view, 10> separators = {
      " ", "   ", "\t", ",", " , ", ",,", ", ,", "\t,\t", "", " /",
  };
  static constexpr std::array<std::string_view, 10> counts = {
      "2", "3", "1", "0", "-2", "+2", "007", "12345678901", "x", "1.5",
  };
  static constexpr std::array<std::string_view, 6> oddities = {
      "/", "'a'", "\"1.5\"", "(1.0,2.0)", "*5", "T",
  };
  std::string t;
  if (r.one_in(3)) t.append(static_cast<std::size_t>(r.pick(14)), ' ');
  for (int n = 1 + r.pick(6); n > 0; --n) {
    if (!t.empty() || r.one_in(5)) t += separators[static_cast<std::size_t>(r.pick(10))];
    const int kind = r.pick(20);
    if (kind < 14) {
      t += any_token(r);
    } else if (kind < 18) {
      t += counts[static_cast<std::size_t>(r.pick(int(counts.size())))];
      t += '*';
      if (!r.one_in(4)) t += r.one_in(6) ? std::string(1, r.of("/'(*,")) : any_token(r);
    } else {
      t += oddities[static_cast<std::size_t>(r.pick(int(oddities.size())))];
    }
  }
  switch (r.pick(4)) {
    case 0:
      if (t.size() < 512) t.resize(512, ' ');
      break;
    case 1:
      t += ' ';
      t += any_token(r);
      break;
    case 2:
      t.resize(static_cast<std::size_t>(r.pick(int(t.size()) + 1)));
      break;
    default:
      break;
  }
  return t;
}

// ---------------------------------------------------------------------------
// Running both

constexpr std::uint32_t real_sentinel = 0x7FA5'A5A5u;  // a NaN no conversion stores
constexpr std::int32_t integer_sentinel = -555'555'555;

// A status and what the destinations hold afterwards. Fixed arrays: this
// runs millions of times in a Debug build.
constexpr std::size_t most_targets = 6;
struct Outcome {
  std::int32_t status = 0;
  std::size_t count = 0;
  std::array<std::uint32_t, most_targets> held{};
  bool operator==(const Outcome&) const = default;
};

using Kinds = std::span<const ValueKind>;
using RealConversion = Status (*)(std::string_view, float&) noexcept;
using IntegerConversion = Status (*)(std::string_view, std::int32_t&) noexcept;
using Parse = Status (*)(std::string_view, std::span<const ValueTarget>) noexcept;

Outcome convert_real(RealConversion convert, std::string_view token) {
  float destination = std::bit_cast<float>(real_sentinel);
  const Status s = convert(token, destination);
  return {textio::code(s), 1, {std::bit_cast<std::uint32_t>(destination)}};
}

Outcome convert_integer(IntegerConversion convert, std::string_view token) {
  std::int32_t destination = integer_sentinel;
  const Status s = convert(token, destination);
  return {textio::code(s), 1, {static_cast<std::uint32_t>(destination)}};
}

Outcome parse(Parse parse_values, std::string_view text, Kinds kinds) {
  std::array<float, most_targets> reals{};
  std::array<std::int32_t, most_targets> integers{};
  std::array<ValueTarget, most_targets> targets{};
  reals.fill(std::bit_cast<float>(real_sentinel));
  integers.fill(integer_sentinel);
  for (std::size_t i = 0; i < kinds.size(); ++i) {
    targets[i] =
        kinds[i] == ValueKind::real ? ValueTarget::of(reals[i]) : ValueTarget::of(integers[i]);
  }
  Outcome o{textio::code(parse_values(text, {targets.data(), kinds.size()})), kinds.size(), {}};
  for (std::size_t i = 0; i < kinds.size(); ++i) {
    o.held[i] = kinds[i] == ValueKind::real ? std::bit_cast<std::uint32_t>(reals[i])
                                            : static_cast<std::uint32_t>(integers[i]);
  }
  return o;
}

std::string escaped(std::string_view text) {
  std::ostringstream out;
  out << '"';
  for (const char c : text.substr(0, 120)) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte < 0x7F && c != '"' && c != '\\') {
      out << c;
    } else {
      out << "\\x" << std::hex << std::setw(2) << std::setfill('0') << int{byte} << std::dec;
    }
  }
  out << (text.size() > 120 ? "\"..." : "\"");
  return out.str();
}

std::string describe(const Outcome& o) {
  std::ostringstream out;
  out << "status " << o.status << ", destinations";
  for (std::size_t i = 0; i < o.count; ++i) out << " 0x" << std::hex << o.held[i] << std::dec;
  return out.str();
}

// Counts the disagreements and shows the first few in full.
class Comparison {
 public:
  void check(const char* what, std::string_view text, const Outcome& ours,
             const Outcome& expected) {
    ++compared_;
    if (ours == expected) return;
    if (++differences_ <= 10) {
      ADD_FAILURE() << what << ' ' << escaped(text) << ": " << describe(ours)
                    << "; character by character " << describe(expected);
    }
  }
  void check_token(std::string_view token) {
    check("convert_real_field", token, convert_real(textio::convert_real_field, token),
          convert_real(slow::convert_real_by_characters, token));
    check("convert_integer_field", token, convert_integer(textio::convert_integer_field, token),
          convert_integer(slow::convert_integer_by_characters, token));
  }
  void check_parse(std::string_view text, Kinds kinds) {
    check("parse_free_values", text, parse(textio::parse_free_values, text, kinds),
          parse(slow::parse_free_values_by_characters, text, kinds));
  }
  void expect_no_difference() const {
    std::cout << "  compared " << compared_ << " outcomes, " << differences_ << " differ\n";
    EXPECT_EQ(differences_, 0);
  }

 private:
  long compared_ = 0;
  long differences_ = 0;
};

constexpr std::array one_real{ValueKind::real};
constexpr std::array one_integer{ValueKind::integer};
constexpr std::array mixed{ValueKind::real, ValueKind::integer, ValueKind::real};

TEST(free_form_differential, tokens) {
  Random r(20240612);
  Comparison comparison;
  for (long n = 200'000 * scale(); n > 0; --n) {
    const std::string token = any_token(r);
    comparison.check_token(token);
    // As a record text too: alone, where the end of the text ends it, and
    // followed by a separator.
    comparison.check_parse(token, r.one_in(2) ? Kinds(one_real) : Kinds(one_integer));
    comparison.check_parse(token + r.of(" ,/\t"), mixed);
  }
  comparison.expect_no_difference();
}

TEST(free_form_differential, records) {
  Random r(20240613);
  Comparison comparison;
  std::array<ValueKind, most_targets> kinds{};
  for (long n = 100'000 * scale(); n > 0; --n) {
    const std::string text = record_text(r);
    const auto count = static_cast<std::size_t>(1 + r.pick(int(most_targets)));
    for (std::size_t k = 0; k < count; ++k) {
      kinds[k] = r.one_in(3) ? ValueKind::integer : ValueKind::real;
    }
    comparison.check_parse(text, {kinds.data(), count});
  }
  comparison.expect_no_difference();
}

// Every text of up to five characters over a small alphabet, as a token and
// as a record text.
TEST(free_form_differential, every_short_text) {
  constexpr std::string_view alphabet = "07.+-eD*/, i'";
  constexpr std::size_t longest = 5;
  Comparison comparison;
  std::string text;
  std::array<std::size_t, longest> index{};
  for (std::size_t length = 1; length <= longest; ++length) {
    index.fill(0);
    text.assign(length, alphabet[0]);
    while (true) {
      comparison.check_token(text);
      comparison.check_parse(text, mixed);
      std::size_t i = 0;
      for (; i < length && ++index[i] == alphabet.size(); ++i) {
        index[i] = 0;
        text[i] = alphabet[0];
      }
      if (i == length) break;
      text[i] = alphabet[index[i]];
    }
  }
  comparison.expect_no_difference();
}

}  // namespace
