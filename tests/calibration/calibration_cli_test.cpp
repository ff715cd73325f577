// The calibration options on the real executable: the PEST template and
// parameter value file, values from a JSON or CSV file, and the schema.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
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

// The usage errors tested below, which exit with status 2, end with this line. Failures of the
// parameter file itself (status 1 or 12) and the answer of --check (status 3) come without it, so
// those cases spell out their whole standard error.
constexpr std::string_view try_help = "Try 'mpar --help' for more information.\n";

// A copy of the example with another threshold area: a file that --values
// has something to change in.
std::string changed_example() {
  // Records count from 1, and record 23 holds the threshold area. The example has 50000.00 there,
  // so this file differs from it in one value, and a test can tell whether the program wrote the
  // file.
  return example_with_record(23, "Threshold area =                             40000.00");
}

TEST(template_option, prints_the_template_and_writes_nothing) {
  TempDir dir;
  write_file(dir / "ryn.in", example_file());
  // No file is named here: the program runs in the temporary directory and takes the ryn.in it
  // finds there.
  const RunResult plain = run_mpar(dir.path(), {.args = {"--template"}});
  EXPECT_EQ(plain.exit_status, 0) << plain.err;
  EXPECT_THAT(plain.out, StartsWith("ptf ~\n"));
  // One delimiter stands in the "ptf ~" line and two enclose each of the 71 real values, which
  // makes 143. A delimiter anywhere else in the records, or a real left as a literal, would change
  // the count.
  EXPECT_EQ(std::count(plain.out.begin(), plain.out.end(), '~'), 1 + 2 * 71) << "every real";
  // The records keep their CR LF line ends, while the "ptf" line before them ends in LF alone.
  EXPECT_THAT(plain.out, HasSubstr("\r\nThreshold area = ~ thresh_area"));
  EXPECT_EQ(read_file(dir / "ryn.in"), example_file());

  // The delimiter is joined to the option by "=", so the argument after it is read as the file and
  // not as a delimiter.
  const RunResult other = run_mpar(dir.path(), {.args = {"--template=@", "ryn.in"}});
  EXPECT_EQ(other.exit_status, 0);
  EXPECT_THAT(other.out, StartsWith("ptf @\n"));
  EXPECT_EQ(std::count(other.out.begin(), other.out.end(), '@'), 1 + 2 * 71);
}

TEST(template_option, a_delimiter_that_cannot_mark_a_space_is_a_usage_error) {
  // The three kinds of refusal. The first two characters are alphanumeric, the next two occur in
  // the literal text of the records, and the underscore occurs in names: in "_ t_start _" the
  // space would already close after the "t". In "--template==" the second "=" is the delimiter.
  const struct {
    const char* option;
    const char* message;
  } cases[] = {
      {"--template=a", "the template delimiter \"a\" is a letter or a digit"},
      {"--template=7", "the template delimiter \"7\" is a letter or a digit"},
      {"--template=-", "the template delimiter \"-\" appears in the parameter records"},
      {"--template==", "the template delimiter \"=\" appears in the parameter records"},
      {"--template=_", "the template delimiter \"_\" appears in the calibration names (t_start)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.option);
    TempDir dir;
    write_file(dir / "ryn.in", example_file());
    const RunResult r = run_mpar(dir.path(), {.args = {c.option}});
    EXPECT_EQ(r.exit_status, 2);
    EXPECT_EQ(r.out, "");
    // Standard error is compared whole, so a second message or a warning would fail the case as
    // well as a wrong text.
    EXPECT_EQ(r.err, "mpar: " + std::string(c.message) + "\n" + std::string(try_help));
    EXPECT_EQ(read_file(dir / "ryn.in"), example_file());
  }
}

TEST(pest_par_option, lists_the_parameters_of_the_template_in_its_order) {
  TempDir dir;
  write_file(dir / "ryn.in", example_file());
  const RunResult r = run_mpar(dir.path(), {.args = {"--pest-par"}});
  EXPECT_EQ(r.exit_status, 0) << r.err;
  // After the first line, each line gives a name, its value, a scale and an offset. The scale 1.0
  // and offset 0.0 leave the value as it stands.
  EXPECT_THAT(r.out, StartsWith("single point\ndx 25.0 1.0 0.0\ndy 25.0 1.0 0.0\ndt 3600.0"));
  // The line "single point" and one line for each of the 71 reals, 72 in all.
  EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1 + 71);
  EXPECT_THAT(r.out, HasSubstr("\nthresh_area 50000.0 1.0 0.0\n"));
  // A repeated --parameters adds to the choice instead of replacing it. The output follows the
  // order of the template and not that of the command line: ksat_hi is asked for first, yet
  // thresh_area is printed before it. The JSON name hydraulic_geometry[6][4] comes out as the
  // calibration name hg6_4.
  const RunResult some =
      run_mpar(dir.path(), {.args = {"--pest-par", "--parameters", "ksat_hi,thresh_area",
                                     "--parameters", "hydraulic_geometry[6][4]"}});
  EXPECT_EQ(some.exit_status, 0) << some.err;
  EXPECT_EQ(
      some.out,
      "single point\nthresh_area 50000.0 1.0 0.0\nksat_hi 5e-05 1.0 0.0\nhg6_4 0.15 1.0 0.0\n");
}

