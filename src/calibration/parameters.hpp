// Which values a template and a parameter value file make parameters of a
// calibration: every real when no list is given, or the values that a list
// names (`mpar --parameters thresh_area,ksat_lo,hydraulic_geometry[2]`).
//
// Integers are never parameters. PEST++ and pyemu write every parameter of a
// template as a real ("4.0e+02"), which the model refuses for an integer, so
// a template keeps each integer as the literal text of the file.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

#include "params/values.hpp"

namespace mpar::calibration {

class ChosenParameters {
 public:
  // No value.
  constexpr ChosenParameters() = default;

  // Every real value (71 of the 81): what a template carries by default.
  [[nodiscard]] static constexpr ChosenParameters every_real() noexcept {
    ChosenParameters all;
    for (std::size_t n = 0; n < params::values.size(); ++n)
      all.chosen_[n] = !params::values[n].is_integer();
    return all;
  }

  [[nodiscard]] constexpr bool has(params::ValueRef v) const noexcept {
    return chosen_[params::value_number(v)];
  }
  [[nodiscard]] constexpr std::size_t count() const noexcept {
    std::size_t n = 0;
    for (const bool c : chosen_) n += c ? 1 : 0;
    return n;
  }

  // Adds the values that `name` names: a calibration name in any case
  // ("ksat_lo"), or a JSON name of a whole field ("saturated_conductivity_range",
  // both ends), of a range's end, of a geometry row ("hydraulic_geometry[2]",
  // its four values) or of one geometry value. Returns what is wrong, for a
  // usage error, or nothing; nothing is added then.
  //   add("treshold_area")  ->  "unknown parameter \"treshold_area\": ..."
  //   add("ncols")          ->  "\"ncols\" is an integer: ..."
  [[nodiscard]] std::string add(std::string_view name);

  // `add` for each name of a list separated by commas; blanks around a
  // name are dropped. Stops at the first name that is wrong.
  //   add_list("thresh_area, ksat_lo,hydraulic_geometry[2]")
  [[nodiscard]] std::string add_list(std::string_view list);

  friend constexpr bool operator==(const ChosenParameters&, const ChosenParameters&) = default;

 private:
  std::array<bool, params::value_total> chosen_{};
};

}  // namespace mpar::calibration
