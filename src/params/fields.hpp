// The 42 fields of `ParameterSet` by name, in declaration order: the one
// model of a field that everything walks. The names are the ones scripts use
// (the keys of the JSON output, the NAME of `--set NAME=VALUES`, the
// attributes of the Python package); each field also has a short stem from
// which the calibration names of its values derive (params/values.hpp).
//
// A field holds one integer, one real, a range of two reals or the six rows
// of four reals of the hydraulic geometry. `ValueRef` names one of the 81
// values, `FieldRef` a field or one geometry row: what a record of the file
// carries, and what `--set` may name.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "params/parameter_set.hpp"

namespace mpar::params {

enum class FieldKind : std::uint8_t { integer, real, range, geometry };

// The values of the geometry: six rows of four.
inline constexpr std::size_t geometry_rows = 6;
inline constexpr std::size_t geometry_columns = 4;

// How many values a field holds: 1, 1, 2 or 24.
[[nodiscard]] constexpr std::size_t value_count(FieldKind kind) noexcept {
  switch (kind) {
    case FieldKind::integer:
    case FieldKind::real:
      return 1;
    case FieldKind::range:
      return 2;
    case FieldKind::geometry:
      return geometry_rows * geometry_columns;
  }
  return 0;
}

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

  static consteval NamedField of(std::string_view name, std::string_view stem,
                                 std::int32_t ParameterSet::*m) {
    return {name, stem, FieldKind::integer, m, nullptr, nullptr};
  }
  static consteval NamedField of(std::string_view name, std::string_view stem,
                                 float ParameterSet::*m) {
    return {name, stem, FieldKind::real, nullptr, m, nullptr};
  }
  static consteval NamedField of(std::string_view name, std::string_view stem,
                                 Range ParameterSet::*m) {
    return {name, stem, FieldKind::range, nullptr, nullptr, m};
  }
  static consteval NamedField geometry(std::string_view name, std::string_view stem) {
    return {name, stem, FieldKind::geometry, nullptr, nullptr, nullptr};
  }
};

