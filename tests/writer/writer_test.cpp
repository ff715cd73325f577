// The writer's records, and its rule that a record is written only when it
// reads back as written.
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <numeric>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "params/layout.hpp"
#include "support/records.hpp"
#include "support/text_reading.hpp"
#include "textio/edit_format.hpp"
#include "writer/writer.hpp"

namespace mpar::writer {
namespace {

using params::ParameterSet;
using testing::edit_parameter_records;
using testing::first_unreadable_record;
using testing::reads_back;
using testing::Records;

TEST(writer, zero_record_set_gives_the_canonical_lengths) {
  const Records records = edit_parameter_records(ParameterSet{});
  const std::size_t chars =
      std::accumulate(records.begin(), records.end(), std::size_t{0},
                      [](std::size_t n, const std::string& r) { return n + r.size(); });
  EXPECT_EQ(chars, 4242U);  // 4384 bytes on disk with the line ends
  EXPECT_EQ(records[3], "Grid spacing along the x-direction = " + std::string(12, ' ') + "0.00");
  EXPECT_EQ(records[17], "Depit threshold slope = " + std::string(25, ' ') + "0.000E+00");
  EXPECT_EQ(records[19], "Drainage directions method (LAD:1,LTD:2) = " + std::string(6, ' ') + "0");
  EXPECT_EQ(records[57], "Hydraulic geometry parameters = " + std::string(14, ' ') +
                             "   0.000   0.000   0.000   0.000");
  EXPECT_EQ(records[48], "ATMOSPHERE PARAMETERS");
  EXPECT_EQ(records[49], params::separator_rule);
  // Record numbers start at 1, so 0 is free to mean that every record reads back.
  EXPECT_EQ(first_unreadable_record(records), 0);
}

TEST(writer, refuses_exactly_the_records_that_would_not_read_back) {
  constexpr float nan = std::numeric_limits<float>::quiet_NaN();
  constexpr float inf = std::numeric_limits<float>::infinity();
  const float subnormal = std::numeric_limits<float>::denorm_min();
  struct Case {
    const char* name;
    std::function<void(ParameterSet&)> change;
    int refused;    // 0: every record reads back
    // It counts from 0 within the record, so 0 stands both for a refused first value and for no
    // refusal at all; only together with the record number is it clear which. Cases that leave it
    // out expect 0.
    int value = 0;  // the value of the refused record that is named
  };
  // Where the index is 1 or 3, the fault lies past the first field. -2.5e-7 becomes -0.250E-06,
  // ten characters that leave no blank after the value before it. 10000.000 needs nine columns
  // where F8.3 has eight, so the fourth value of record 63 turns into asterisks.
  const Case cases[] = {
      {"fits", [](ParameterSet& s) { s.threshold_area = 9999999.0F; }, 0},
      {"asterisks_under_F10.2", [](ParameterSet& s) { s.threshold_area = 1.0e8F; }, 23},
      {"asterisks_under_I7", [](ParameterSet& s) { s.dem_size_x = -1234567; }, 6},
      {"widest_integer_under_I7", [](ParameterSet& s) { s.dem_size_x = -123456; }, 0},
      {"asterisks_under_I10", [](ParameterSet& s) { s.catchment_cell_count = INT32_MIN; }, 8},
      {"negative_first_value_under_E10.3",
       [](ParameterSet& s) { s.saturated_conductivity_range[0] = -1.0F; }, 0},
      {"negative_second_value_under_E10.3",
       [](ParameterSet& s) { s.saturated_conductivity_range[1] = -2.5e-7F; }, 34, 1},
      {"full_width_first_of_4F8.3", [](ParameterSet& s) { s.hydraulic_geometry[0][0] = 1234.567F; },
       0},
      {"full_width_second_of_4F8.3",
       [](ParameterSet& s) { s.hydraulic_geometry[2][1] = -999.999F; }, 60, 1},
      {"asterisks_in_the_last_of_4F8.3",
       [](ParameterSet& s) { s.hydraulic_geometry[5][3] = 10000.0F; }, 63, 3},
      {"nan_after_a_number",
       [](ParameterSet& s) {
         // NaN is the second value here, hence index 1; the next case swaps the two values and is
         // accepted.
         s.residual_water_content_range = {0.05F, nan};
       },
       30, 1},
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
         // Record 5 must be named although its value is assigned last, since the lowest refused
         // record number counts.
         s.subsurface_initial_discharge = 1.0e9F;
         s.grid_spacing_y = 1.0e9F;
       },
       5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ParameterSet set;
    c.change(set);
    EXPECT_EQ(first_unreadable_record(edit_parameter_records(set)), c.refused);
    // The same set goes through canonical_text, which reports the refused record and value itself,
    // so both routes have to name the same record.
    const CanonicalText text = canonical_text(set);
    EXPECT_EQ(text.refused_record, c.refused);
    EXPECT_EQ(text.refused_value, c.value);
  }
}

TEST(writer, canonical_text_is_the_records_with_their_line_ends) {
  ParameterSet set;
  set.grid_spacing_x = 1.5F;
  set.threshold_area = 1.0e8F;  // refused, and still written out as asterisks
  set.depit_threshold_slope = 0.005F;
  // 10000.0 overflows F8.3 and would get record 58 refused too, but record 23 comes first and is
  // the one reported below.
  set.hydraulic_geometry[0] = {1.0F, 0.5F, -0.5F, 10000.0F};
  const CanonicalText text = canonical_text(set);
  std::string joined;
  for (const std::string& record : edit_parameter_records(set)) joined += record + "\r\n";
  EXPECT_EQ(text.view(), joined);
  // The size equals that of the all-zero set, because each value is edited into a fixed width and
  // an overflow fills its own field without lengthening the record.
  EXPECT_EQ(text.view().size(), 4384U);
  EXPECT_EQ(text.record(4),
            "Grid spacing along the x-direction = " + std::string(12, ' ') + "1.50");
  EXPECT_EQ(text.record(23), "Threshold area = " + std::string(26, ' ') + std::string(10, '*'));
  EXPECT_EQ(text.record(18), "Depit threshold slope = " + std::string(25, ' ') + "0.500E-02");
  // The four fields of a repeat count side by side, the last one overflowing.
  EXPECT_EQ(text.record(58), "Hydraulic geometry parameters = " + std::string(14, ' ') +
                                 "   1.000   0.500  -0.500" + std::string(8, '*'));
  // record() takes numbers from 1 while layout is indexed from 0, so both sides mean the last
  // record. Its length leaves out the line end.
  EXPECT_EQ(text.record(71).size(), record_length(params::layout[70]));
  EXPECT_EQ(text.refused_record, 23);
}

// The value the reader cannot take back, judged from the text alone: a field
// of asterisks, a field that runs into the one before it, or the smallest
// subnormal, which reads as out of range. Nothing when every field reads.
std::optional<int> refused_by_its_text(const params::LayoutRecord& record,
                                       const std::string& text) {
  const auto count = static_cast<int>(record.field.value_count());
  for (int k = 0; k < count; ++k) {
    // The first column is a zero-based offset into the record's text, label included, as substr
    // expects.
    const params::ValueColumns c = params::value_columns(record, k);
    const std::string field = text.substr(c.first, c.width);
    if (field.find('*') != std::string::npos) return k;
    // The field must hold at least one character that is not a blank: for a blank one
    // find_first_not_of gives npos, and substr throws.
    const std::string shown = field.substr(field.find_first_not_of(' '));
    if (shown == "0.140E-44" || shown == "-0.140E-44") return k;
    // Both sides of the boundary must be filled for two values to run together, as in
    // 0.000-999.999; one blank on either side keeps them apart. The first value is exempt because
    // what precedes it is the label, not a number.
    if (k > 0 && field.front() != ' ' && text[c.first - 1] != ' ') return k;
  }
  return std::nullopt;
}

std::vector<float> sample_reals() {
  std::vector<float> v = {0.0F,
                          -0.0F,
                          std::numeric_limits<float>::infinity(),
                          -std::numeric_limits<float>::infinity(),
                          std::numeric_limits<float>::quiet_NaN(),
                          std::numeric_limits<float>::denorm_min(),
                          std::numeric_limits<float>::max()};
  // Steps of three run from the smallest subnormal, 2^-149, to 2^127, the largest power of two a
  // float holds: 93 values.
  for (int e = -149; e <= 127; e += 3) v.push_back(std::ldexp(1.0F, e));
  for (int e = -45; e <= 38; ++e) v.push_back(std::pow(10.0F, static_cast<float>(e)));
  // Around the overflow limits of F10.1 to F10.4, F8.3 and the full widths.
  for (float x : {99999999.0F, 9999999.5F, 999999.99F, 99999.999F, 9999.9999F, 9999.9995F,
                  999.9995F, 1234567.0F, 123456.7F, 12345.6789F, 1234.567F, 0.0005F, 0.00005F})
    v.push_back(x);
  // The fixed seed gives the same bit patterns on every run, so a failure can be repeated. Raw
  // bits can form any float, NaNs and subnormals among them.
  std::mt19937 random(20261220);
  for (int i = 0; i < 150; ++i)
    v.push_back(std::bit_cast<float>(static_cast<std::uint32_t>(random())));
  // The size is taken before the loop because push_back makes v grow; testing against v.size()
  // would never end. The 347 values become 694.
  const std::size_t n = v.size();
  for (std::size_t i = 0; i < n; ++i) v.push_back(-v[i]);
  return v;
}

// Sets of the sample values: neighbouring fields alternate between two
// values, so that every pair of sample values meets across a field boundary
// in both orders.
void for_each_sample_set(const std::function<void(const ParameterSet&)>& visit) {
  const std::vector<float> reals = sample_reals();
  // The lengths lie on both sides of the field widths: 1234567 and -123456 fill I7, -1234567 is
  // one too long, -999999999 fills I10 and INT32_MIN is one too long.
  const std::int32_t integers[] = {0,          7,         -999,     -1000,    9999,
                                   10000,      -123456,   1234567,  -1234567, 999999999,
                                   -999999999, INT32_MAX, INT32_MIN};
  // Index a takes every 31st value, 23 of the 694, and b takes them all, which makes 23 * 694 =
  // 15962 sets.
  for (std::size_t a = 0; a < reals.size(); a += 31) {
    for (std::size_t b = 0; b < reals.size(); ++b) {
      ParameterSet set;
      // The count runs on through the whole set and skips integers, so the alternation does not
      // restart with each record.
      std::size_t k = 0;
      for (const params::LayoutRecord& r : params::layout) {
        for (std::size_t i = 0; i < r.field.value_count(); ++i) {
          const params::ValueRef v = r.field.value(i);
          if (v.is_integer()) {
            // Integer fields within one set share a single sample; as b advances, the 13 samples
            // come round in turn.
            params::integer_value(set, v) = integers[(a + b) % std::size(integers)];
          } else {
            params::real_value(set, v) = (k++ % 2 == 0) ? reals[a] : reals[b];
          }
        }
      }
      visit(set);
      // A failed ASSERT in the visitor returns from the visitor alone, so the sweep has to be
      // stopped here.
      if (::testing::Test::HasFailure()) return;
    }
  }
}

TEST(writer, read_back_rule_agrees_with_what_the_text_shows) {
  std::size_t refusals = 0;
  for_each_sample_set([&](const ParameterSet& set) {
    const Records records = edit_parameter_records(set);
    const CanonicalText canonical = canonical_text(set);
    int first_refused = 0;
    int first_value = 0;
    for (const params::LayoutRecord& r : params::layout) {
      // Headings and separators hold no values to judge.
      if (r.kind != params::RecordKind::parameter) continue;
      const std::string& text = records[static_cast<std::size_t>(r.number - 1)];
      const std::optional<int> refused = refused_by_its_text(r, text);
      refusals += refused ? 1 : 0;
      ASSERT_EQ(reads_back(r, text), !refused) << text;
      // Only the first refusal is kept, to match what canonical_text reports; later ones still
      // count in refusals and are still checked against reads_back.
      if (refused && first_refused == 0) {
        first_refused = r.number;
        first_value = *refused;
      }
    }
    ASSERT_EQ(canonical.refused_record, first_refused);
    ASSERT_EQ(canonical.refused_value, first_value)
        << canonical.record(first_refused == 0 ? 1 : first_refused);
  });
  // Without a single refusal the comparison would have tested only the accepting side, and would
  // still pass.
  EXPECT_GT(refusals, 0U);
}

// What the writer writes, the strict reading takes, and reads to the values
// that the lenient one reads.
TEST(writer, every_text_it_writes_reads_strictly) {
  std::size_t written = 0;
  for_each_sample_set([&](const ParameterSet& set) {
    const CanonicalText canonical = canonical_text(set);
    // This leaves the lambda only, and the sweep goes on with the next set. Refused texts are
    // outside the promise tested here.
    if (canonical.refused_record != 0) return;
    ++written;
    ParameterSet lenient;
    ParameterSet strict;
    // The result holds a failure or nothing, so false means that the text was read.
    ASSERT_FALSE(testing::read_text(canonical.view(), lenient, reader::Strictness::lenient));
    const std::optional<reader::ReadFailure> f =
        testing::read_text(canonical.view(), strict, reader::Strictness::strict);
    ASSERT_FALSE(f) << "refused at record " << f->layout_record << ":\n" << canonical.view();
    // Bytes are compared because NaN is unequal to itself under ==, and because 0.0 and -0.0 would
    // pass as equal.
    ASSERT_EQ(std::memcmp(&strict, &lenient, sizeof strict), 0) << canonical.view();
  });
  // If every set were refused, the visitor would return early each time and nothing would have
  // been read.
  EXPECT_GT(written, 0U);
}

}  // namespace
}  // namespace mpar::writer
