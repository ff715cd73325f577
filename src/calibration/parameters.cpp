/*
 * Turns names typed by a user into marks on the values they stand for, one name through add or a
 * comma-separated list through add_list, and leaves the marks as they were when a name is refused.
 */
#include "calibration/parameters.hpp"

#include <algorithm>
#include <optional>

#include "mpar/diagnostics.hpp"
#include "params/value_names.hpp"
#include "textio/ascii.hpp"

namespace mpar::calibration {

std::string ChosenParameters::add(std::string_view name) {
  std::optional<params::ValueSpan> span = params::parse_value_name(name, params::every_name_form);
  if (!span) {
    if (const std::optional<params::ValueRef> v = params::find_calibration_name(name))
      span = params::ValueSpan{v->field, v->index, 1};
  }
  const std::string shown = diagnostics::quoted(name);
  if (!span) {
    return "unknown parameter " + shown +
           ": name a value by its calibration name (thresh_area, ksat_lo, hg2_3) or by its "
           "JSON name (threshold_area, saturated_conductivity_range[1], hydraulic_geometry[2])";
  }
  // A span lies within one field, so one test covers all its values, and it runs before any is
  // marked.
  if (span->is_integer()) {
    return shown + " is an integer (" + std::string(span->named().name) +
           "): calibration tools write every parameter as a real, which the model refuses for "
           "an integer, so a template keeps the integers as the file has them";
  }
  for (std::size_t i = 0; i < span->value_count(); ++i)
    chosen_[params::value_number(span->value(i))] = true;
  return {};
}

std::string ChosenParameters::add_list(std::string_view list) {
  // The copy undoes the names already added when a later one is refused.
  const ChosenParameters before = *this;
  for (std::size_t start = 0;;) {
    // For "a," the comma at 1 moves start to 2, the list's size; the next search finds nothing,
    // min gives 2, and the empty name is refused.
    const std::size_t comma = std::min(list.find(',', start), list.size());
    const std::string_view name = textio::trimmed(list.substr(start, comma - start));
    std::string problem =
        name.empty() ? "an empty name in " + diagnostics::quoted(list) : add(name);
    if (!problem.empty()) {
      *this = before;
      return problem;
    }
    if (comma == list.size()) return {};
    start = comma + 1;
  }
}

}  // namespace mpar::calibration
