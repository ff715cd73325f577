#include "textio/shortest_real.hpp"

#include <array>
#include <charconv>
#include <cstdlib>
#include <optional>
#include <string_view>

#include "textio/single.hpp"

namespace mpar::textio {
namespace {

// The significant digits of a decimal text: those of its mantissa, without
// the zeros before the first nonzero digit and after the last.
std::size_t significant_digits(std::string_view number) noexcept {
  const std::string_view mantissa = number.substr(0, number.find('e'));
  std::size_t first = std::string_view::npos;
  std::size_t last = 0;
  std::size_t position = 0;  // among the digits alone
  for (const char c : mantissa) {
    if (c < '0' || c > '9') continue;
    if (c != '0') {
      if (first == std::string_view::npos) first = position;
      last = position;
    }
    ++position;
  }
  return first == std::string_view::npos ? 1 : last - first + 1;
}

// Python's repr writes a float in plain form when the exponent of its first
// digit is at least `plain_exponent_first` and below `plain_exponent_end`.
constexpr int plain_exponent_first = -4;
constexpr int plain_exponent_end = 16;

// The plain form of `scientific`, the shortest digits as "-d.ddde+XX", with
// `exponent` the exponent it shows: zeros between the point and the digits,
// or after the digits up to the point, and a fraction of a digit at least.
std::string plain(std::string_view scientific, int exponent) {
  std::string digits;
  for (const char c : scientific.substr(0, scientific.find('e')))
    if (c >= '0' && c <= '9') digits += c;
  std::string text = scientific.front() == '-' ? "-" : "";
  if (exponent < 0) {
    text += "0.";
    text.append(static_cast<std::size_t>(-exponent - 1), '0');
    return text + digits;
  }
  const auto whole = static_cast<std::size_t>(exponent) + 1;
  if (digits.size() < whole) digits.append(whole - digits.size(), '0');
  text += std::string_view(digits).substr(0, whole);
  text += '.';
  text += digits.size() > whole ? std::string_view(digits).substr(whole) : "0";
  return text;
}

}  // namespace

std::string shortest_real(float v, RealLayout layout) {
  if (const std::optional<std::string_view> spelled = spelling_of(v)) return std::string(*spelled);
  std::array<char, 32> plain_text{};
  std::array<char, 32> scientific_text{};
  const auto p = std::to_chars(plain_text.data(), plain_text.data() + plain_text.size(), v);
  const auto s =
      std::to_chars(scientific_text.data(), scientific_text.data() + scientific_text.size(), v,
                    std::chars_format::scientific);
  const std::string_view fixed(plain_text.data(),
                               static_cast<std::size_t>(p.ptr - plain_text.data()));
  const std::string_view scientific(scientific_text.data(),
                                    static_cast<std::size_t>(s.ptr - scientific_text.data()));
  if (layout == RealLayout::python) {
    const int exponent = std::atoi(scientific.data() + scientific.find('e') + 1);
    if (exponent < plain_exponent_first || exponent >= plain_exponent_end)
      return std::string(scientific);
    return plain(scientific, exponent);
  }
  // The shorter of the two forms, as std::to_chars chooses it; but the plain
  // form writes a large whole number with all its digits ("90282311680"),
  // and the exponent form then says it with fewer.
  if (fixed.find('e') == std::string_view::npos &&
      significant_digits(fixed) > significant_digits(scientific))
    return std::string(scientific);
  std::string text(fixed);
  // "25" would read as an integer; "25.0" is the same single and reads as a real.
  if (text.find_first_of(".e") == std::string::npos) text += ".0";
  return text;
}

}  // namespace mpar::textio
