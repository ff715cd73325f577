// The 42 fields of `ParameterSet` by name, in declaration order. These are
// the names that scripts use: the keys of the JSON output, the NAME of
// `--set NAME=VALUES`, and the attributes of the Python package.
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
consteval NamedField named(std::string_view name, std::int32_t ParameterSet::*m) {
  return {name, FieldKind::integer, m, nullptr, nullptr};
}
consteval NamedField named(std::string_view name, float ParameterSet::*m) {
  return {name, FieldKind::real, nullptr, m, nullptr};
}
consteval NamedField named(std::string_view name, Range ParameterSet::*m) {
  return {name, FieldKind::range, nullptr, nullptr, m};
}
consteval NamedField geometry(std::string_view name) {
  return {name, FieldKind::geometry, nullptr, nullptr, nullptr};
}
}  // namespace detail

// clang-format off
inline constexpr std::array<NamedField, 42> fields = [] {
  using namespace detail;
  using P = ParameterSet;
  return std::array<NamedField, 42>{{
    named("grid_spacing_x", &P::grid_spacing_x),
    named("grid_spacing_y", &P::grid_spacing_y),
    named("time_resolution", &P::time_resolution),
    named("catchment_cell_count", &P::catchment_cell_count),
    named("dem_size_x", &P::dem_size_x),
    named("dem_size_y", &P::dem_size_y),
    named("simulation_start_interval", &P::simulation_start_interval),
    named("simulation_end_interval", &P::simulation_end_interval),
    named("simulation_period_size", &P::simulation_period_size),
    geometry("hydraulic_geometry"),
    named("depit_threshold_slope", &P::depit_threshold_slope),
    named("path_threshold_slope", &P::path_threshold_slope),
    named("drainage_direction_method", &P::drainage_direction_method),
    named("d8_dampening_factor", &P::d8_dampening_factor),
    named("channel_initiation_method", &P::channel_initiation_method),
    named("threshold_area", &P::threshold_area),
    named("ask_threshold", &P::ask_threshold),
    named("divergence_threshold", &P::divergence_threshold),
    named("ask_exponent_k", &P::ask_exponent_k),
    named("sfp_subdivisions", &P::sfp_subdivisions),
    named("ssfp_subdivisions", &P::ssfp_subdivisions),
    named("initial_canopy_wetness", &P::initial_canopy_wetness),
    named("initial_upper_saturation", &P::initial_upper_saturation),
    named("initial_lower_saturation", &P::initial_lower_saturation),
    named("vegetation_height_range", &P::vegetation_height_range),
    named("min_leaf_resistance_range", &P::min_leaf_resistance_range),
    named("leaf_area_index_range", &P::leaf_area_index_range),
    named("canopy_storage_range", &P::canopy_storage_range),
    named("saturation_water_content_range", &P::saturation_water_content_range),
    named("pore_size_index_range", &P::pore_size_index_range),
    named("saturated_water_potential_range", &P::saturated_water_potential_range),
    named("saturated_conductivity_range", &P::saturated_conductivity_range),
    named("lower_layer_depth_range", &P::lower_layer_depth_range),
    named("upper_layer_depth_range", &P::upper_layer_depth_range),
    named("residual_water_content_range", &P::residual_water_content_range),
    named("max_leaf_resistance_range", &P::max_leaf_resistance_range),
    named("rivulet_gs_resistance_range", &P::rivulet_gs_resistance_range),
    named("hillslope_soil_conductivity_range", &P::hillslope_soil_conductivity_range),
    named("channel_initial_discharge", &P::channel_initial_discharge),
    named("subsurface_initial_discharge", &P::subsurface_initial_discharge),
    named("channel_gs_resistance_range", &P::channel_gs_resistance_range),
    named("channel_soil_conductivity_range", &P::channel_soil_conductivity_range),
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
