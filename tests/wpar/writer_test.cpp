// The writer's records, and its rule that a record is written only when it
// reads back as written.
#include <cmath>
#include <functional>
#include <limits>
#include <numeric>
#include <string>

#include <gtest/gtest.h>

#include "params/layout.hpp"
#include "wpar/writer.hpp"

namespace mpar::wpar {
namespace {

using params::ParameterSet;

TEST(writer, zero_record_set_gives_the_canonical_lengths) {
  const Records records = edit_parameter_records(ParameterSet{});
  // The sum leaves out the line ends. Two bytes for each of 71 records make 142, and 4242 + 142 =
  // 4384.
  const std::size_t chars =
      std::accumulate(records.begin(), records.end(), std::size_t{0},
                      [](std::size_t n, const std::string& r) { return n + r.size(); });
  EXPECT_EQ(chars, 4242U);  // 4384 bytes on disk with the line ends
  // Indexes here are zero-based, so records[3] is record 4 in the numbering that
  // first_unreadable_record returns, where 0 is left free to mean that none was refused.
  EXPECT_EQ(records[3], "Grid spacing along the x-direction = " + std::string(12, ' ') + "0.00");
  EXPECT_EQ(records[17], "Depit threshold slope = " + std::string(25, ' ') + "0.000E+00");
  EXPECT_EQ(records[19], "Drainage directions method (LAD:1,LTD:2) = " + std::string(6, ' ') + "0");
  EXPECT_EQ(records[57], "Hydraulic geometry parameters = " + std::string(14, ' ') +
                             "   0.000   0.000   0.000   0.000");
  EXPECT_EQ(records[48], "ATMOSPHERE PARAMETERS");
  EXPECT_EQ(records[49], params::separator_rule);
  EXPECT_EQ(first_unreadable_record(records), 0);
}

TEST(writer, refuses_exactly_the_records_that_would_not_read_back) {
  constexpr float nan = std::numeric_limits<float>::quiet_NaN();
  constexpr float inf = std::numeric_limits<float>::infinity();
  // This is 2^-149, about 1.4E-45, which E10.3 shows as 0.140E-44.
  const float subnormal = std::numeric_limits<float>::denorm_min();
  struct Case {
    const char* name;
    std::function<void(ParameterSet&)> change;
    int refused;  // 0: every record reads back
  };
  // The limits come from counting characters. 9999999.00 just fills the ten columns of F10.2,
  // while 100000000.00 needs twelve and turns into asterisks. -123456 fills I7, -1234567 needs
  // eight, and -2147483648 needs eleven under I10. A number that fills its field passes as the
  // first value but is refused as a later one, where it touches its neighbour, as in
  // 0.000-999.999.
  const Case cases[] = {
      {"fits", [](ParameterSet& s) { s.threshold_area = 9999999.0F; }, 0},
      {"asterisks_under_F10.2", [](ParameterSet& s) { s.threshold_area = 1.0e8F; }, 23},
      {"asterisks_under_I7", [](ParameterSet& s) { s.dem_size_x = -1234567; }, 6},
      {"widest_integer_under_I7", [](ParameterSet& s) { s.dem_size_x = -123456; }, 0},
      {"asterisks_under_I10", [](ParameterSet& s) { s.catchment_cell_count = INT32_MIN; }, 8},
      {"negative_first_value_under_E10.3",
       [](ParameterSet& s) { s.saturated_conductivity_range[0] = -1.0F; }, 0},
      {"negative_second_value_under_E10.3",
       [](ParameterSet& s) { s.saturated_conductivity_range[1] = -2.5e-7F; }, 34},
      {"full_width_first_of_4F8.3", [](ParameterSet& s) { s.hydraulic_geometry[0][0] = 1234.567F; },
       0},
      {"full_width_second_of_4F8.3",
       [](ParameterSet& s) { s.hydraulic_geometry[2][1] = -999.999F; }, 60},
      {"nan_after_a_number",
       [](ParameterSet& s) {
         // These are the two values of the next case in the other order: NaN in second place is
         // refused, NaN in first place is not.
         s.residual_water_content_range = {0.05F, nan};
       },
       30},
      {"nan_before_a_number",
       [](ParameterSet& s) {
         s.residual_water_content_range = {nan, 0.05F};
       },
       0},
      {"infinity_alone", [](ParameterSet& s) { s.channel_initial_discharge = -inf; }, 0},
      {"smallest_subnormal_under_E10.3",
       [&](ParameterSet& s) { s.depit_threshold_slope = subnormal; }, 18},
      {"negative_smallest_subnormal", [&](ParameterSet& s) { s.path_threshold_slope = -subnormal; },
       19},
      {"first_of_two_refusals_is_named",
       [](ParameterSet& s) {
         // The higher-numbered record is assigned first, so a result of 5 shows that the search
         // follows record order and not the order of assignment.
         s.subsurface_initial_discharge = 1.0e9F;
         s.grid_spacing_y = 1.0e9F;
       },
       5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new set for each case keeps one case's change from reaching the next.
    ParameterSet set;
    c.change(set);
    EXPECT_EQ(first_unreadable_record(edit_parameter_records(set)), c.refused);
  }
}

}  // namespace
}  // namespace mpar::wpar
