#include "cli/problems.hpp"

#include <string_view>

#include "calibration/json.hpp"
#include "textio/escape.hpp"

namespace mpar::cli {
namespace {

// What is wrong, as the reason alone or the outcome's first line when the
// failure gives none.
std::string_view reason(const Outcome& o) {
  return o.where.reason.empty() ? std::string_view(o.message) : std::string_view(o.where.reason);
}

std::string github_line(const Outcome& o) {
  const Location& w = o.where;
  std::string line = "::error ";
  if (!w.file.empty()) line += "file=" + textio::workflow_property(w.file) + ",";
  if (w.line > 0) line += "line=" + std::to_string(w.line) + ",";
  line += "title=mpar::";
  // The annotation has no place for the label, so the message leads with it.
  std::string message = w.label.empty() ? std::string() : w.label + ": ";
  message += reason(o);
  line += textio::workflow_data(message);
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
