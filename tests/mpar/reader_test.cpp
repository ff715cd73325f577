// The reader as a library: what it stores, and where it says it stopped.
#include <bit>
#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "mpar/reader.hpp"
#include "support/run_program.hpp"

namespace mpar {
namespace {

using testing::TempDir;
using textio::Status;

// An empty failure means the whole read succeeded.
struct ReadOutcome {
  std::optional<ReadFailure> failure;
  params::ParameterSet set;
};

// Passes the bytes through a real file, opened read-only, and closes it before the directory goes
// out of scope.
ReadOutcome read_bytes(const std::string& bytes) {
  TempDir dir;
  testing::write_file(dir / "ryn.in", bytes);
  textio::TextFile file;
  textio::open_text_file(file, parameter_file_unit, (dir / "ryn.in").string(),
                         textio::Access::read_only);
  ReadOutcome o;
  o.failure = read_parameters(file, o.set);
  textio::close_text_file(file);
  return o;
}

TEST(reader, example_file_fills_every_kind_of_field) {
  const ReadOutcome o = read_bytes(testing::example_file());
  ASSERT_FALSE(o.failure.has_value());
  EXPECT_EQ(o.set.grid_spacing_x, 25.0F);
  EXPECT_EQ(o.set.dem_size_y, 320);
  EXPECT_EQ(o.set.catchment_cell_count, 52340);
  EXPECT_EQ(o.set.divergence_threshold, -0.05F);
  EXPECT_EQ(o.set.saturated_conductivity_range[1], 5.0e-5F);
  EXPECT_EQ(o.set.hydraulic_geometry[5][3], 0.15F);
  // Records 65 and 71 share a label; only their place tells them apart.
  EXPECT_EQ(o.set.channel_initial_discharge, 0.25F);
  EXPECT_EQ(o.set.subsurface_initial_discharge, 0.05F);
}

TEST(reader, failure_says_where_it_stopped) {
  const auto records = testing::split_records(testing::example_file());
  // Keeps the first n records, so text appended to the result becomes record n + 1: first(5) + "n
  // = 4.5" puts the bad integer in record 6.
  auto first = [&](std::size_t n) {
    std::string s;
    for (std::size_t i = 0; i < n; ++i) s += records[i] + "\r\n";
    return s;
  };
  struct Case {
    const char* name;
    std::string bytes;
    InputStep step;
    // Zero leaves the step number unchecked.
    int step_number;
    std::int64_t file_record;
    int layout_record;
    Status status;
  };
  // Steps count one for a header and two for a value record, first finding it and then reading its
  // values. Record 6 is the third value record after three headers, so its values are step 3 + 3 *
  // 2 = 9. Record 17 follows 3 headers, 11 value records and 2 more headers, which makes it step 3
  // + 2 * 11 + 3 = 28.
  const Case cases[] = {
      {"empty_file", "", InputStep::header_record, 1, 1, 1, Status::end_of_file},
      {"ends_inside_a_header", first(16), InputStep::header_record, 3 + 2 * 11 + 3, 17, 17,
       Status::end_of_file},
      {"ends_before_a_value_record", first(3), InputStep::value_record, 4, 4, 4,
       Status::end_of_file},
      {"bad_integer", first(5) + "n = 4.5\r\n", InputStep::values, 3 + 3 * 2, 6, 6,
       Status::invalid_character},
      {"too_few_values", first(29) + "r = 0.05\r\n", InputStep::values, 0, 30, 30,
       Status::end_of_file},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ReadOutcome o = read_bytes(c.bytes);
    ASSERT_TRUE(o.failure.has_value());
    EXPECT_EQ(o.failure->step, c.step);
    if (c.step_number != 0) {
      EXPECT_EQ(o.failure->step_number, c.step_number);
    }
    // File and layout records agree in these cases because no extra lines come before the failure.
    EXPECT_EQ(o.failure->file_record, c.file_record);
    EXPECT_EQ(o.failure->layout_record, c.layout_record);
    EXPECT_EQ(o.failure->status, c.status);
  }
}

TEST(reader, next_value_text_leaves_the_text_after_the_first_equals_sign) {
  TempDir dir;
  testing::write_file(dir / "f",
                      "no value here\r\na = b = 1\r\n" + std::string(511, 'x') + "=\r\nend\r\n");
  textio::TextFile file;
  textio::open_text_file(file, 12, (dir / "f").string(), textio::Access::read_only);
  // Left uninitialised, so the blanks checked below must have been written by next_value_text.
  std::array<char, line_length> buffer;
  std::int64_t records = 0;
  ASSERT_EQ(next_value_text(file, buffer, &records), Status::ok);
  // The record without an equals sign is passed over but still counted.
  EXPECT_EQ(records, 2);
  EXPECT_EQ(std::string(buffer.data(), 9), " b = 1   ");
  // The value text fills columns 0 to 5, and the rest must be blank.
  EXPECT_EQ(std::string(buffer.data(), buffer.size()).find_first_not_of(' ', 6), std::string::npos);
  // "=" in the last column: the value text is all blanks.
  ASSERT_EQ(next_value_text(file, buffer, &records), Status::ok);
  // This also shows that " b = 1" from the previous call is overwritten.
  EXPECT_EQ(std::string(buffer.data(), buffer.size()), std::string(line_length, ' '));
  // The last record has no equals sign, so the search runs on to the end of the file.
  EXPECT_EQ(next_value_text(file, buffer, &records), Status::end_of_file);
  textio::close_text_file(file);
}

}  // namespace
}  // namespace mpar
