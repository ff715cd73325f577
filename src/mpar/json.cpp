#include "mpar/json.hpp"

#include <cmath>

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

}  // namespace

std::string json_string(std::string_view s) {
  return diagnostics::quoted(s);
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