TEST(parameters_option, chooses_the_spaces_and_refuses_what_no_tool_can_write) {
  TempDir dir;
  write_file(dir / "ryn.in", example_file());
  const RunResult some = run_mpar(dir.path(), {.args = {"--template", "--parameters=thresh_area"}});
  EXPECT_EQ(some.exit_status, 0) << some.err;
  // One delimiter in the "ptf" line and two around the one space that was chosen.
  EXPECT_EQ(std::count(some.out.begin(), some.out.end(), '~'), 3);
  const struct {
    std::vector<std::string> args;
    std::string message;
  } refused[] = {
      {{"--template", "--parameters", "thresh_area,ncols"},
       "--parameters: \"ncols\" is an integer (dem_size_x): calibration tools write every "
       "parameter as a real, which the model refuses for an integer, so a template keeps the "
       "integers as the file has them"},
      {{"--template", "--parameters", "treshold_area"},
       "--parameters: unknown parameter \"treshold_area\": name a value by its calibration name "
       "(thresh_area, ksat_lo, hg2_3) or by its JSON name (threshold_area, "
       "saturated_conductivity_range[1], hydraulic_geometry[2])"},
      {{"--json", "--parameters", "thresh_area"},
       "--parameters goes with --template or --pest-par"},
  };
  for (const auto& c : refused) {
    // Index 2 is the list of names in every case here, so a new case needs at least three
    // arguments.
    SCOPED_TRACE(c.args[2]);
    const RunResult r = run_mpar(dir.path(), {.args = c.args});
    EXPECT_EQ(r.exit_status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "mpar: " + c.message + "\n" + std::string(try_help));
  }
}

TEST(values_option, json_round_trip_gives_the_same_file) {
  // --json of one file, applied to another: byte for byte the first.
  TempDir dir;
  write_file(dir / "ryn.in", example_file());
  fs::create_directory(dir / "other");
  // The target starts with 40000.00 where the source has 50000.00. If --values wrote nothing, the
  // comparison at the end would fail.
  write_file(dir / "other" / "ryn.in", changed_example());
  const RunResult json = run_mpar(dir.path(), {.args = {"--json"}});
  // An assertion that stops the test, because the output of this run becomes the input of the next
  // one.
  ASSERT_EQ(json.exit_status, 0);
  write_file(dir / "p.json", json.out);
  // The last argument is a directory, and the program works on the ryn.in inside it.
  const RunResult r = run_mpar(dir.path(), {.args = {"--values", "p.json", "other"}});
  EXPECT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(read_file(dir / "other" / "ryn.in"), example_file());
}

TEST(values_option, a_csv_row_or_standard_input_sets_the_values) {
  // Rows are counted from 1 without the header, while messages count lines of the file with it:
  // row 2 is reported as t.csv:3. Its 1e8 would need the 12 characters 100000000.00, and F10.2 has
  // 10 columns. Row 1 holds the values of the example, so applying it to the changed file gives
  // the example back.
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
    // Standard input is set just for the case that reads it; the others leave the option at its
    // default.
    if (!c.input.empty()) o.stdin_bytes = c.input;
    const RunResult r = run_mpar(dir.path(), o);
    EXPECT_EQ(r.exit_status, c.status);
    EXPECT_EQ(r.err, c.err);
    // The file starts as the changed example, so a failure must leave exactly that. In the row
    // with 1e8 the other value, 2e-5, is not written either: one value that does not fit stops the
    // whole write.
    EXPECT_EQ(read_file(dir / "ryn.in"), c.canonical ? example_file() : changed_example());
  }
}