// clang-format off
inline constexpr std::array<NamedField, 42> fields = {{
    NamedField::of("grid_spacing_x", "dx", &ParameterSet::grid_spacing_x),
    NamedField::of("grid_spacing_y", "dy", &ParameterSet::grid_spacing_y),
    NamedField::of("time_resolution", "dt", &ParameterSet::time_resolution),
    NamedField::of("catchment_cell_count", "ncells", &ParameterSet::catchment_cell_count),
    NamedField::of("dem_size_x", "ncols", &ParameterSet::dem_size_x),
    NamedField::of("dem_size_y", "nrows", &ParameterSet::dem_size_y),
    NamedField::of("simulation_start_interval", "t_start", &ParameterSet::simulation_start_interval),
    NamedField::of("simulation_end_interval", "t_end", &ParameterSet::simulation_end_interval),
    NamedField::of("simulation_period_size", "n_steps", &ParameterSet::simulation_period_size),
    NamedField::geometry("hydraulic_geometry", "hg"),
    NamedField::of("depit_threshold_slope", "depit_slope", &ParameterSet::depit_threshold_slope),
    NamedField::of("path_threshold_slope", "path_slope", &ParameterSet::path_threshold_slope),
    NamedField::of("drainage_direction_method", "ddir", &ParameterSet::drainage_direction_method),
    NamedField::of("d8_dampening_factor", "d8_damp", &ParameterSet::d8_dampening_factor),
    NamedField::of("channel_initiation_method", "cim", &ParameterSet::channel_initiation_method),
    NamedField::of("threshold_area", "thresh_area", &ParameterSet::threshold_area),
    NamedField::of("ask_threshold", "ask_thresh", &ParameterSet::ask_threshold),
    NamedField::of("divergence_threshold", "div_thresh", &ParameterSet::divergence_threshold),
    NamedField::of("ask_exponent_k", "ask_k", &ParameterSet::ask_exponent_k),
    NamedField::of("sfp_subdivisions", "sfp_div", &ParameterSet::sfp_subdivisions),
    NamedField::of("ssfp_subdivisions", "ssfp_div", &ParameterSet::ssfp_subdivisions),
    NamedField::of("initial_canopy_wetness", "canopy_wet0", &ParameterSet::initial_canopy_wetness),
    NamedField::of("initial_upper_saturation", "sat_upper0", &ParameterSet::initial_upper_saturation),
    NamedField::of("initial_lower_saturation", "sat_lower0", &ParameterSet::initial_lower_saturation),
    NamedField::of("vegetation_height_range", "hveg", &ParameterSet::vegetation_height_range),
    NamedField::of("min_leaf_resistance_range", "rmin", &ParameterSet::min_leaf_resistance_range),
    NamedField::of("leaf_area_index_range", "lai", &ParameterSet::leaf_area_index_range),
    NamedField::of("canopy_storage_range", "cmax", &ParameterSet::canopy_storage_range),
    NamedField::of("saturation_water_content_range", "ths", &ParameterSet::saturation_water_content_range),
    NamedField::of("pore_size_index_range", "lam", &ParameterSet::pore_size_index_range),
    NamedField::of("saturated_water_potential_range", "psis", &ParameterSet::saturated_water_potential_range),
    NamedField::of("saturated_conductivity_range", "ksat", &ParameterSet::saturated_conductivity_range),
    NamedField::of("lower_layer_depth_range", "zlow", &ParameterSet::lower_layer_depth_range),
    NamedField::of("upper_layer_depth_range", "zup", &ParameterSet::upper_layer_depth_range),
    NamedField::of("residual_water_content_range", "thr", &ParameterSet::residual_water_content_range),
    NamedField::of("max_leaf_resistance_range", "rmax", &ParameterSet::max_leaf_resistance_range),
    NamedField::of("rivulet_gs_resistance_range", "gsr", &ParameterSet::rivulet_gs_resistance_range),
    NamedField::of("hillslope_soil_conductivity_range", "khs", &ParameterSet::hillslope_soil_conductivity_range),
    NamedField::of("channel_initial_discharge", "q0_chan", &ParameterSet::channel_initial_discharge),
    NamedField::of("subsurface_initial_discharge", "q0_sub", &ParameterSet::subsurface_initial_discharge),
    NamedField::of("channel_gs_resistance_range", "gsc", &ParameterSet::channel_gs_resistance_range),
    NamedField::of("channel_soil_conductivity_range", "kch", &ParameterSet::channel_soil_conductivity_range),
}};
// clang-format on

// What a reference to no field (a header record's) names: a field with no
// name, no stem and no member of the set. Its kind is real, so that it is
// no integer; it holds no value to ask for.
inline constexpr NamedField no_named_field = {"", "", FieldKind::real, nullptr, nullptr, nullptr};

// Field `f` of `fields`, or `no_named_field` for a number past their end.
[[nodiscard]] constexpr const NamedField& named_field(std::size_t f) noexcept {
  return f < fields.size() ? fields[f] : no_named_field;
}

// The number of the field called `name` in `fields`, or -1.
[[nodiscard]] constexpr int field_number(std::string_view name) noexcept {
  for (std::size_t f = 0; f < fields.size(); ++f)
    if (fields[f].name == name) return static_cast<int>(f);
  return -1;
}

// The field called `name`, if there is one.
[[nodiscard]] constexpr const NamedField* find_field(std::string_view name) noexcept {
  const int f = field_number(name);
  return f < 0 ? nullptr : &fields[static_cast<std::size_t>(f)];
}

// One value: value `index` of field `field` of `fields` (0 or 1 for a
// range, row * 4 + column for the geometry, 0 otherwise).
struct ValueRef {
  std::uint8_t field = 0;
  std::uint8_t index = 0;

  [[nodiscard]] constexpr const NamedField& named() const noexcept { return named_field(field); }
  [[nodiscard]] constexpr bool is_integer() const noexcept {
    return named().kind == FieldKind::integer;
  }
  friend constexpr bool operator==(ValueRef, ValueRef) = default;
};

