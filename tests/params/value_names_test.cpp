// The one parser of value names: each form where its user takes it and
// nowhere else, every listed name read back to what it names, and the names
// that only look like one refused, however many digits they hold.
#include "params/value_names.hpp"

#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace mpar::params {
namespace {

constexpr std::uint8_t field_of(std::string_view name) {
  return static_cast<std::uint8_t>(field_number(name));
}

struct Named {
  const char* name;
  ValueSpan values;
  bool json_key;  // a JSON values file's key takes it, as a CSV column and --set do
};

TEST(value_names, each_form_names_its_values) {
  const std::uint8_t ksat = field_of("saturated_conductivity_range");
  const std::uint8_t geometry = field_of("hydraulic_geometry");
  const std::vector<Named> cases = {
      {"threshold_area", {field_of("threshold_area"), 0, 1}, true},
      {"dem_size_x", {field_of("dem_size_x"), 0, 1}, true},
      {"saturated_conductivity_range", {ksat, 0, 2}, true},
      {"hydraulic_geometry", {geometry, 0, 24}, true},
      {"hydraulic_geometry[1]", {geometry, 0, 4}, true},
      {"hydraulic_geometry[6]", {geometry, 20, 4}, true},
      {"saturated_conductivity_range[1]", {ksat, 0, 1}, true},
      {"saturated_conductivity_range[2]", {ksat, 1, 1}, true},
      {"hydraulic_geometry[2][3]", {geometry, 6, 1}, true},
      {"hydraulic_geometry[6][4]", {geometry, 23, 1}, true},
      {"ksat_lo", {ksat, 0, 1}, false},
      {"KSAT_HI", {ksat, 1, 1}, false},
      {"hg2_3", {geometry, 6, 1}, false},
      {"thresh_area", {field_of("threshold_area"), 0, 1}, false},
  };
  for (const Named& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(parse_value_name(c.name, column_name_forms), c.values);
    EXPECT_EQ(parse_value_name(c.name, setting_name_forms), c.values);
    EXPECT_EQ(parse_value_name(c.name, every_name_form).has_value(), c.json_key);
  }
  EXPECT_FALSE(parse_value_name("ksat", column_name_forms));
  EXPECT_FALSE(parse_value_name("ksat_lo[1]", column_name_forms));
}

TEST(value_names, names_that_only_look_like_one_name_nothing) {
  const char* const refused[] = {
      "",
      "threshold",
      "Threshold_area",
      "threshold_area ",
      "threshold_area[1]",
      "saturated_conductivity_range[0]",
      "saturated_conductivity_range[3]",
      "saturated_conductivity_range[01]",
      "saturated_conductivity_range[1][1]",
      "saturated_conductivity_range[+1]",
      "saturated_conductivity_range[ 1]",
      "saturated_conductivity_range[1 ]",
      "saturated_conductivity_range[]",
      "saturated_conductivity_range[1",
      "saturated_conductivity_range1]",
      // Beyond any integer: once read as 0, and then as value 255 of the range.
      "saturated_conductivity_range[18446744073709551617]",
      "hydraulic_geometry[18446744073709551617]",
      "hydraulic_geometry[1][18446744073709551617]",
      "hydraulic_geometry[0]",
      "hydraulic_geometry[7]",
      "hydraulic_geometry[1][0]",
      "hydraulic_geometry[1][5]",
      "hydraulic_geometry[1][2][3]",
      "hydraulic_geometry[1]x",
      "hydraulic_geometry[]",
      "hydraulic_geometry[[1]]",
      "ksat_lo",
  };
  for (const char* name : refused) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(parse_value_name(name, every_name_form));
  }
}

// Every name listed for a set of forms reads back to the values it was
// listed for, no two names pick the same values, and the forms left out
// list nothing of their own.
TEST(value_names, every_listed_name_reads_back_to_its_values) {
  const std::vector<std::pair<const char*, NameForms>> form_sets = {
      {"every form", every_name_form},
      {"--set", setting_name_forms},
      {"whole fields", {true, false, false, false}},
      {"single values", {false, false, true, true}},
  };
  for (const auto& [what, forms] : form_sets) {
    SCOPED_TRACE(what);
    std::set<std::string> names;
    std::set<std::tuple<int, int, int>> spans;
    std::size_t single_values = 0;
    for_each_value_name(forms, [&](const ValueName& name, ValueSpan span) {
      const std::string text(name.view());
      SCOPED_TRACE(text);
      EXPECT_EQ(parse_value_name(text, forms), span);
      EXPECT_TRUE(names.insert(text).second);
      EXPECT_TRUE(spans.insert({span.field, span.first, span.count}).second);
      single_values += span.count == 1 ? 1 : 0;
    });
    // 42 fields, 16 of them ranges of two ends; the geometry has six rows of four.
    const std::size_t ranges = 16;
    std::size_t expected = 0;
    expected += forms.whole_field ? fields.size() : 0;
    expected += forms.geometry_row ? geometry_rows : 0;
    expected += forms.range_end ? 2 * ranges : 0;
    expected += forms.geometry_value ? geometry_rows * geometry_columns : 0;
    EXPECT_EQ(names.size(), expected);
    if (forms.range_end && forms.geometry_value && forms.whole_field) {
      EXPECT_EQ(single_values, value_total) << "every value has a name of its own";
    }
  }
}

TEST(value_names, calibration_names_are_found_in_any_case) {
  EXPECT_EQ(find_calibration_name("ksat_lo"),
            (ValueRef{field_of("saturated_conductivity_range"), 0}));
  EXPECT_EQ(find_calibration_name("KSAT_HI"),
            (ValueRef{field_of("saturated_conductivity_range"), 1}));
  EXPECT_EQ(find_calibration_name("Hg6_4"), (ValueRef{field_of("hydraulic_geometry"), 23}));
  EXPECT_EQ(find_calibration_name("thresh_area"), (ValueRef{field_of("threshold_area"), 0}));
  EXPECT_FALSE(find_calibration_name("ksat"));
  EXPECT_FALSE(find_calibration_name("threshold_area"));
}

TEST(value_names, a_span_overlaps_the_records_that_carry_its_values) {
  const ValueSpan cell = *parse_value_name("hydraulic_geometry[2][3]", every_name_form);
  EXPECT_TRUE(cell.overlaps(FieldRef::geometry_row(1)));
  EXPECT_FALSE(cell.overlaps(FieldRef::geometry_row(0)));
  EXPECT_FALSE(cell.overlaps(FieldRef::geometry_row(2)));
  const ValueSpan end = *parse_value_name("vegetation_height_range[2]", every_name_form);
  EXPECT_TRUE(end.overlaps(FieldRef::of("vegetation_height_range")));
  EXPECT_FALSE(end.overlaps(FieldRef::of("leaf_area_index_range")));
  EXPECT_FALSE(end.overlaps(FieldRef{}));  // a header record carries no field
}

}  // namespace
}  // namespace mpar::params