// --- The tables of PEST++ and pyemu, written back -------------------------

// The values of one trial as PEST++ writes doubles, 16 significant digits
// and more, each with the --set that says the same of its whole field.
struct Trial {
  // Kept as text, so that the digits reach the table unaltered and no rounding in the test hides
  // one in the program.
  std::vector<std::pair<std::string, std::string>> values;  // calibration name, text
  // A setting covers a whole parameter, so the eight values above become four settings: ksat_lo
  // and ksat_hi share one, and the four hg2 values another.
  std::vector<std::string> settings;                        // --set NAME=VALUES
};

Trial trial() {
  // The same digits stand in both lists, and the comparison of --values with --set rests on that.
  // A change to a number here must be made in its setting too.
  return {{{"thresh_area", "51234.56789012345"},
           {"d8_damp", "0.1234567890123456"},
           {"ksat_lo", "1.234567890123457e-06"},
           {"ksat_hi", "5.432109876543210e-05"},
           {"hg2_1", "0.2512345678901234"},
           {"hg2_2", "0.4498765432109876"},
           {"hg2_3", "0.3500000000000000"},
           {"hg2_4", "0.2999999999999999889"}},
          {"threshold_area=51234.56789012345", "d8_dampening_factor=0.1234567890123456",
           "saturated_conductivity_range=1.234567890123457e-06,5.432109876543210e-05",
           "hydraulic_geometry[2]=0.2512345678901234,0.4498765432109876,0.3500000000000000,"
           "0.2999999999999999889"}};
}

// A table of the trial's names, with a row of every value 1 before the
// trial's own; its first column, when it has one, is headed `first` and
// holds `other` and `id`.
std::string table(const std::optional<std::string>& first, const std::string& other,
                  const std::string& id) {
  std::vector<std::string> header;
  std::vector<std::string> before;
  std::vector<std::string> row;
  // The leading cell goes into all three lines or into none, which keeps the columns aligned.
  if (first) {
    header = {*first};
    before = {other};
    row = {id};
  }
  for (const auto& [name, text] : trial().values) {
    header.push_back(name);
    // With 1 for every value, this row gives a different file from the trial's, so picking the
    // wrong row cannot go unnoticed.
    before.emplace_back("1");
    row.push_back(text);
  }
  std::string out;
  for (const std::vector<std::string>* line : {&header, &before, &row}) {
    for (std::size_t k = 0; k < line->size(); ++k) out += (k == 0 ? "" : ",") + (*line)[k];
    out += "\n";
  }
  return out;
}

// A parameter value file of the trial, in mpar's layout or PEST++'s (the
// name right-justified in 14 columns, each number in 25); a scale of 2
// halves each value.
std::string parameter_values(bool pestpp_layout, bool scaled) {
  std::string text = "single point\n";
  for (const auto& [name, value] : trial().values) {
    double x = std::strtod(value.c_str(), nullptr);
    // The widest layout takes 14 + 3 * 25 columns and a line end, 90 characters, so the line is
    // not cut short.
    char line[160];
    if (scaled) {
      // Halving a double of this size is exact, and 17 significant digits bring any double back,
      // so the value times its scale of 2.0 is again the double that was read from the text.
      std::snprintf(line, sizeof line, "%s %.17g 2.0 0.0\n", name.c_str(), x / 2);
    } else if (pestpp_layout) {
      // Padding makes the line start with blanks: thresh_area has 11 characters and gets three
      // before it. A reader that takes the name from the first column would fail here.
      std::snprintf(line, sizeof line, "%14s%25.15E%25.15f%25.15f\n", name.c_str(), x, 1.0, 0.0);
    } else {
      std::snprintf(line, sizeof line, "%s %s 1.0 0.0\n", name.c_str(), value.c_str());
    }
    text += line;
  }
  return text;
}

