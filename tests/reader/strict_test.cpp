// mpar --strict as a user runs it: what it refuses that the model reads
// without a word, the line that says so, and that a run without it reads
// the same files as it always has.
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "params/layout.hpp"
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

// Slips that the model reads without a word where no value is read from a
// line, or from where a person would read it: the line before a section's
// last parameter, the file's last lines, a header line, an "=" in a label,
// line ends of CR alone and an "=" past column 512. The default reading is
// held to what it has always done: the status, and a value or its located
// line.
struct SlipCase {
  const char* name;
  std::string bytes;
  std::string located;  // the line --strict ends with
  const char* field;    // what the lenient reading makes of it, as --json prints it
  const char* lenient;  // nullptr: the lenient reading fails too, with `lenient_line`
  std::string lenient_line = {};
};

std::string inserted(int number, const std::string& text) {
  return changed(number, text, true);
}

std::string without_record(int number) {
  Records r = split_records(example_file());
  r.erase(r.begin() + (number - 1));
  return join_records(r);
}

std::string with_lone_crs() {
  std::string bytes = example_file();
  std::erase(bytes, '\n');
  return bytes;
}

const std::vector<SlipCase>& slip_cases() {
  static const std::vector<SlipCase> cases = {
      // 1. A line too many before a section's last parameter, or after the
      // file's last one: the comment starts that people use, a note, and an
      // edited copy above or below the line.
      {"fortran_comment_before_a_sections_last_parameter",
       inserted(26, "C Exponent k of the ASk function =  3.00"),
       "ryn.in:26: Exponent k of the ASk function: the line is labelled \"C Exponent k of the ASk "
       "function\": a comment with an \"=\" in it?",
       "ask_exponent_k", "3.0"},
      {"percent_comment_before_a_sections_last_parameter",
       inserted(26, "% Exponent k of the ASk function =  3.00"),
       "ryn.in:26: Exponent k of the ASk function: the line is labelled \"% Exponent k of the ASk "
       "function\": a comment with an \"=\" in it?",
       "ask_exponent_k", "3.0"},
      {"note_before_a_sections_last_parameter", inserted(26, "Note: k = 3.00"),
       "ryn.in:27: Exponent k of the ASk function: the line is read as a header line of SOIL "
       "PARAMETERS, so its value is never read; line 26, labelled \"Note: k\", was read as "
       "Exponent k of the ASk function instead: a line too many above this one?",
       "ask_exponent_k", "3.0"},
      {"edited_copy_above_a_sections_last_line",
       inserted(26, "Exponent k of the ASk function = 3.00"),
       "ryn.in:27: Exponent k of the ASk function: the line is read as a header line of SOIL "
       "PARAMETERS, so its value is never read; line 26 was read as Exponent k of the ASk "
       "function instead: a copy of this line above it?",
       "ask_exponent_k", "3.0"},
      {"edited_copy_below_a_sections_last_line",
       inserted(27, "Exponent k of the ASk function = 3.00"),
       "ryn.in:27: Exponent k of the ASk function: the line is read as a header line of SOIL "
       "PARAMETERS, so its value is never read; line 26 was read as Exponent k of the ASk "
       "function instead: a copy of this line above it?",
       "ask_exponent_k", "2.0"},
      {"dashes_before_the_rivulet_sections_only_parameter",
       inserted(54, "-- GS resistance coefficent range = 9.00 9.00"),
       "ryn.in:54: GS resistance coefficent range: the line is labelled \"-- GS resistance "
       "coefficent range\": a comment with an \"=\" in it?",
       "rivulet_gs_resistance_range", "[9.0, 9.0]"},
      {"edited_copy_of_the_rivulet_sections_only_parameter",
       inserted(54, "GS resistance coefficent range = 9.00 9.00"),
       "ryn.in:55: GS resistance coefficent range: the line is read as a header line of CHANNEL "
       "NETWORK PARAMETERS, so its value is never read; line 54 was read as GS resistance "
       "coefficent range instead: a copy of this line above it?",
       "rivulet_gs_resistance_range", "[9.0, 9.0]"},
      {"rem_before_the_files_last_parameter",
       inserted(71, "REM Initial surface discharge at the outlet = 0.10"),
       "ryn.in:71: Initial surface discharge at the outlet: the line is labelled \"REM Initial "
       "surface discharge at the outlet\": a comment with an \"=\" in it?",
       "subsurface_initial_discharge", "0.1"},
      {"note_before_the_files_last_parameter", inserted(71, "outlet = 0.10"),
       "ryn.in:72: Initial surface discharge at the outlet: the line comes after the last "
       "parameter, where nothing is read; line 71, labelled \"outlet\", was read as Initial "
       "surface discharge at the outlet instead: a line too many above this one?",
       "subsurface_initial_discharge", "0.1"},
      {"edited_copy_below_the_files_last_line",
       inserted(72, "Initial surface discharge at the outlet = 0.10"),
       "ryn.in:72: Initial surface discharge at the outlet: the line comes after the last "
       "parameter, where nothing is read; line 71 was read as Initial surface discharge at the "
       "outlet instead: a copy of this line above it?",
       "subsurface_initial_discharge", "0.05"},
      {"note_after_the_last_parameter", inserted(72, "checked = yes"),
       "ryn.in:72: the line comes after the last parameter, where nothing is read: a note with an "
       "\"=\" in it? Write it without one",
       "subsurface_initial_discharge", "0.05"},
      {"note_with_equals_between_two_sections", inserted(27, "# soil = loam"),
       "ryn.in:27: the line is read as a header line of SOIL PARAMETERS, so its value is never "
       "read: a note with an \"=\" in it? Write it without one",
       "ask_exponent_k", "2.0"},
      {"header_line_missing", without_record(29),
       "ryn.in:29: Residual soil water content range: the line is read as a header line of SOIL "
       "PARAMETERS, so its value is never read: a header line missing above it?",
       "residual_water_content_range", nullptr,
       "ryn.in:36: Lower soil layer depth range: too few values: 2 needed, 1 given; line 30, "
       "labelled \"Saturation soil water content range\", was read as Residual soil water "
       "content range: a line too many or too few above it?"},
      {"parameter_line_without_equals_as_a_header",
       inserted(27, "Exponent k of the ASk function  3.00"),
       "ryn.in:27: Exponent k of the ASk function: the line is labelled as a parameter but is "
       "read as a header line of SOIL PARAMETERS; line 26 was read as Exponent k of the ASk "
       "function instead: a copy of this line above it?",
       "ask_exponent_k", "2.0"},
      {"note_in_the_middle_of_a_section", inserted(23, "Note: was = 40000"),
       "ryn.in:24: Threshold for the ASk function: the line is labelled \"Threshold area\"; line "
       "23, labelled \"Note: was\", was read as Threshold area: a line too many or too few above "
       "this one?",
       "ask_threshold", "50000.0"},
      {"edited_copy_in_the_middle_of_a_section", inserted(23, "Threshold area = 60000"),
       "ryn.in:24: Threshold for the ASk function: the line is labelled \"Threshold area\"; line "
       "23 is labelled so too and was read as Threshold area: a copy of this line above it?",
       "ask_threshold", "50000.0"},
      // 2. An "=" in a label, or after the values.
      {"equals_in_the_codes_of_a_label",
       changed(20, "Drainage directions method (LAD=1, LTD=2) = 2", false),
       "ryn.in:20: Drainage directions method (LAD:1,LTD:2): the label holds an \"=\": the value "
       "is read after the first one, from \"1, LTD\"",
       "drainage_direction_method", "1"},
      {"equals_in_a_note_in_a_label",
       changed(23, "Threshold area (A=50000 recommended) = 60000", false),
       "ryn.in:23: Threshold area: the label holds an \"=\": the value is read after the first "
       "one, from \"50000 recommended)\"",
       "threshold_area", "50000.0"},
      {"equals_in_a_note_after_the_value",
       changed(23, "Threshold area = 60000 ! was = 50000", false),
       "ryn.in:23: Threshold area: the label holds an \"=\": the value is read after the first "
       "one, from \"60000 ! was\"",
       "threshold_area", "60000.0"},
      // 5. What the model does not read of a line.
      {"equals_past_column_512", changed(23, padded_to("Threshold area", 521) + "= 60000", false),
       "ryn.in:23: Threshold area: the line's \"=\" stands past column 512, where reading stops, "
       "so the line is skipped as a comment and the value is looked for on the next line; shorten "
       "the line",
       "threshold_area", nullptr,
       "ryn.in:37: Saturated soil water potential range: too few values: 2 needed, 1 given; line "
       "24, labelled \"Threshold for the ASk function\", was read as Threshold area: a line too "
       "many or too few above it?"},
      {"lone_cr_inside_a_line", changed(23, "Threshold area = 50000.00\r60000", false),
       "ryn.in:23: Threshold area: the line holds a CR with no LF after it: the line is read only "
       "up to it, and the rest of it is never read; end the file's lines with LF or CR LF",
       "threshold_area", "50000.0"},
      {"lines_ended_by_cr_alone", with_lone_crs(),
       "ryn.in:1: the line holds a CR with no LF after it: the line is read only up to it, and "
       "the rest of it is never read; end the file's lines with LF or CR LF",
       "threshold_area", nullptr,
       "ryn.in:2: end of file: the file ends inside the header of STRUCTURAL PARAMETERS; its "
       "lines end with CR alone, which ends no line here, so the file reads as one line: end the "
       "file's lines with LF or CR LF"},
  };
  return cases;
}

