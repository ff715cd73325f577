// The 42 fields of `ParameterSet` by name, in declaration order. These are
// the names that scripts use: the keys of the JSON output, the NAME of
// `--set NAME=VALUES`, and the attributes of the Python package. Each field
// also has a short stem from which the calibration names of its values
// derive (see params/values.hpp).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "params/parameter_set.hpp"

namespace mpar::params {

// integer: one 32-bit integer; real: one single; range: two singles;
// geometry: the six rows of four singles of `hydraulic_geometry`.
enum class FieldKind : std::uint8_t { integer, real, range, geometry };

struct NamedField {
  std::string_view name;
  // The stem of the field's calibration names: the stem itself for a single
  // value, STEM_lo and STEM_hi for the ends of a range, STEMr_c for row r,
  // column c of the geometry. Short, because calibration tools allow a name
  // of 12 characters at most, and some template spaces are only 5 to 9
  // columns wide (the static_assert of mpar/calibration.hpp checks each).
  std::string_view stem;
  FieldKind kind;
  std::int32_t ParameterSet::*integer = nullptr;
  float ParameterSet::*real = nullptr;
  Range ParameterSet::*range = nullptr;
};

// How many values a field holds: 1, 1, 2 or 24.
[[nodiscard]] constexpr std::size_t value_count(FieldKind kind) noexcept {
  switch (kind) {
    case FieldKind::integer:
    case FieldKind::real:
      return 1;
    case FieldKind::range:
      return 2;
    case FieldKind::geometry:
      return 24;
  }
  return 0;
}

namespace detail {
consteval NamedField named(std::string_view name, std::string_view stem,
                           std::int32_t ParameterSet::*m) {
  return {name, stem, FieldKind::integer, m, nullptr, nullptr};
}
consteval NamedField named(std::string_view name, std::string_view stem, float ParameterSet::*m) {
  return {name, stem, FieldKind::real, nullptr, m, nullptr};
}
consteval NamedField named(std::string_view name, std::string_view stem, Range ParameterSet::*m) {
  return {name, stem, FieldKind::range, nullptr, nullptr, m};
}
consteval NamedField geometry(std::string_view name, std::string_view stem) {
  return {name, stem, FieldKind::geometry, nullptr, nullptr, nullptr};
}
}  // namespace detail

// clang-format off
inline constexpr std::array<NamedField, 42> fields = [] {
  using namespace detail;
  using P = ParameterSet;
  return std::array<NamedField, 42>{{
    named("grid_spacing_x", "dx", &P::grid_spacing_x),
    named("grid_spacing_y", "dy", &P::grid_spacing_y),
    named("time_resolution", "dt", &P::time_resolution),
    named("catchment_cell_count", "ncells", &P::catchment_cell_count),
    named("dem_size_x", "ncols", &P::dem_size_x),
    named("dem_size_y", "nrows", &P::dem_size_y),
    named("simulation_start_interval", "t_start", &P::simulation_start_interval),
    named("simulation_end_interval", "t_end", &P::simulation_end_interval),
    named("simulation_period_size", "n_steps", &P::simulation_period_size),
    geometry("hydraulic_geometry", "hg"),
    named("depit_threshold_slope", "depit_slope", &P::depit_threshold_slope),
    named("path_threshold_slope", "path_slope", &P::path_threshold_slope),
    named("drainage_direction_method", "ddir", &P::drainage_direction_method),
    named("d8_dampening_factor", "d8_damp", &P::d8_dampening_factor),
    named("channel_initiation_method", "cim", &P::channel_initiation_method),
    named("threshold_area", "thresh_area", &P::threshold_area),
    named("ask_threshold", "ask_thresh", &P::ask_threshold),
    named("divergence_threshold", "div_thresh", &P::divergence_threshold),
    named("ask_exponent_k", "ask_k", &P::ask_exponent_k),
    named("sfp_subdivisions", "sfp_div", &P::sfp_subdivisions),
    named("ssfp_subdivisions", "ssfp_div", &P::ssfp_subdivisions),
    named("initial_canopy_wetness", "canopy_wet0", &P::initial_canopy_wetness),
    named("initial_upper_saturation", "sat_upper0", &P::initial_upper_saturation),
    named("initial_lower_saturation", "sat_lower0", &P::initial_lower_saturation),
    named("vegetation_height_range", "hveg", &P::vegetation_height_range),
    named("min_leaf_resistance_range", "rmin", &P::min_leaf_resistance_range),
    named("leaf_area_index_range", "lai", &P::leaf_area_index_range),
    named("canopy_storage_range", "cmax", &P::canopy_storage_range),
    named("saturation_water_content_range", "ths", &P::saturation_water_content_range),
    named("pore_size_index_range", "lam", &P::pore_size_index_range),
    named("saturated_water_potential_range", "psis", &P::saturated_water_potential_range),
    named("saturated_conductivity_range", "ksat", &P::saturated_conductivity_range),
    named("lower_layer_depth_range", "zlow", &P::lower_layer_depth_range),
    named("upper_layer_depth_range", "zup", &P::upper_layer_depth_range),
    named("residual_water_content_range", "thr", &P::residual_water_content_range),
    named("max_leaf_resistance_range", "rmax", &P::max_leaf_resistance_range),
    named("rivulet_gs_resistance_range", "gsr", &P::rivulet_gs_resistance_range),
    named("hillslope_soil_conductivity_range", "khs", &P::hillslope_soil_conductivity_range),
    named("channel_initial_discharge", "q0_chan", &P::channel_initial_discharge),
    named("subsurface_initial_discharge", "q0_sub", &P::subsurface_initial_discharge),
    named("channel_gs_resistance_range", "gsc", &P::channel_gs_resistance_range),
    named("channel_soil_conductivity_range", "kch", &P::channel_soil_conductivity_range),
  }};
}();
// clang-format on

// The field called `name`, if there is one.
[[nodiscard]] constexpr const NamedField* find_field(std::string_view name) noexcept {
  for (const NamedField& f : fields)
    if (f.name == name) return &f;
  return nullptr;
}

namespace detail {
consteval bool fields_are_consistent() {
  std::size_t values = 0;
  for (const NamedField& f : fields) values += value_count(f.kind);
  return values == 81;
}
static_assert(fields_are_consistent(), "the 42 named fields must hold the 81 values");
}  // namespace detail

}  // namespace mpar::params
