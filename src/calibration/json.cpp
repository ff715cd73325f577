#include "calibration/json.hpp"

#include <cmath>
#include <cstdint>

#include "calibration/schema.hpp"
#include "params/fields.hpp"
#include "textio/shortest_real.hpp"

namespace mpar::calibration {
namespace {

// The values of field `f`, numbered as `for_each_value` numbers them: one
// value, a range's two, or the geometry's six rows of four.
std::string json_value(std::size_t f, const params::ParameterSet& set) {
  const params::FieldRef whole{static_cast<std::uint8_t>(f), -1};
  const std::size_t count = whole.value_count();
  auto value = [&](std::size_t i) {
    const params::ValueRef v = whole.value(i);
    return v.is_integer() ? std::to_string(params::integer_value(set, v))
                          : json_real(params::real_value(set, v));
  };
  if (count == 1) return value(0);
  // A range is one row of two; the geometry, rows of four in a list.
  const bool rows = params::fields[f].kind == params::FieldKind::geometry;
  const std::size_t per_row = rows ? params::geometry_columns : count;
  std::string s = rows ? "[[" : "[";
  for (std::size_t i = 0; i < count; ++i) {
    if (i > 0) s += i % per_row == 0 ? "], [" : ", ";
    s += value(i);
  }
  return s + (rows ? "]]" : "]");
}

}  // namespace

std::string json_real(float v) {
  std::string text = textio::shortest_real(v, textio::RealLayout::python);
  if (std::isfinite(v)) return text;
  // JSON has no NaN or infinity: they are the strings of their spelling.
  text.insert(text.begin(), '"');
  text.push_back('"');
  return text;
}

std::string parameters_json(std::string_view file, const params::ParameterSet& set) {
  std::string s = "{\"format\": " + json_string(parameters_format) +
                  ", \"file\": " + json_string(file) + ", \"parameters\": {";
  bool first = true;
  for (std::size_t f = 0; f < params::fields.size(); ++f) {
    if (!first) s += ", ";
    first = false;
    s += json_string(params::fields[f].name);
    s += ": ";
    s += json_value(f, set);
  }
  return s + "}}";
}

}  // namespace mpar::calibration