TEST(strict, refuses_each_slip_on_its_line_and_a_lenient_run_reads_as_it_always_has) {
  for (const SlipCase& c : slip_cases()) {
    SCOPED_TRACE(c.name);
    const Ran strict = run_on(c.bytes, {"--strict"});
    EXPECT_EQ(strict.result.exit_status, 1);
    EXPECT_EQ(strict.result.err, read_error_line + c.located + "\n");
    EXPECT_EQ(strict.after, c.bytes);

    const Ran lenient = run_on(c.bytes, {"--json"});
    if (c.lenient == nullptr) {
      EXPECT_EQ(lenient.result.exit_status, 1);
      EXPECT_EQ(lenient.result.err, read_error_line + c.lenient_line + "\n");
      continue;
    }
    EXPECT_EQ(lenient.result.exit_status, 0);
    EXPECT_EQ(lenient.result.err, "");
    EXPECT_EQ(json_value(lenient.result.out, c.field), c.lenient);
  }
}

// A line put in by hand above or below each parameter line in turn: a
// commented-out copy under the comment starts people use, a note with an
// "=", and an edited copy of the line. Wherever the lenient reading takes
// another value for it, and wherever it swallows a section's last line, the
// strict one refuses, on the inserted line or on the one it displaced, or
// naming the inserted line; in the rows of the hydraulic geometry, which
// share their label, on the line after them.
TEST(strict, a_line_put_in_by_hand_beside_any_parameter_line_is_refused_naming_it) {
  const Records canonical = split_records(example_file());
  const Ran example = run_on(example_file(), {"--json"});
  const auto last_of_section = [](int number) {
    return number == static_cast<int>(params::layout.size()) ||
           params::layout[static_cast<std::size_t>(number)].kind != params::RecordKind::parameter;
  };
  const auto end_of_run = [](int number) {
    while (number < static_cast<int>(params::layout.size()) &&
           params::label(params::layout[static_cast<std::size_t>(number)]) ==
               params::label(params::layout[static_cast<std::size_t>(number - 1)]))
      ++number;
    return number;
  };
  const char* const forms[] = {"C ", "% ", "-- ", "REM ", "note", "copy above", "copy below"};
  int changing = 0;
  for (int number = 1; number <= static_cast<int>(canonical.size()); ++number) {
    const std::string& line = canonical[static_cast<std::size_t>(number - 1)];
    const auto eq = line.find('=');
    if (eq == std::string::npos) continue;
    std::string edited = line;
    const auto digit = edited.find_first_of("0123456789", eq);
    edited[digit] = edited[digit] == '7' ? '8' : '7';
    for (const std::string form : forms) {
      SCOPED_TRACE(form + " at line " + std::to_string(number));
      Records r = canonical;
      const bool below = form == "copy below";
      const int put = below ? number + 1 : number;  // the inserted line
      const int original = below ? number : number + 1;
      const std::string text = form == "note"             ? "Note: was =" + edited.substr(eq + 1)
                               : form.starts_with("copy") ? edited
                                                          : form + edited;
      r.insert(r.begin() + (put - 1), text);
      const std::string bytes = join_records(r);
      // A lenient reading that fails (a value of the wrong kind) is misled
      // too, but says so.
      const Ran lenient = run_on(bytes, {"--json"});
      const bool changes_a_value =
          lenient.result.exit_status == 0 && lenient.result.out != example.result.out;
      changing += changes_a_value ? 1 : 0;
      if (!changes_a_value && !last_of_section(number)) continue;
      const Ran strict = run_on(bytes, {"--strict", "--check"});
      EXPECT_EQ(strict.result.exit_status, 1);
      const std::string err = strict.result.err;
      const auto at = [&](int n) {
        return err.find("ryn.in:" + std::to_string(n) + ":") != err.npos;
      };
      const bool names_it = at(put) || at(original) ||
                            err.find("line " + std::to_string(put) + ",") != err.npos ||
                            (end_of_run(number) > number && at(end_of_run(number) + 1));
      EXPECT_TRUE(names_it) << err;
    }
  }
  EXPECT_GT(changing, 47 * 5) << "the lenient reading should be misled at most places";
}

}  // namespace
}  // namespace mpar::testing
