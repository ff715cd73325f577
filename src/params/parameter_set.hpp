// The parameter record of the catchment model: every value of the parameter
// file, 42 fields holding 81 values, each a 32-bit integer or a
// single-precision real. A default-constructed record is all zero; nothing
// checks any value against a range.
#pragma once

#include <array>
#include <cstdint>

namespace mpar::params {

// A field of two reals: the first and the second value of its record.
using Range = std::array<float, 2>;
// One row of the hydraulic geometry: the four values of one record.
using GeometryRow = std::array<float, 4>;

struct ParameterSet {
  float grid_spacing_x = 0;
  float grid_spacing_y = 0;
  float time_resolution = 0;
  std::int32_t catchment_cell_count = 0;
  std::int32_t dem_size_x = 0;
  std::int32_t dem_size_y = 0;
  std::int32_t simulation_start_interval = 0;
  std::int32_t simulation_end_interval = 0;
  std::int32_t simulation_period_size = 0;
  std::array<GeometryRow, 6> hydraulic_geometry{};
  float depit_threshold_slope = 0;
  float path_threshold_slope = 0;
  std::int32_t drainage_direction_method = 0;  // 1 LAD, 2 LTD
  float d8_dampening_factor = 0;
  std::int32_t channel_initiation_method = 0;  // 1 A, 2 ASk, 3 ND
  float threshold_area = 0;
  float ask_threshold = 0;
  float divergence_threshold = 0;
  float ask_exponent_k = 0;
  std::int32_t sfp_subdivisions = 0;
  std::int32_t ssfp_subdivisions = 0;
  float initial_canopy_wetness = 0;
  float initial_upper_saturation = 0;
  float initial_lower_saturation = 0;
  Range vegetation_height_range{};
  Range min_leaf_resistance_range{};
  Range leaf_area_index_range{};
  Range canopy_storage_range{};
  Range saturation_water_content_range{};
  Range pore_size_index_range{};
  Range saturated_water_potential_range{};
  Range saturated_conductivity_range{};
  Range lower_layer_depth_range{};
  Range upper_layer_depth_range{};
  Range residual_water_content_range{};
  Range max_leaf_resistance_range{};
  Range rivulet_gs_resistance_range{};
  Range hillslope_soil_conductivity_range{};
  float channel_initial_discharge = 0;
  float subsurface_initial_discharge = 0;
  Range channel_gs_resistance_range{};
  Range channel_soil_conductivity_range{};
};

}  // namespace mpar::params