TEST(values_option, each_table_of_the_tools_writes_the_file_that_set_writes) {
  TempDir dir;
  std::vector<std::string> set_args;
  for (const std::string& s : trial().settings) {
    set_args.push_back("--set");
    set_args.push_back(s);
  }
  fs::create_directory(dir / "by_set");
  write_file(dir / "by_set" / "ryn.in", example_file());
  set_args.push_back("by_set");
  // The file that --set writes is the reference for every form below, so the test compares two
  // ways into the program instead of a file written by hand.
  const RunResult by_set = run_mpar(dir.path(), {.args = set_args});
  ASSERT_EQ(by_set.exit_status, 0) << by_set.err;
  const std::string want = read_file(dir / "by_set" / "ryn.in");
  // Without this check, settings that changed nothing would let each form pass by leaving the
  // example alone.
  ASSERT_NE(want, example_file());
  // The run ids 3 and 7 differ from the row number 2, so an id mistaken for a position would not
  // find the trial. A parameter value file holds one set of values and needs no pick.
  const struct {
    const char* name;
    std::string file;
    std::vector<std::string> pick;
  } forms[] = {
      {"a pestpp-swp sweep, by run id", table("run_id", "0", "3"), {"--run", "3"}},
      {"a pestpp-swp sweep, by row", table("run_id", "0", "3"), {"--row", "2"}},
      {"a pestpp-ies ensemble", table("real_name", "0", "base"), {"--run", "base"}},
      {"a pyemu ensemble", table("", "base", "7"), {"--run", "7"}},
      {"a table with no column for its runs", table(std::nullopt, "", ""), {"--row", "2"}},
      {"mpar's parameter value file", parameter_values(false, false), {}},
      {"PEST++'s parameter value file", parameter_values(true, false), {}},
      {"a parameter value file with a scale", parameter_values(false, true), {}},
  };
  for (const auto& f : forms) {
    SCOPED_TRACE(f.name);
    SCOPED_TRACE(f.file);
    // The directory is made afresh and removed again in each round, so a form that writes nothing
    // cannot pass on the result of the one before.
    fs::create_directory(dir / "by_values");
    write_file(dir / "by_values" / "ryn.in", example_file());
    // Every form is stored under the same name without an extension, so the program has to tell a
    // table from a parameter value file by its content.
    write_file(dir / "trials", f.file);
    std::vector<std::string> args = {"--values", "trials"};
    args.insert(args.end(), f.pick.begin(), f.pick.end());
    args.push_back("by_values");
    const RunResult r = run_mpar(dir.path(), {.args = args});
    EXPECT_EQ(r.exit_status, 0) << r.err;
    EXPECT_EQ(read_file(dir / "by_values" / "ryn.in"), want);
    fs::remove_all(dir / "by_values");
  }
}