// The value itself: `integer_value` for an integer field, `real_value` for
// the others.
[[nodiscard]] constexpr std::int32_t& integer_value(ParameterSet& set, ValueRef ref) noexcept {
  return set.*ref.named().integer;
}
[[nodiscard]] constexpr std::int32_t integer_value(const ParameterSet& set, ValueRef ref) noexcept {
  return set.*ref.named().integer;
}
template <class Set>
[[nodiscard]] constexpr auto& real_value(Set& set, ValueRef ref) noexcept {
  const NamedField& f = ref.named();
  switch (f.kind) {
    case FieldKind::real:
      return set.*f.real;
    case FieldKind::range:
      return (set.*f.range)[ref.index];
    default:
      return set.hydraulic_geometry[ref.index / geometry_columns][ref.index % geometry_columns];
  }
}

// Copies value `v` of `from` into `to`.
constexpr void copy_value(ParameterSet& to, const ParameterSet& from, ValueRef v) noexcept {
  if (v.is_integer()) {
    integer_value(to, v) = integer_value(from, v);
  } else {
    real_value(to, v) = real_value(from, v);
  }
}

// A whole field, or one row of the hydraulic geometry: what one parameter
// record of the file carries, and what `--set` may name.
struct FieldRef {
  // No field at all: what a header record of the file carries.
  static constexpr std::uint8_t no_field = 0xFF;

  std::uint8_t field = no_field;
  std::int8_t row = -1;  // 0 to 5 for one row of the geometry; -1 for the whole field

  // The field called `name`, whole.
  static consteval FieldRef of(std::string_view name) {
    return {static_cast<std::uint8_t>(field_number(name)), -1};
  }
  // Row `row` (0 to 5) of the hydraulic geometry.
  static consteval FieldRef geometry_row(int row) {
    return {static_cast<std::uint8_t>(field_number("hydraulic_geometry")),
            static_cast<std::int8_t>(row)};
  }

  // The field, or `no_named_field` for none.
  [[nodiscard]] constexpr const NamedField& named() const noexcept { return named_field(field); }
  [[nodiscard]] constexpr bool is_integer() const noexcept {
    return named().kind == FieldKind::integer;
  }
  // The row of a geometry row (0 to 5), for indexing.
  [[nodiscard]] constexpr std::size_t row_index() const noexcept {
    return static_cast<std::size_t>(static_cast<std::uint8_t>(row));
  }
  [[nodiscard]] constexpr std::size_t value_count() const noexcept {
    if (field == no_field) return 0;
    return row >= 0 ? geometry_columns : params::value_count(named().kind);
  }
  // Value `i` of those it holds, in the order of the record.
  [[nodiscard]] constexpr ValueRef value(std::size_t i) const noexcept {
    const std::size_t first = row >= 0 ? row_index() * geometry_columns : 0;
    return {field, static_cast<std::uint8_t>(first + i)};
  }
  // Whether it holds (at least part of) the values of `other`.
  [[nodiscard]] constexpr bool overlaps(const FieldRef& other) const noexcept {
    return field == other.field && (row < 0 || other.row < 0 || row == other.row);
  }
  friend constexpr bool operator==(const FieldRef&, const FieldRef&) = default;
};

// Calls `visit(ref)` for each of the 81 values of a set, in the order of the
// field table, the geometry row by row.
template <typename Visit>
constexpr void for_each_value(Visit&& visit) {
  for (std::size_t f = 0; f < fields.size(); ++f)
    for (std::size_t i = 0; i < value_count(fields[f].kind); ++i)
      visit(ValueRef{static_cast<std::uint8_t>(f), static_cast<std::uint8_t>(i)});
}

inline constexpr std::size_t value_total = [] {
  std::size_t n = 0;
  for (const NamedField& f : fields) n += value_count(f.kind);
  return n;
}();
static_assert(value_total == 81, "the 42 named fields must hold the 81 values");

}  // namespace mpar::params
