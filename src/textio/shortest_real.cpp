#include "textio/shortest_real.hpp"

#include <array>
#include <charconv>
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

}  // namespace

std::string shortest_real(float v) {
  if (const std::optional<std::string_view> spelled = spelling_of(v)) return std::string(*spelled);
  std::array<char, 32> plain{};
  std::array<char, 32> scientific{};
  const auto p = std::to_chars(plain.data(), plain.data() + plain.size(), v);
  const auto s = std::to_chars(scientific.data(), scientific.data() + scientific.size(), v,
                               std::chars_format::scientific);
  const std::string_view fixed(plain.data(), static_cast<std::size_t>(p.ptr - plain.data()));
  const std::string_view exponent(scientific.data(),
                                  static_cast<std::size_t>(s.ptr - scientific.data()));
  // The plain form writes a large whole number with all its digits
  // ("90282311680"); the exponent form then says it with fewer.
  if (fixed.find('e') == std::string_view::npos &&
      significant_digits(fixed) > significant_digits(exponent))
    return std::string(exponent);
  std::string text(fixed);
  // "25" would read as an integer; "25.0" is the same single and reads as a real.
  if (text.find_first_of(".e") == std::string::npos) text += ".0";
  return text;
}

}  // namespace mpar::textio
