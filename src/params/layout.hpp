// The canonical layout of the parameter file: 71 records in eight sections,
// each with its label or title, its compiled edit format and the field of
// `ParameterSet` that it carries. The reader and the writer both walk this
// one table; nothing else knows the layout.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "params/fields.hpp"
#include "params/parameter_set.hpp"
#include "params/value_lines.hpp"
#include "textio/edit_format.hpp"

namespace mpar::params {

// Builds at compile time a table with one entry per line of the parameter file and checks it in
// the same build. The helpers in `detail` turn a number, a section, a text and a format string
// into a record; separators and titles carry no field, while a parameter record is tied to a field
// or to one geometry row. The table is constant and its texts are string literals, so the code
// holds no mutable state and needs no set-up call. `label` derives the short name of a record from
// its text, and it relies on the " = " ending that the closing check enforces.
enum class RecordKind : std::uint8_t { separator, title, parameter };

struct LayoutRecord {
  // Always the array index plus one, so record n is `layout[n - 1]`; inserting a record means
  // renumbering all that follow.
  int number;  // 1 to 71, the record's place in the canonical file
  // From 1 to 8, never falling and never skipping a number from one record to the next.
  int section;
  RecordKind kind;
  // For a parameter record this includes the closing " = ", whose last blank counts towards the
  // width of the line.
  std::string_view text;  // the label, the title or the separator rule
  textio::EditFormat format;
  // In separators and titles this stays at `no_field` (0xFF). Its `value_count()` is then 0, but
  // `named()` would index far past the 42 fields, so look at `kind` or the count first.
  FieldRef field;  // parameter records only
};

// The parameter file's name, as the model opens it: the file that a
// directory stands for, and the one a run of the command line without a
// PATH reads.
inline constexpr std::string_view parameter_file_name = "ryn.in";
// The unit under which the reader and the writer connect the parameter file;
// failure lines name it.
inline constexpr std::int32_t parameter_file_unit = 12;
// The reader sees the first 512 characters of a record, and the writer's
// read-back check must see a record the same way.
inline constexpr std::size_t record_view_length = 512;

inline constexpr std::string_view separator_rule =
    "------------------------------------------------------------------------------";
// Counts the dashes in the build, since a rule one dash short or long is hard to see by eye.
static_assert(separator_rule.size() == 78);

namespace detail {
// The empty braces at the end give a default `FieldRef`, which holds no values, so a walk over the
// values of a separator does nothing.
consteval LayoutRecord sep(int number, int section) {
  return {number, section, RecordKind::separator, separator_rule, textio::compile_format("A"), {}};
}
consteval LayoutRecord title(int number, int section, std::string_view text) {
  return {number, section, RecordKind::title, text, textio::compile_format("A"), {}};
}
// A field name that is not in `fields` still makes a `FieldRef`: `field_number` returns -1, which
// becomes 0xFF, the same as `no_field`. The record then counts 0 values, the total falls short of
// 81 and the static_assert below stops the build.
consteval LayoutRecord param(int number, int section, std::string_view label,
                             std::string_view format, FieldRef field) {
  return {number, section, RecordKind::parameter, label, textio::compile_format(format), field};
}

}  // namespace detail

// clang-format off
inline constexpr std::array<LayoutRecord, 71> layout = [] {
  using namespace detail;
  // The blanks (nX) in a format make up for the length of the label, so a label and its format
  // change together. Record 4 has a label of 37 characters and 6X, record 23 one of 17 and 26X:
  // both put the number field after 43 characters.
  return std::array<LayoutRecord, 71>{{
    sep(1, 1),
    title(2, 1, "STRUCTURAL PARAMETERS"),
    sep(3, 1),
    param(4, 1, "Grid spacing along the x-direction = ", "A, 6X, F10.2", FieldRef::of("grid_spacing_x")),
    param(5, 1, "Grid spacing along the y-direction = ", "A, 6X, F10.2", FieldRef::of("grid_spacing_y")),
    param(6, 1, "DEM rectangle size along the x-direction = ", "A, I7", FieldRef::of("dem_size_x")),
    param(7, 1, "DEM rectangle size along the y-direction = ", "A, I7", FieldRef::of("dem_size_y")),
    param(8, 1, "Number of cells within the catchment = ", "A, 1X, I10", FieldRef::of("catchment_cell_count")),
    param(9, 1, "Time resolution = ", "A, 24X, F10.1", FieldRef::of("time_resolution")),
    param(10, 1, "Size of the simulation period = ", "A, 8X, I10", FieldRef::of("simulation_period_size")),
    param(11, 1, "Time interval of the simulation start = ", "A, I10", FieldRef::of("simulation_start_interval")),
    param(12, 1, "Time interval of the simulation end = ", "A, 2X, I10", FieldRef::of("simulation_end_interval")),
    param(13, 1, "Time interval subdivisions (SFP) = ", "A, 5X, I10", FieldRef::of("sfp_subdivisions")),
    param(14, 1, "Time interval subdivisions (SSFP) = ", "A, 4X, I10", FieldRef::of("ssfp_subdivisions")),

    sep(15, 2),
    title(16, 2, "TERRAIN ANALYSIS PARAMETERS"),
    sep(17, 2),
    param(18, 2, "Depit threshold slope = ", "A, 24X, 1E10.3", FieldRef::of("depit_threshold_slope")),
    param(19, 2, "Path threshold slope = ", "A, 25X, 1E10.3", FieldRef::of("path_threshold_slope")),
    param(20, 2, "Drainage directions method (LAD:1,LTD:2) = ", "A, 3X, I4", FieldRef::of("drainage_direction_method")),
    param(21, 2, "D8-LAD/D8-LTD method dampening factor = ", "A, 3X, 1F10.2", FieldRef::of("d8_dampening_factor")),
    param(22, 2, "Channel initiation method (A:1,ASk:2,ND:3) = ", "A, 1X, I4", FieldRef::of("channel_initiation_method")),
    param(23, 2, "Threshold area = ", "A, 26X, 1F10.2", FieldRef::of("threshold_area")),
    param(24, 2, "Threshold for the ASk function = ", "A, 10X, 1F10.2", FieldRef::of("ask_threshold")),
    param(25, 2, "Threshold for the normalized divergence = ", "A, 6X, 1E10.3", FieldRef::of("divergence_threshold")),
    param(26, 2, "Exponent k of the ASk function = ", "A, 10X, 1F10.2", FieldRef::of("ask_exponent_k")),

    sep(27, 3),
    title(28, 3, "SOIL PARAMETERS"),
    sep(29, 3),
    param(30, 3, "Residual soil water content range = ", "A, 8X, 2F10.3", FieldRef::of("residual_water_content_range")),
    param(31, 3, "Saturation soil water content range = ", "A, 6X, 2F10.3", FieldRef::of("saturation_water_content_range")),
    param(32, 3, "Pore-size distribution index range = ", "A, 7X, 2F10.3", FieldRef::of("pore_size_index_range")),
    param(33, 3, "Saturated soil water potential range = ", "A, 4X, 2F10.2", FieldRef::of("saturated_water_potential_range")),
    param(34, 3, "Saturated soil water conductivity range = ", "A, 6X, 2E10.3", FieldRef::of("saturated_conductivity_range")),
    param(35, 3, "Upper soil layer depth range = ", "A, 12X, 2F10.2", FieldRef::of("upper_layer_depth_range")),
    param(36, 3, "Lower soil layer depth range = ", "A, 12X, 2F10.2", FieldRef::of("lower_layer_depth_range")),
    param(37, 3, "Initial upper layer saturation = ", "A, 11X, 1F10.3", FieldRef::of("initial_upper_saturation")),
    param(38, 3, "Initial lower layer saturation = ", "A, 11X, 1F10.3", FieldRef::of("initial_lower_saturation")),

    sep(39, 4),
    title(40, 4, "VEGETATION PARAMETERS"),
    sep(41, 4),
    param(42, 4, "Vegetation height range = ", "A, 17X, 2F10.2", FieldRef::of("vegetation_height_range")),
    param(43, 4, "Canopy storage range = ", "A, 22X, 2F10.4", FieldRef::of("canopy_storage_range")),
    param(44, 4, "Leaf Area Index range = ", "A, 19X, 2F10.2", FieldRef::of("leaf_area_index_range")),
    param(45, 4, "Minimum leaf resistance range = ", "A, 11X, 2F10.2", FieldRef::of("min_leaf_resistance_range")),
    param(46, 4, "Maximum leaf resistance range = ", "A, 11X, 2F10.2", FieldRef::of("max_leaf_resistance_range")),
    param(47, 4, "Initial canopy wetness = ", "A, 19X, 1F10.3", FieldRef::of("initial_canopy_wetness")),

    sep(48, 5),
    title(49, 5, "ATMOSPHERE PARAMETERS"),
    sep(50, 5),

    sep(51, 6),
    title(52, 6, "RIVULET NETWORK PARAMETERS"),
    sep(53, 6),
    // "coefficent" is how this record has always been labelled; files in use carry it.
    param(54, 6, "GS resistance coefficent range = ", "A, 10X, 2F10.2", FieldRef::of("rivulet_gs_resistance_range")),

    sep(55, 7),
    title(56, 7, "CHANNEL NETWORK PARAMETERS"),
    sep(57, 7),
    param(58, 7, "Hydraulic geometry parameters = ", "A, 14X, 4F8.3", FieldRef::geometry_row(0)),
    param(59, 7, "Hydraulic geometry parameters = ", "A, 14X, 4F8.3", FieldRef::geometry_row(1)),
    param(60, 7, "Hydraulic geometry parameters = ", "A, 14X, 4F8.3", FieldRef::geometry_row(2)),
    param(61, 7, "Hydraulic geometry parameters = ", "A, 14X, 4F8.3", FieldRef::geometry_row(3)),
    param(62, 7, "Hydraulic geometry parameters = ", "A, 14X, 4F8.3", FieldRef::geometry_row(4)),
    param(63, 7, "Hydraulic geometry parameters = ", "A, 14X, 4F8.3", FieldRef::geometry_row(5)),
    param(64, 7, "GS resistance coefficient range = ", "A, 9X, 2F10.2", FieldRef::of("channel_gs_resistance_range")),
    param(65, 7, "Initial surface discharge at the outlet = ", "A, 1X, 1F10.2", FieldRef::of("channel_initial_discharge")),

    sep(66, 8),
    title(67, 8, "SUBSURFACE NETWORK PARAMETERS"),
    sep(68, 8),
    param(69, 8, "Hillslope soil conductivity range = ", "A, 12X, 2E10.3", FieldRef::of("hillslope_soil_conductivity_range")),
    param(70, 8, "Channel soil conductivity range = ", "A, 14X, 2E10.3", FieldRef::of("channel_soil_conductivity_range")),
    param(71, 8, "Initial surface discharge at the outlet = ", "A, 1X, 1F10.2", FieldRef::of("subsurface_initial_discharge")),
  }};
}();
// clang-format on

static_assert(layout.size() == record_count);

// A parameter record's label without its " = ": "Threshold area". The text
// of a title or a separator is its own label.
[[nodiscard]] constexpr std::string_view label(const LayoutRecord& record) noexcept {
  // Labels are not unique: records 58 to 63 share one, and so do 65 and 71. Use the record number
  // or the field to tell records apart.
  std::string_view s = record.text;
  // Drops the three characters " = ", so the 17 characters of "Threshold area = " become 14. The
  // consistency check guarantees that ending for parameter records.
  if (record.kind == RecordKind::parameter) s.remove_suffix(3);
  return s;
}

namespace detail {
// Being consteval, this runs only in the compiler and costs nothing at run time; the first broken
// rule returns false.
consteval bool layout_is_consistent() {
  int parameters = 0;
  int values = 0;
  int previous_section = 0;
  for (std::size_t i = 0; i < layout.size(); ++i) {
    const LayoutRecord& r = layout[i];
    // Ties the written number to the position, so a row that is missing, doubled or out of place
    // is caught here.
    if (r.number != static_cast<int>(i) + 1) return false;
    // Starting from 0 with steps of at most one, and ending at 8 as the last line demands, the
    // sections must include each of 1 to 8.
    if (r.section < previous_section || r.section > previous_section + 1) return false;
    previous_section = r.section;
    const auto eq = r.text.find('=');
    if (r.kind == RecordKind::parameter) {
      // Every label holds exactly one "=", with one blank before and after.
      if (eq != r.text.size() - 2 || r.text.back() != ' ' || r.text[eq - 1] != ' ') return false;
      ++parameters;
      // A geometry row adds 4, a range 2 and a single value 1: 6 rows, 16 ranges and 25 single
      // values give 24 + 32 + 25 = 81.
      values += static_cast<int>(r.field.value_count());
    } else if (eq != std::string_view::npos) {
      // A title or separator must not contain "=", so that the sign appears in parameter records
      // alone.
      return false;
    }
  }
  // The 47 are the 41 fields other than the geometry, one record each, plus its six rows. With
  // three heading records in each of the eight sections that makes 71; section 5 has a heading and
  // no parameters.
  return parameters == 47 && values == 81 && previous_section == 8;
}
static_assert(layout_is_consistent(),
              "the layout table must hold 71 records, 47 parameters, 81 values");
}  // namespace detail

}  // namespace mpar::params
