// How PEST++ and pyemu write numbers into a template, and how the model
// reads them back: an oracle written from what the tools were seen to do
// (shared/CALIBRATION.md, "What PEST++ and pyemu actually write") and from
// the model's reading rule, with nothing of mpar's code, so that tests hold
// mpar's templates and readers to the tools as they are.
//
// PEST++ fills every space completely, with the digits of the binary double
// (printf's exact expansion, rounded to the width):
//   - in fixed form when the number would show no exponent at two
//     significant digits, 1e-4 <= |x| < 100 (25 -> "25.0000000000000",
//     -0.05 -> "-0.0500000000000" in 16 columns), else in exponent form,
//     "e" and a sign and two digits (101 -> "1.0100000000e+02", 400 ->
//     "4.0e+02" in 7 columns). The seen widths and values bound the rule
//     on both sides (0.05 fixed, 5e-05 exponent; 25 fixed, 101 exponent);
//     where between 0.05 and 5e-05 the form changes was not seen, and the
//     two-digit rule puts it at 1e-4;
//   - with ++tpl_force_decimal(true), in fixed form always, and not at all
//     when the integer part does not fit.
// pyemu writes format(x, f"{w}.{d}E") into a space of w columns: d = 6 when
// w > 15, else 3, right-justified, and longer than the space when it does
// not fit ("5.000E-01" into 7 columns).
//
// The model reads the first 10 significant digits of a number, the rest
// dropped, and rounds them to the nearest single.
#pragma once

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mpar::testing {

namespace detail {
inline std::string printed(const char* format, int precision, double x) {
  char text[400];
  std::snprintf(text, sizeof text, format, precision, x);
  return text;
}

// The longest text of `format` (a printf conversion with a precision) that
// fits `width` columns, from the most digits down; nothing when none fits.
inline std::optional<std::string> widest(const char* format, double x, std::size_t width) {
  for (int precision = static_cast<int>(width); precision >= 0; --precision) {
    std::string text = printed(format, precision, x);
    if (text.size() <= width) return std::string(width - text.size(), ' ') + text;
  }
  return std::nullopt;
}
}  // namespace detail

// What PEST++ writes for `x` into a space of `width` columns; nothing when
// it cannot write it at all (only with `force_decimal`).
inline std::optional<std::string> pestpp_number(double x, std::size_t width,
                                                bool force_decimal = false) {
  const std::string two_digits = detail::printed("%.*g", 2, x);
  const bool fixed = force_decimal || two_digits.find('e') == std::string::npos;
  return detail::widest(fixed ? "%.*f" : "%.*e", x, width);
}

// What pyemu's write_to_template writes for `x` into a space of `width`
// columns.
inline std::string pyemu_number(double x, std::size_t width) {
  const int decimals = width > 15 ? 6 : 3;
  char text[64];
  std::snprintf(text, sizeof text, "%*.*E", static_cast<int>(width), decimals, x);
  return text;
}

// What the model reads from `text`, a number as the tools write it (a
// sign, digits with a point, an exponent after "e" or "E"): the number of
// its first 10 significant digits, rounded to the nearest single.
inline float model_reads(std::string_view text) {
  const std::size_t e = std::min(text.find_first_of("eE"), text.size());
  const std::string_view mantissa = text.substr(0, e);
  long long exponent = e < text.size() ? std::atoll(std::string(text.substr(e + 1)).c_str()) : 0;
  std::string digits;
  bool after_point = false;
  for (const char c : mantissa) {
    if (c == '.') after_point = true;
    if (c < '0' || c > '9') continue;
    if (!(digits.empty() && c == '0')) digits += c;
    if (after_point) --exponent;  // each digit after the point divides by 10
  }
  if (digits.size() > 10) {
    exponent += static_cast<long long>(digits.size() - 10);
    digits.resize(10);
  }
  if (digits.empty()) digits = "0";
  const bool negative = mantissa.find('-') != std::string_view::npos;
  const std::string number = (negative ? "-" : "") + digits + "e" + std::to_string(exponent);
  return std::strtof(number.c_str(), nullptr);
}

// One space of a template as a tool finds it: from a delimiter to the next
// on the same line, delimiters included, and the name inside it.
struct FoundSpace {
  std::size_t line = 0;  // of the template, from 0 ("ptf ~" is line 0)
  std::size_t first = 0;
  std::size_t width = 0;
  std::string name;  // blanks around it dropped
};

// The lines of `text`, each without its LF (a CR before it is kept, as a
// tool that reads lines and writes them back keeps it).
inline std::vector<std::string> template_lines(std::string_view text) {
  std::vector<std::string> lines;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t lf = std::min(text.find('\n', at), text.size());
    lines.emplace_back(text.substr(at, lf - at));
    at = lf + 1;
  }
  return lines;
}

// The spaces of a template, as PEST and pyemu find them: the delimiter is
// the character after "ptf ".
inline std::vector<FoundSpace> find_spaces(std::string_view text) {
  const std::vector<std::string> lines = template_lines(text);
  const char delimiter = lines.front().at(4);
  std::vector<FoundSpace> found;
  for (std::size_t n = 1; n < lines.size(); ++n) {
    const std::string& line = lines[n];
    for (std::size_t at = line.find(delimiter); at != std::string::npos;) {
      const std::size_t end = line.find(delimiter, at + 1);
      if (end == std::string::npos) break;  // a tool refuses such a template
      std::string name = line.substr(at + 1, end - at - 1);
      name.erase(0, name.find_first_not_of(' '));
      name.erase(name.find_last_not_of(' ') + 1);
      found.push_back({n, at, end - at + 1, name});
      at = line.find(delimiter, end + 1);
    }
  }
  return found;
}

// The model's input file that a tool writes from `template_text`: the first
// line dropped, each space replaced by `number(space number, width)` (which
// may be longer than the space), each line ended by LF. A CR before the LF
// stays where the tool keeps it (PEST++), or goes with it (pyemu, which
// reads and writes text in Python's universal newlines).
template <class Number>
std::string filled(std::string_view template_text, Number number, bool keep_cr) {
  const std::vector<FoundSpace> spaces = find_spaces(template_text);
  std::vector<std::string> lines = template_lines(template_text);
  // From the last space back, so that a longer number moves nothing not yet replaced.
  for (std::size_t k = spaces.size(); k-- > 0;) {
    const FoundSpace& s = spaces[k];
    lines[s.line].replace(s.first, s.width, number(k, s.width));
  }
  std::string out;
  for (std::size_t n = 1; n < lines.size(); ++n) {
    std::string& line = lines[n];
    if (!keep_cr && line.ends_with('\r')) line.pop_back();
    out += line + "\n";
  }
  return out;
}

}  // namespace mpar::testing
