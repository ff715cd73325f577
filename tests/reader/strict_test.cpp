// mpar --strict as a user runs it: what it refuses that the model reads
// without a word, the line that says so, and that a run without it reads
// the same files as it always has.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/run_program.hpp"

namespace mpar::testing {
namespace {

using Records = std::vector<std::string>;

constexpr const char* read_error_line = "error when reading the parameter file\n";

std::string& record(Records& r, int number) {
  return r.at(static_cast<std::size_t>(number - 1));
}

// The example with record `number` replaced by `text`, or with `text`
// inserted as a line of its own above it.
std::string changed(int number, const std::string& text, bool insert) {
  Records r = split_records(example_file());
  if (insert) {
    r.insert(r.begin() + (number - 1), text);
  } else {
    record(r, number) = text;
  }
  return join_records(r);
}

struct Ran {
  RunResult result;
  std::string after;
};

Ran run_on(const std::string& bytes, std::vector<std::string> args) {
  TempDir dir;
  write_file(dir / "ryn.in", bytes);
  Ran run{run_mpar(dir.path(), {.args = std::move(args)}), {}};
  run.after = read_file(dir / "ryn.in");
  return run;
}

struct RuleCase {
  const char* name;
  int record;
  std::string text;
  bool insert;          // a line inserted above `record`, not `record` changed
  std::string located;  // the line --strict ends with
  const char* field;    // what the lenient reading makes of it
  const char* lenient;  // as --json prints it
};

std::string padded_to(std::string text, std::size_t column) {
  text.resize(column - 1, ' ');
  return text;
}

const std::vector<RuleCase>& rule_cases() {
  static const std::vector<RuleCase> cases = {
      // 1. Labels.
      {"commented_out_copy_that_kept_its_equals", 23, "# previous value = 40000.0 (changed 2024)",
       true,
       "ryn.in:23: Threshold area: the line is labelled \"# previous value\": a comment with an "
       "\"=\" in it?",
       "ask_threshold", "50000.0"},
      {"line_of_the_next_parameter", 23, "Threshold for the ASk function = 250.00", false,
       "ryn.in:23: Threshold area: the line is labelled \"Threshold for the ASk function\": a line "
       "too many or too few above it?",
       "threshold_area", "250.0"},
      {"start_of_another_label", 23, "Time = 40000", false,
       "ryn.in:23: Threshold area: the line is labelled \"Time\": a line too many or too few above "
       "it?",
       "threshold_area", "40000.0"},
      // 2. Further values and ignored exponents.
      {"blank_between_thousands", 23, "Threshold area = 50 000", false,
       "ryn.in:23: Threshold area: \"000\" after the value is ignored; is \"50 000\" one number?",
       "threshold_area", "50.0"},
      {"comma_between_thousands", 8, "Number of cells within the catchment = 52,340", false,
       "ryn.in:8: Number of cells within the catchment: \"340\" after the value is ignored; is "
       "\"52,340\" one number?",
       "catchment_cell_count", "52"},
      {"decimal_comma", 21, "D8-LAD/D8-LTD method dampening factor = 1,5", false,
       "ryn.in:21: D8-LAD/D8-LTD method dampening factor: \"5\" after the value is ignored; is "
       "\"1,5\" one number?",
       "d8_dampening_factor", "1.0"},
      {"repeat_of_more_values_than_a_range_takes", 30, "Residual soil water content range = 3*0.05",
       false,
       "ryn.in:30: Residual soil water content range: \"3*0.05\" repeats more values than the 2 "
       "the record takes",
       "residual_water_content_range", "[0.05, 0.05]"},
      {"exponent_letter_without_digits", 23, "Threshold area = 12d", false,
       "ryn.in:23: Threshold area: \"12d\": the exponent has no digits and is ignored",
       "threshold_area", "12.0"},
      // 3. Values that are not there.
      {"sign_alone", 23, "Threshold area = -", false,
       "ryn.in:23: Threshold area: \"-\" has no digits and is read as 0", "threshold_area", "0.0"},
      {"exponent_alone", 23, "Threshold area = E5", false,
       "ryn.in:23: Threshold area: \"E5\" has no digits and is read as 0", "threshold_area", "0.0"},
      {"empty_value_between_commas", 30, "Residual soil water content range = ,0.08", false,
       "ryn.in:30: Residual soil water content range: value 1 is empty: nothing is read for it",
       "residual_water_content_range", "[0.0, 0.08]"},
      {"repeat_of_no_value", 30, "Residual soil water content range = 2*", false,
       "ryn.in:30: Residual soil water content range: \"2*\" repeats no value: nothing is read "
       "for it",
       "residual_water_content_range", "[0.0, 0.0]"},
      {"slash_before_the_last_value", 30, "Residual soil water content range = 0.05 / 0.08", false,
       "ryn.in:30: Residual soil water content range: \"/\" ends the values before value 2: "
       "nothing is read for it",
       "residual_water_content_range", "[0.05, 0.0]"},
      // 4. A value cut where reading of the line stops.
      {"value_across_column_512", 23, padded_to("Threshold area =", 511) + "9.5", false,
       "ryn.in:23: Threshold area: \"9.\" is cut: the line is longer than the 512 characters "
       "that are read",
       "threshold_area", "9.0"},
  };
  return cases;
}

TEST(strict, each_rule_names_its_line_and_a_lenient_run_reads_as_it_always_has) {
  for (const RuleCase& c : rule_cases()) {
    SCOPED_TRACE(c.name);
    const std::string bytes = changed(c.record, c.text, c.insert);
    const Ran strict = run_on(bytes, {"--strict"});
    EXPECT_EQ(strict.result.exit_status, 1);
    EXPECT_EQ(strict.result.err, read_error_line + c.located + "\n");
    EXPECT_EQ(strict.after, bytes);

    const Ran lenient = run_on(bytes, {"--json"});
    EXPECT_EQ(lenient.result.exit_status, 0);
    EXPECT_EQ(lenient.result.err, "");
    EXPECT_EQ(json_value(lenient.result.out, c.field), c.lenient);
  }
}

// What a person writes and means as the file says: shortened, re-spaced and
// foreign labels of the parameter itself, units and comments after the
// values, the separators and repeats that give every value.
TEST(strict, what_reads_as_it_looks_passes_and_is_rewritten) {
  const struct {
    int record;
    const char* text;
  } cases[] = {
      {23, "Thresh = 50000"},
      {23, "threshold   AREA (m2) = 50000"},
      {4, "dx = 25 m"},
      {5, "= 25.0 ! metres"},
      {30, "Residual soil water content range = 0.05, 0.08"},
      {58, "Hydraulic geometry parameters = 0.3 0.5 0.4 0.3"},
      {59, "Hydraulic geometry parameters = 2*0.2 2*0.1"},
      {54, "GS resistance coefficient range = 2.0 3.0"},
      {18, "Depit threshold slope = 1e-4"},
      {20, "Drainage directions method = 2 (LTD)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const std::string bytes = changed(c.record, c.text, false);
    const Ran lenient = run_on(bytes, {});
    const Ran strict = run_on(bytes, {"--strict"});
    EXPECT_EQ(strict.result.exit_status, 0);
    EXPECT_EQ(strict.result.err, "");
    EXPECT_EQ(strict.after, lenient.after);
  }
}

// A refusal is the reader's in every mode, standard input included; a file
// that passes is handled as without --strict.
TEST(strict, goes_with_every_mode) {
  const std::string refused = changed(23, "Threshold area = 50 000", false);
  const std::string located =
      ": Threshold area: \"000\" after the value is ignored; is \"50 000\" one number?\n";
  const std::vector<std::vector<std::string>> modes = {
      {"--check"}, {"--diff"}, {"--json"}, {"--set", "dem_size_x=512"}, {"--template"}};
  for (const auto& mode : modes) {
    SCOPED_TRACE(mode.front());
    std::vector<std::string> args = mode;
    args.insert(args.begin(), "--strict");
    const Ran run = run_on(refused, args);
    EXPECT_EQ(run.result.exit_status, 1);
    EXPECT_EQ(run.result.err, read_error_line + std::string("ryn.in:23") + located);
    EXPECT_EQ(run.result.out, "");
    EXPECT_EQ(run.after, refused);
  }
  TempDir dir;
  const RunResult from_input =
      run_mpar(dir.path(), {.args = {"--strict", "-"}, .stdin_bytes = refused});
  EXPECT_EQ(from_input.exit_status, 1);
  EXPECT_EQ(from_input.err, read_error_line + std::string("<stdin>:23") + located);
  EXPECT_EQ(from_input.out, refused) << "standard input is given back as it came";

  const RunResult canonical =
      run_mpar(dir.path(), {.args = {"--strict", "-"}, .stdin_bytes = example_file()});
  EXPECT_EQ(canonical.exit_status, 0);
  EXPECT_EQ(canonical.out, example_file());
}

// A commented-out copy of a parameter line that kept its "=", above each
// parameter line in turn: the lenient reading takes it for the parameter,
// and often reads other values for later ones without a word. The strict
// one refuses it on its own line, every time.
TEST(strict, a_commented_out_copy_above_any_parameter_line_is_refused_there) {
  const Records canonical = split_records(example_file());
  const Ran example = run_on(example_file(), {"--json"});
  int changing = 0;
  for (int number = 1; number <= static_cast<int>(canonical.size()); ++number) {
    const std::string& line = canonical[static_cast<std::size_t>(number - 1)];
    const auto eq = line.find('=');
    if (eq == std::string::npos) continue;
    SCOPED_TRACE(line);
    const std::string bytes = changed(number, "# previous value =" + line.substr(eq + 1), true);
    const Ran lenient = run_on(bytes, {"--json"});
    const bool changes_a_value = lenient.result.out != example.result.out;
    changing += changes_a_value ? 1 : 0;
    const Ran strict = run_on(bytes, {"--strict", "--check"});
    EXPECT_EQ(strict.result.exit_status, 1);
    const std::string label = line.substr(0, line.find(" ="));
    EXPECT_EQ(strict.result.err, read_error_line + std::string("ryn.in:") + std::to_string(number) +
                                     ": " + label +
                                     ": the line is labelled \"# previous value\": a comment "
                                     "with an \"=\" in it?\n");
  }
  EXPECT_GT(changing, 30) << "the lenient reading should be misled at most places";
}

}  // namespace
}  // namespace mpar::testing
