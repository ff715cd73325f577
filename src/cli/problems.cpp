#include "cli/problems.hpp"

#include <string_view>

#include "calibration/json.hpp"

namespace mpar::cli {
namespace {

// The characters that a workflow command reads as its own, and what stands
// for each: "%" first, since every other escape starts with it.
struct Escape {
  char c;
  std::string_view text;
};
constexpr Escape data_escapes[] = {{'%', "%25"}, {'\r', "%0D"}, {'\n', "%0A"}};
constexpr Escape property_escapes[] = {
    {'%', "%25"}, {'\r', "%0D"}, {'\n', "%0A"}, {':', "%3A"}, {',', "%2C"}};

template <std::size_t n>
std::string escaped(std::string_view s, const Escape (&escapes)[n]) {
  std::string out;
  out.reserve(s.size());
  for (const char c : s) {
    std::string_view replacement(&c, 1);
    for (const Escape& e : escapes)
      if (e.c == c) replacement = e.text;
    out += replacement;
  }
  return out;
}

// `s` as the message of a workflow command, or as the value of one of its
// properties.
std::string workflow_data(std::string_view s) {
  return escaped(s, data_escapes);
}

std::string workflow_property(std::string_view s) {
  return escaped(s, property_escapes);
}

// What is wrong, as the reason alone or the outcome's first line when the
// failure gives none.
std::string_view reason(const Outcome& o) {
  return o.where.reason.empty() ? std::string_view(o.message) : std::string_view(o.where.reason);
}

std::string github_line(const Outcome& o) {
  const Location& w = o.where;
  std::string line = "::error ";
  if (!w.file.empty()) line += "file=" + workflow_property(w.file) + ",";
  if (w.line > 0) line += "line=" + std::to_string(w.line) + ",";
  line += "title=mpar::";
  // The annotation has no place for the label, so the message leads with it.
  std::string message = w.label.empty() ? std::string() : w.label + ": ";
  message += reason(o);
  line += workflow_data(message);
  line += '\n';
  return line;
}

std::string json_line(const Outcome& o) {
  const Location& w = o.where;
  std::string line = "{\"file\": ";
  line += w.file.empty() ? "null" : calibration::json_string(w.file);
  line += ", \"line\": ";
  line += w.line > 0 ? std::to_string(w.line) : "null";
  line += ", \"label\": ";
  line += w.label.empty() ? "null" : calibration::json_string(w.label);
  line += ", \"status\": " + std::to_string(o.status);
  line += ", \"message\": " + calibration::json_string(reason(o)) + "}\n";
  return line;
}

}  // namespace

std::string problem_line(ProblemFormat format, const Outcome& outcome) {
  switch (format) {
    case ProblemFormat::github:
      return github_line(outcome);
    case ProblemFormat::json:
      return json_line(outcome);
    case ProblemFormat::text:
      break;
  }
  return {};
}

}  // namespace mpar::cli
