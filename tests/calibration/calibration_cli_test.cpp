// The calibration options on the real executable: the PEST template and
// parameter value file, values from a JSON or CSV file, and the schema.
#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/run_program.hpp"

namespace mpar::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::StartsWith;

constexpr std::string_view try_help = "Try 'mpar --help' for more information.\n";

// A copy of the example with another threshold area: a file that --values
// has something to change in.
std::string changed_example() {
  return example_with_record(23, "Threshold area =                             40000.00");
}

TEST(template_option, prints_the_template_and_writes_nothing) {
  TempDir dir;
  write_file(dir / "ryn.in", example_file());
  const RunResult plain = run_mpar(dir.path(), {.args = {"--template"}});
  EXPECT_EQ(plain.exit_status, 0) << plain.err;
  EXPECT_THAT(plain.out, StartsWith("ptf ~\n"));
  EXPECT_EQ(std::count(plain.out.begin(), plain.out.end(), '~'), 1 + 2 * 81);
  EXPECT_THAT(plain.out, HasSubstr("\r\nThreshold area = ~ thresh_area"));
  EXPECT_EQ(read_file(dir / "ryn.in"), example_file());

  const RunResult other = run_mpar(dir.path(), {.args = {"--template=@", "ryn.in"}});
  EXPECT_EQ(other.exit_status, 0);
  EXPECT_THAT(other.out, StartsWith("ptf @\n"));
  EXPECT_EQ(std::count(other.out.begin(), other.out.end(), '@'), 1 + 2 * 81);
}

TEST(template_option, a_delimiter_that_cannot_mark_a_space_is_a_usage_error) {
  const struct {
    const char* option;
    const char* message;
  } cases[] = {
      {"--template=a", "the template delimiter \"a\" is a letter or a digit"},
      {"--template=7", "the template delimiter \"7\" is a letter or a digit"},
      {"--template=-", "the template delimiter \"-\" appears in the parameter records"},
      {"--template==", "the template delimiter \"=\" appears in the parameter records"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.option);
    TempDir dir;
    write_file(dir / "ryn.in", example_file());
    const RunResult r = run_mpar(dir.path(), {.args = {c.option}});
    EXPECT_EQ(r.exit_status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "mpar: " + std::string(c.message) + "\n" + std::string(try_help));
    EXPECT_EQ(read_file(dir / "ryn.in"), example_file());
  }
}

TEST(pest_par_option, lists_every_value_by_its_calibration_name) {
  TempDir dir;
  write_file(dir / "ryn.in", example_file());
  const RunResult r = run_mpar(dir.path(), {.args = {"--pest-par"}});
  EXPECT_EQ(r.exit_status, 0) << r.err;
  EXPECT_THAT(r.out, StartsWith("single point\n"));
  EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1 + 81);
  EXPECT_THAT(r.out, HasSubstr("\nthresh_area 50000.0 1.0 0.0\n"));
}

TEST(values_option, json_round_trip_gives_the_same_file) {
  // --json of one file, applied to another: byte for byte the first.
  TempDir dir;
  write_file(dir / "ryn.in", example_file());
  fs::create_directory(dir / "other");
  write_file(dir / "other" / "ryn.in", changed_example());
  const RunResult json = run_mpar(dir.path(), {.args = {"--json"}});
  ASSERT_EQ(json.exit_status, 0);
  write_file(dir / "p.json", json.out);
  const RunResult r = run_mpar(dir.path(), {.args = {"--values", "p.json", "other"}});
  EXPECT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(read_file(dir / "other" / "ryn.in"), example_file());
}

TEST(values_option, a_csv_row_or_standard_input_sets_the_values) {
  const std::string table =
      "threshold_area,ksat_lo\r\n"
      "50000,1e-6\r\n"
      "1e8,2e-5\r\n";
  const struct {
    const char* name;
    std::vector<std::string> args;
    std::string input;  // standard input
    int status;
    std::string err;
    bool canonical;  // the file is then the example
  } cases[] = {
      {"row 1", {"--values", "t.csv", "--row", "1"}, "", 0, "", true},
      {"a row too large for its field",
       {"--values", "t.csv", "--row", "2"},
       "",
       12,
       "Value does not fit its field in record 23 (unit=12).\n"
       "t.csv:3: threshold_area: 1e+08 does not fit F10.2\n",
       false},
      {"JSON on standard input", {"--values", "-"}, "{\"threshold_area\": 50000}", 0, "", true},
      {"no such row",
       {"--values", "t.csv", "--row", "7"},
       "",
       2,
       "mpar: t.csv: no row 7: the file has 2\n" + std::string(try_help),
       false},
      {"an unknown column",
       {"--values", "bad.csv"},
       "",
       2,
       "mpar: bad.csv:1: unknown column \"treshold_area\"\n" + std::string(try_help),
       false},
      {"a file that is not there",
       {"--values", "none.csv"},
       "",
       2,
       "mpar: --values none.csv: No such file or directory\n" + std::string(try_help),
       false},
      {"--row without --values",
       {"--row", "3"},
       "",
       2,
       "mpar: --row goes with --values\n" + std::string(try_help),
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    write_file(dir / "ryn.in", changed_example());
    write_file(dir / "t.csv", table);
    write_file(dir / "bad.csv", "treshold_area\n1\n");
    RunOptions o{.args = c.args};
    if (!c.input.empty()) o.stdin_bytes = c.input;
    const RunResult r = run_mpar(dir.path(), o);
    EXPECT_EQ(r.exit_status, c.status);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(read_file(dir / "ryn.in"), c.canonical ? example_file() : changed_example());
  }
}

TEST(json_schema_option, prints_the_installed_schema) {
  TempDir dir;
  const RunResult r = run_mpar(dir.path(), {.args = {"--json-schema"}});
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_EQ(r.out,
            read_file(fs::path(MPAR_SOURCE_DIR) / "share/mpar/mpar-parameters-1.schema.json"));
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

}  // namespace
}  // namespace mpar::testing