TEST(values_option, a_row_is_picked_once_and_one_way) {
  // The id 1 belongs to the second row, whose 50000 is the example's value; the first row has the
  // 40000 that the file already holds. Picking the wrong row would therefore leave the file as it
  // was. The column rch_mult is no parameter of the model.
  const std::string sweep = "run_id,thresh_area,rch_mult\n0,40000,1\n1,50000,2\n";
  const struct {
    const char* name;
    std::vector<std::string> args;
    int status;
    std::string err;
  } cases[] = {
      {"--run and the columns of another template",
       {"--values", "s.csv", "--run", "1", "--ignore-unknown"},
       0,
       ""},
      {"another template's column refused",
       {"--values", "s.csv", "--run", "1"},
       2,
       "mpar: s.csv:1: unknown column \"rch_mult\"\n"},
      {"--values twice",
       {"--values", "s.csv", "--values", "s.csv"},
       2,
       "mpar: --values is given twice\n"},
      {"--row twice",
       {"--values", "s.csv", "--row", "1", "--row=2"},
       2,
       "mpar: --row is given twice\n"},
      {"--run twice",
       {"--values", "s.csv", "--run", "1", "--run", "0"},
       2,
       "mpar: --run is given twice\n"},
      {"--row and --run",
       {"--values", "s.csv", "--run", "1", "--row", "2"},
       2,
       "mpar: --row and --run cannot be combined: each picks the row\n"},
      {"--run without --values", {"--run", "1"}, 2, "mpar: --run goes with --values\n"},
      {"--ignore-unknown without --values",
       {"--ignore-unknown"},
       2,
       "mpar: --ignore-unknown goes with --values\n"},
      {"an empty --run", {"--values", "s.csv", "--run="}, 2, "mpar: --run needs an ID\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    write_file(dir / "ryn.in", changed_example());
    write_file(dir / "s.csv", sweep);
    const RunResult r = run_mpar(dir.path(), {.args = c.args});
    EXPECT_EQ(r.exit_status, c.status);
    // The cases give the message alone; the closing help line is added here when an error is
    // expected.
    EXPECT_EQ(r.err, c.err.empty() ? "" : c.err + std::string(try_help));
    EXPECT_EQ(read_file(dir / "ryn.in"), c.status == 0 ? example_file() : changed_example());
  }
}

TEST(values_option, files_that_are_no_table_say_what_they_are) {
  // The UTF-16 text is built with its length, 8, because it contains zero bytes: a string made
  // from the bare literal would end at the first of them. Two bytes of byte order mark and three
  // letters of two bytes each make the 8.
  const struct {
    const char* name;
    std::string file;
    std::string err;
  } cases[] = {
      {"a JSON array", "[{\"threshold_area\": 5}]\n",
       "mpar: v:1:1: a JSON array, where --values takes one object per row, each on a line of its "
       "own (jq -c '.[]' makes those of an array of objects)\n"},
      {"a table saved as UTF-16", std::string("\xFF\xFEt\0h\0r\0", 8),
       "mpar: v:1: the file starts with a UTF-16 byte order mark: save it as UTF-8\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    write_file(dir / "ryn.in", example_file());
    write_file(dir / "v", c.file);
    const RunResult r = run_mpar(dir.path(), {.args = {"--values", "v"}});
    EXPECT_EQ(r.exit_status, 2);
    EXPECT_EQ(r.err, c.err + std::string(try_help));
  }
}

// --- The model command: a file PEST wrote, checked and not rewritten -------

TEST(validate_option, passes_a_file_that_reads_and_fits_though_it_is_not_canonical) {
  TempDir dir;
  write_file(dir / "ryn.in", example_file());
  // Two spaces are enough here: the other values stay literals, as the canonical file has them.
  const RunResult t =
      run_mpar(dir.path(), {.args = {"--template", "--parameters", "thresh_area,ksat_lo"}});
  ASSERT_EQ(t.exit_status, 0) << t.err;
  // What PEST++ writes for 50000.0001 and 1.0000001e-06 into the two spaces.
  std::string pest = t.out.substr(t.out.find('\n') + 1);
  // Puts a number over a space, both delimiters included, and pads it on the left so that the
  // record keeps its length. The number must not be longer than the space, or the unsigned
  // subtraction wraps around.
  const auto put = [&](const std::string& name, const std::string& number) {
    const std::size_t at = pest.find("~ " + name);
    const std::size_t end = pest.find('~', at + 1) + 1;
    pest.replace(at, end - at, std::string(end - at - number.size(), ' ') + number);
  };
  put("thresh_area", "5.000000010000000000000000000000e+04");
  put("ksat_lo", "1.0000001000e-06");
  // The same text is tried with both options: --check asks whether the file is canonical and exits
  // with 3, --validate asks whether it can be read and its values fit. For 1.0e9 the field F10.2
  // would need 13 characters. In "50 000" the value ends at the blank, and --strict turns the
  // ignored rest into an error.
  const struct {
    const char* name;
    std::string file;
    std::vector<std::string> args;
    int status;
    std::string err;
  } cases[] = {
      {"--check says it is not canonical", pest, {"--check"}, 3, "ryn.in: would be rewritten\n"},
      {"--validate --strict passes it", pest, {"--validate", "--strict"}, 0, ""},
      {"a value that does not fit",
       example_with_record(23, "Threshold area = 1.0e9"),
       {"--validate"},
       12,
       "Value does not fit its field in record 23 (unit=12).\nryn.in:23: Threshold area: 1e+09 "
       "does not fit F10.2\n"},
      {"a file strict refuses",
       example_with_record(23, "Threshold area = 50 000"),
       {"--validate", "--strict"},
       1,
       "error when reading the parameter file\nryn.in:23: Threshold area: \"000\" after the value "
       "is ignored; is \"50 000\" one number?\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one directory, so each puts its own file in place before the run.
    write_file(dir / "ryn.in", c.file);
    const RunResult r = run_mpar(dir.path(), {.args = c.args});
    EXPECT_EQ(r.exit_status, c.status);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(read_file(dir / "ryn.in"), c.file) << "never rewritten";
  }
}

TEST(json_schema_option, prints_the_installed_schema) {
  TempDir dir;
  const RunResult r = run_mpar(dir.path(), {.args = {"--json-schema"}});
  EXPECT_EQ(r.exit_status, 0);
  // The output must equal the schema in the source tree byte for byte, so the two have to be
  // changed together.
  EXPECT_EQ(r.out,
            read_file(fs::path(MPAR_SOURCE_DIR) / "share/mpar/mpar-parameters-1.schema.json"));
  // The directory is empty from the start: the option needs no parameter file and leaves none
  // behind.
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

}  // namespace
}  // namespace mpar::testing
