// Parameter values from JSON and CSV files: what --json writes reads back
// bit for bit, hand-written files in every form, and an error that names
// the place for every way a file can be wrong.
#include "calibration/values_file.hpp"

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "calibration/json.hpp"
#include "mpar/mpar.hpp"
#include "support/random_sets.hpp"
#include "support/run_program.hpp"
#include "textio/free_form.hpp"
#include "writer/writer.hpp"

namespace mpar::calibration {
namespace {

// "FILE:LINE: KEY" of a value, or "" when the file does not give it.
std::string where(const ParameterValues& values, int record, int index) {
  // The record and index are the numbers of a ValueRef, and index counts from 0, unlike the [1] of
  // a JSON name. An absent location becomes "" so that a test can state either outcome as one
  // string to compare.
  const std::optional<Location> at = values.where(record, index);
  if (!at) return "";
  return at->file + ":" + std::to_string(at->line) + ": " + at->label;
}

using params::ParameterSet;
using params::ValueRef;
using testing::RandomSets;
using testing::TempDir;

// Reals are compared by their bits because == would call a NaN different from itself and take -0
// for 0. Both occur in the sets and files below.
std::uint32_t bits(float v) {
  return std::bit_cast<std::uint32_t>(v);
}

// The bits the parameter file's reader gives for "NaN": a NaN has no sign
// in JSON.
std::uint32_t nan_bits() {
  // The pattern is asked of the reader instead of being written here as a constant, so the
  // expectation follows whichever NaN convert_real_field yields. JSON and CSV must give the same
  // one.
  float v = 0;
  EXPECT_EQ(textio::convert_real_field("NaN", v), textio::Status::ok);
  return bits(v);
}

// Every value of `got` is the one of `want`, bit for bit.
void expect_same_values(const ParameterSet& got, const ParameterSet& want) {
  // Goes through params::values, the table the code under test is asked about as well, so a value
  // added there is compared here without a change. The trace names the value that differs.
  for (const ValueRef v : params::values) {
    SCOPED_TRACE(std::string(params::json_name(v).view()));
    if (v.is_integer()) {
      EXPECT_EQ(params::integer_value(got, v), params::integer_value(want, v));
    } else {
      // A NaN in `want` may carry a sign or payload, since any_bits() draws arbitrary patterns,
      // and the text "NaN" keeps neither. Every NaN is therefore expected to come back as the one
      // of nan_bits(), while other reals must match exactly, the sign of a zero included.
      const float w = params::real_value(want, v);
      EXPECT_EQ(bits(params::real_value(got, v)), std::isnan(w) ? nan_bits() : bits(w));
    }
  }
}

// The set is taken by value, so the caller's own stays as it was. Values that the file does not
// give keep what the set held, which is the default state when no set is passed.
ParameterSet applied(const ParameterValues& values, ParameterSet set = {}) {
  values.apply_to(set);
  return set;
}

TEST(values_file, the_json_of_any_set_reads_back_bit_for_bit) {
  RandomSets random(16);
  for (int round = 0; round < 1000; ++round) {
    SCOPED_TRACE(round);
    const ParameterSet set = random.any_bits();
    // Row 0 means that no row is chosen, which is enough here because the text holds a single
    // object. With two or more the reader asks for a number.
    const ValuesRead r = read_values("p.json", calibration::parameters_json("ryn.in", set), 0);
    ASSERT_TRUE(r.values) << r.error;
    // Checked apart from the comparison below: a value missing from the file would stay at its
    // default in applied(), and go unnoticed whenever the random set held that same default.
    for (const ValueRef v : params::values) EXPECT_TRUE(r.values->gives(v));
    expect_same_values(applied(*r.values), set);
  }
}

TEST(values_file, what_mpar_json_prints_for_generated_files_reads_back_row_by_row) {
  RandomSets random(1619);
  TempDir dir;
  std::vector<std::string> paths;
  std::vector<ParameterSet> sets;
  for (int n = 0; n < 40; ++n) {
    const std::string name = "f" + std::to_string(n) + ".in";
    // The first file is the example as it stands. The others come from the library's writer, and
    // fitting() supplies sets that it accepts; the assertion on its status holds it to that.
    if (n == 0) {
      testing::write_file(dir / name, testing::example_file());
    } else {
      const Outcome w = write_file(dir / name, random.fitting());
      ASSERT_EQ(w.status, 0) << w.message;
    }
    // The reference is the set read back from the file, not the one that was written: the file's
    // text may hold fewer digits than the random set, and --json can report just what the text
    // says.
    ParameterSet set;
    ASSERT_EQ(read_file(dir / name, set).status, 0);
    paths.push_back(name);
    sets.push_back(set);
  }
  // One run prints the objects of all the files, one per line in the order of the arguments. That
  // makes the object of paths[n] row n + 1 and puts it on line n + 1.
  testing::RunOptions run;
  run.args = {"--json"};
  run.args.insert(run.args.end(), paths.begin(), paths.end());
  const testing::RunResult json = testing::run_mpar(dir.path(), run);
  ASSERT_EQ(json.exit_status, 0) << json.err;
  for (std::size_t n = 0; n < sets.size(); ++n) {
    SCOPED_TRACE(paths[n]);
    // Rows count from 1, so the first file is row 1. Row 0 would be refused here, as the output
    // holds 40 objects.
    const ValuesRead r = read_values("all.json", json.out, static_cast<std::int64_t>(n + 1));
    ASSERT_TRUE(r.values) << r.error;
    expect_same_values(applied(*r.values), sets[n]);
    // Record 23 is the one that holds threshold_area. Its place must be the line in the whole
    // output, not a line counted from the start of the chosen object: for the third file,
    // "all.json:3".
    EXPECT_EQ(where(*r.values, 23, 0), "all.json:" + std::to_string(n + 1) + ": threshold_area");
  }
}

// --- Hand-written files -----------------------------------------------------

struct Given {
  // Either `real` or `integer` counts, depending on the kind of the named value; the other is
  // filler. {"dem_size_x", 0, 512} expects the integer 512, and its 0 is not looked at.
  const char* name;  // the JSON name of one value
  float real;
  std::int32_t integer;
};

// A name that matches nothing is a mistake in a test's table. It is recorded as a failure here, so
// the default ValueRef returned after it cannot let the test pass.
ValueRef value_named(std::string_view name) {
  for (const ValueRef v : params::values)
    if (params::json_name(v).view() == name) return v;
  ADD_FAILURE() << "no value " << name;
  return {};
}

// A file that must be read without a fault. Row 0 leaves the choice open and suits a file with one
// row; a larger number counts objects or data rows from 1.
struct Accepted {
  const char* name;
  std::string text;
  std::int64_t row;
  std::vector<Given> values;  // exactly the values given
};

// Proves that the file gives the listed values and no others. The count of given values must equal
// the length of the list, and then each listed value must be given and equal. For
// "parts_of_fields" that is 4 + 1 + 1 = 6. A name listed twice would break the argument, so the
// lists must not repeat one.
void expect_gives(const Accepted& c, const ValuesChoice& choice) {
  SCOPED_TRACE(c.name);
  const ValuesRead r = read_values("in", c.text, choice);
  ASSERT_TRUE(r.values) << r.error;
  std::size_t given = 0;
  for (const ValueRef v : params::values) given += r.values->gives(v) ? 1 : 0;
  // An expectation and not an assertion, so that after a wrong count the loop still shows which of
  // the listed values are missing.
  EXPECT_EQ(given, c.values.size());
  for (const Given& g : c.values) {
    SCOPED_TRACE(g.name);
    const ValueRef v = value_named(g.name);
    EXPECT_TRUE(r.values->gives(v));
    if (v.is_integer())
      EXPECT_EQ(params::integer_value(r.values->values, v), g.integer);
    else
      EXPECT_EQ(bits(params::real_value(r.values->values, v)), bits(g.real));
  }
}

// Chooses by row alone: no run name, and unknown names are not skipped, so a misspelled key or
// column in a case makes it fail.
void expect_gives(const Accepted& c) {
  expect_gives(c, ValuesChoice{c.row, std::nullopt, false});
}

// An object with a "parameters" key is the whole object: its values lie inside, and other keys
// such as "later" are let through. Without that key the object's own keys name the values.
TEST(values_file, json_as_people_write_it) {
  // The bit pattern of positive infinity in single precision; -inf below has the sign bit set as
  // well.
  const float inf = std::bit_cast<float>(0x7F800000U);
  const std::vector<Accepted> cases = {
      {"parameters_alone",
       R"({"threshold_area": 40000.0, "dem_size_x": 512})",
       0,
       {{"threshold_area", 40000.0F, 0}, {"dem_size_x", 0, 512}}},
      {"whole_object_in_any_order_and_layout",
       "\r\n  {\n\t\"parameters\" :{ \"dem_size_x\":-7 },\n \"file\": \"x\", \"format\": "
       "\"mpar-parameters/1\", \"later\": [true, null, {}]}\n",
       0,
       {{"dem_size_x", 0, -7}}},
      {"a_later_minor_version", R"({"format": "mpar-parameters/1.2", "parameters": {}})", 0, {}},
      {"numbers_in_every_json_form",
       R"({"grid_spacing_x": -0.5, "grid_spacing_y": 1E+2, "time_resolution": 25e-1,
           "threshold_area": 7, "ask_threshold": -0, "divergence_threshold": 1.5e-45})",
       0,
       {{"grid_spacing_x", -0.5F, 0},
        {"grid_spacing_y", 100.0F, 0},
        {"time_resolution", 2.5F, 0},
        {"threshold_area", 7.0F, 0},
        {"ask_threshold", -0.0F, 0},
        {"divergence_threshold", std::bit_cast<float>(1U), 0}}},
      {"nan_and_the_infinities",
       R"({"grid_spacing_x": "NaN", "grid_spacing_y": "Infinity", "time_resolution": "-Infinity"})",
       0,
       {{"grid_spacing_x", std::bit_cast<float>(nan_bits()), 0},
        {"grid_spacing_y", inf, 0},
        {"time_resolution", -inf, 0}}},
      {"parts_of_fields",
       R"({"hydraulic_geometry[2]": [1, 2, 3, 4], "hydraulic_geometry[6][4]": 0.5,
           "vegetation_height_range[2]": 30})",
       0,
       {{"hydraulic_geometry[2][1]", 1, 0},
        {"hydraulic_geometry[2][2]", 2, 0},
        {"hydraulic_geometry[2][3]", 3, 0},
        {"hydraulic_geometry[2][4]", 4, 0},
        {"hydraulic_geometry[6][4]", 0.5F, 0},
        {"vegetation_height_range[2]", 30, 0}}},
      {"an_escaped_key", R"({"threshold\u005farea": 1})", 0, {{"threshold_area", 1, 0}}},
      {"one_object_per_line",
       "{\"dem_size_x\": 1}\n{\"dem_size_x\": 2}\n{\"dem_size_x\": 3}\n",
       2,
       {{"dem_size_x", 0, 2}}},
      {"byte_order_mark", "\xEF\xBB\xBF{\"dem_size_x\": 1}", 0, {{"dem_size_x", 0, 1}}},
  };
  for (const Accepted& c : cases) expect_gives(c);
}

TEST(values_file, a_whole_geometry_and_range_in_json) {
  const ValuesRead r = read_values(
      "p.json",
      R"({"hydraulic_geometry": [[1,2,3,4],[5,6,7,8],[9,10,11,12],[13,14,15,16],[17,18,19,20],[21,22,23,24]],
          "saturated_conductivity_range": [1e-6, 2e-5]})",
      0);
  ASSERT_TRUE(r.values) << r.error;
  // Number i + 1 belongs in row i / 4, column i % 4, so swapped rows and columns would show: 7, at
  // i = 6, is element [1][2] here and hydraulic_geometry[2][3] in JSON. Whole numbers this small
  // are exact in single precision, so == is enough.
  for (std::size_t i = 0; i < 24; ++i)
    EXPECT_EQ(r.values->values.hydraulic_geometry[i / 4][i % 4], static_cast<float>(i + 1));
  EXPECT_EQ(r.values->values.saturated_conductivity_range, (params::Range{1e-6F, 2e-5F}));
}

TEST(values_file, csv_as_tools_write_it) {
  // Data rows count from 1 after the header. A blank line is no row: in "1\n2\n\n3\n" the third
  // row holds 3. A line end inside quotes does not end a row either, so the quoted cell
  // "not\nthis" is all of row 1 and the 5 is row 2. That cell is no number, yet it causes no
  // fault, because the row is not chosen.
  const std::vector<Accepted> cases = {
      {"lf",
       "threshold_area,dem_size_x\n40000,512\n",
       1,
       {{"threshold_area", 40000, 0}, {"dem_size_x", 0, 512}}},
      {"cr_lf_bom_and_no_last_line_end",
       "\xEF\xBB\xBFthreshold_area,dem_size_x\r\n1.5,+7",
       0,
       {{"threshold_area", 1.5F, 0}, {"dem_size_x", 0, 7}}},
      {"quoted_cells_and_blanks_around_them",
       "\"threshold_area\", \"hydraulic_geometry[2][3]\" \n \"25\" , 0.35\n",
       0,
       {{"threshold_area", 25, 0}, {"hydraulic_geometry[2][3]", 0.35F, 0}}},
      {"the_chosen_row", "dem_size_x\n1\n2\n\n3\n", 3, {{"dem_size_x", 0, 3}}},
      {"calibration_names_in_any_case",
       "thresh_area,KSAT_LO,hg2_3\n1,2,3\n",
       1,
       {{"threshold_area", 1, 0},
        {"saturated_conductivity_range[1]", 2, 0},
        {"hydraulic_geometry[2][3]", 3, 0}}},
      {"nan_and_infinities_as_numpy_writes_them",
       "grid_spacing_x,grid_spacing_y,time_resolution\n"
       "nan,inf,-Infinity\n",
       1,
       {{"grid_spacing_x", std::bit_cast<float>(nan_bits()), 0},
        {"grid_spacing_y", std::bit_cast<float>(0x7F800000U), 0},
        {"time_resolution", std::bit_cast<float>(0xFF800000U), 0}}},
      {"a_quoted_line_end_in_a_row_not_chosen",
       "threshold_area\n\"not\nthis\"\n5\n",
       2,
       {{"threshold_area", 5, 0}}},
  };
  for (const Accepted& c : cases) expect_gives(c);
}

TEST(values_file, where_names_the_line_and_the_column_or_key) {
  const ValuesRead csv = read_values("trials.csv", "dem_size_x\n\"a\nb\"\n\n7\n", 2);
  ASSERT_TRUE(csv.values) << csv.error;
  EXPECT_EQ(where(*csv.values, 6, 0), "trials.csv:5: dem_size_x");
  EXPECT_EQ(where(*csv.values, 7, 0), "") << "a value the file does not give";
  const ValuesRead json =
      read_values("p.json", "{\n\"hydraulic_geometry[2]\":\n [1, 2,\n 3, 4]}", 0);
  ASSERT_TRUE(json.values) << json.error;
  EXPECT_EQ(where(*json.values, 59, 1), "p.json:3: hydraulic_geometry[2]");
  EXPECT_EQ(where(*json.values, 59, 3), "p.json:4: hydraulic_geometry[2]");
}

// Links reader and writer: 1e8 is a good single-precision real, so reading accepts it, and it is
// refused when the set is to be written. The record and value numbers that the writer reports must
// be those that where() takes, or the message would point at the wrong column.
TEST(values_file, a_value_the_writer_refuses_is_named_where_the_file_gave_it) {
  TempDir dir;
  testing::write_file(dir / "ryn.in", testing::example_file());
  ParameterSet set;
  // The values are laid over a complete example set, so that the records the file does not touch
  // are ones the writer accepts and the refusal comes from record 23.
  ASSERT_EQ(read_file(dir / "ryn.in", set).status, 0);
  const ValuesRead r = read_values("trials.csv", "dem_size_x,threshold_area\n7,1e8\n", 1);
  ASSERT_TRUE(r.values) << r.error;
  r.values->apply_to(set);
  EXPECT_EQ(set.dem_size_x, 7);
  const writer::CanonicalText refused = writer::canonical_text(set);
  ASSERT_EQ(refused.refused_record, 23);
  EXPECT_EQ(where(*r.values, refused.refused_record, refused.refused_value),
            "trials.csv:2: threshold_area");
}

// A file that must be refused, with the whole message expected. Comparing all of the text also
// pins its form: a syntax fault has line and column, a wrong value has line and key, and a fault
// of the file as a whole has neither.
struct Refused {
  const char* name;
  std::string text;
  std::int64_t row;
  std::string error;
};

// The line that a message about the file "f" names: N of "f:N: ..." and of
// "f:N:COLUMN: ...", 0 of "f: ...".
std::int64_t line_named(std::string_view error) {
  // from_chars skips no blanks and leaves `line` untouched when it finds no digit, so "f: no
  // header" yields 0. In "f:2:3: ..." it stops at the second colon and yields 2.
  std::int64_t line = 0;
  if (error.starts_with("f:"))
    (void)std::from_chars(error.data() + 2, error.data() + error.size(), line);
  return line;
}

void expect_refused(const Refused& c) {
  SCOPED_TRACE(c.name);
  // The file is called "f" because line_named() looks for exactly that prefix.
  const ValuesRead r = read_values("f", c.text, c.row);
  EXPECT_FALSE(r.values);
  EXPECT_EQ(r.error, c.error);
  // The line is also returned as a number, apart from the message. Deriving the expected one from
  // the text keeps the two from drifting apart.
  EXPECT_EQ(r.line, line_named(c.error));
}

TEST(values_file, every_fault_is_named_with_its_place) {
  // In the "too_deep" case the first of these brackets stands in column 7, after `{"a": `. The
  // fault in column 39 is therefore at the 33rd bracket: 32 nested arrays pass, and the limit is
  // reached long before the 100.
  const std::string deep = std::string(100, '[') + std::string(100, ']');
  // Columns count from 1 and point at what could not be read. In {"dem_size_x": 012} the 0 in
  // column 16 is a whole number by itself, so the fault is the 1 in column 17. 1e-46 is refused
  // because it would round to zero, unlike the 1.5e-45 accepted above. A name and a part of it, or
  // two names of one value, clash even when their spellings differ.
  const std::vector<Refused> cases = {
      // JSON that is not JSON.
      {"trailing_comma", R"({"threshold_area": 5,})", 0, "f:1:22: expected a key in double quotes"},
      {"no_colon", R"({"threshold_area" 5})", 0, "f:1:19: expected ':'"},
      {"no_comma", "{\"a\": 1\n \"b\": 2}", 0, "f:2:2: expected ',' or '}'"},
      {"leading_zero", R"({"dem_size_x": 012})", 0, "f:1:17: expected ',' or '}'"},
      {"bare_word", R"({"dem_size_x": x})", 0, "f:1:16: expected a value"},
      {"half_a_number", R"({"grid_spacing_x": 1.})", 0, "f:1:22: expected a digit"},
      {"string_not_ended", "{\"a\": \"b}", 0, "f:1:7: a string that does not end"},
      {"control_character", "{\"a\": \"b\tc\"}", 0,
       "f:1:9: a control character in a string: write it as an escape"},
      {"unknown_escape", R"({"a\q": 1})", 0, "f:1:4: an unknown escape in a string"},
      {"end_of_file", "{\"a\": ", 0, "f:1:7: expected a value, found the end of the file"},
      {"text_after", "{} x", 0, "f:1:4: expected '{': each row is an object"},
      {"too_deep", "{\"a\": " + deep + "}", 0, "f:1:39: values nested too deeply"},
      // JSON with the wrong values.
      {"unknown_key", R"({"treshold_area": 5})", 0, "f:1: unknown key \"treshold_area\""},
      {"index_beyond", R"({"vegetation_height_range[3]": 5})", 0,
       "f:1: unknown key \"vegetation_height_range[3]\""},
      {"not_an_integer", R"({"dem_size_x": 4.5})", 0, "f:1: dem_size_x: \"4.5\" is not an integer"},
      {"integer_out_of_range", R"({"dem_size_x": 2147483648})", 0,
       "f:1: dem_size_x: \"2147483648\" is out of range for an integer"},
      {"real_out_of_range", R"({"threshold_area": 1e39})", 0,
       "f:1: threshold_area: \"1e39\" is out of range for a single-precision real"},
      {"real_too_small", R"({"threshold_area": 1e-46})", 0,
       "f:1: threshold_area: \"1e-46\" is out of range for a single-precision real"},
      {"string_for_a_real", R"({"threshold_area": "5"})", 0,
       "f:1: threshold_area: \"5\" is not a number"},
      {"nan_for_an_integer", R"({"dem_size_x": "NaN"})", 0,
       "f:1: dem_size_x: \"NaN\" is not an integer"},
      {"null", R"({"threshold_area": null})", 0, "f:1: threshold_area: a number is needed"},
      {"wrong_count", "{\"vegetation_height_range\":\n [1, 2, 3]}", 0,
       "f:2: vegetation_height_range: 3 values where 2 are needed"},
      {"number_for_a_range", R"({"vegetation_height_range": 1})", 0,
       "f:1: vegetation_height_range: 2 values are needed"},
      {"short_geometry_row", R"({"hydraulic_geometry": [[1,2,3,4],[1,2,3],[],[],[],[]]})", 0,
       "f:1: hydraulic_geometry: row 2: four values are needed"},
      {"given_twice", "{\"hydraulic_geometry[1]\": [1, 2, 3, 4],\n\"hydraulic_geometry[1][2]\": 5}",
       0,
       "f:2: hydraulic_geometry[1][2]: hydraulic_geometry[1][2] is given twice, first on line 1"},
      {"another_major_version", R"({"format": "mpar-parameters/2", "parameters": {}})", 0,
       "f:1: format: \"mpar-parameters/2\" is not a format this version reads "
       "(mpar-parameters/1)"},
      {"parameters_not_an_object", R"({"parameters": [1]})", 0,
       "f:1: parameters: an object is needed"},
      // Rows.
      {"two_objects_and_no_row", "{}\n{}", 0, "f: 2 rows: a row number is needed"},
      {"no_such_object", "{}\n{}", 3, "f: no row 3: the file has 2"},
      {"no_data_row", "threshold_area\n", 1, "f: no data row"},
      {"no_such_data_row", "threshold_area\n1\n2\n", 5, "f: no row 5: the file has 2"},
      {"negative_row", "threshold_area\n1\n", -1, "f: rows count from 1, not -1"},
      {"empty_file", "", 0, "f: no header"},
      // CSV.
      {"unknown_column", "threshold_area,treshold_area\n1,2\n", 1,
       "f:1: unknown column \"treshold_area\""},
      {"a_column_for_two_values", "vegetation_height_range\n1\n", 1,
       "f:1: column \"vegetation_height_range\" names 2 values; a column holds one, such as "
       "vegetation_height_range[1]"},
      {"a_column_for_a_geometry_row", "hydraulic_geometry[3]\n1\n", 1,
       "f:1: column \"hydraulic_geometry[3]\" names 4 values; a column holds one, such as "
       "hydraulic_geometry[3][1]"},
      {"cells_short", "threshold_area,dem_size_x\n1,2\n3\n", 1,
       "f:3: 1 cells where the header has 2"},
      {"empty_cell", "threshold_area,dem_size_x\n,2\n", 1, "f:2: threshold_area: no value"},
      {"free_form_number", "threshold_area\n1.5d3\n", 1,
       "f:2: threshold_area: \"1.5d3\" is not a number"},
      {"decimal_for_an_integer", "dem_size_x\n400.0\n", 1,
       "f:2: dem_size_x: \"400.0\" is not an integer"},
      {"column_twice", "threshold_area,thresh_area\n1,2\n", 1,
       "f:2: thresh_area: threshold_area is given twice, first on line 2"},
      {"quote_not_ended", "threshold_area\n\"1\n", 1, "f:2: a quoted cell that does not end"},
      {"quote_inside", "threshold_area\n1\"2\n", 1,
       "f:2: a double quote inside a cell that does not start with one"},
      {"text_after_quote", "threshold_area\n\"1\"2\n", 1,
       "f:2: text after the closing quote of a cell"},
  };
  for (const Refused& c : cases) expect_refused(c);
}

// What lies beyond the JSON parser's own numbers and strings: a number
// too large for a double is read from its text like any other, and is no
// fault where nothing reads it; a string must be UTF-8; and an index is
// never taken modulo anything.
TEST(values_file, numbers_beyond_a_double_strings_not_utf8_and_huge_indices) {
  // The size of a number is judged when a value is taken from it, not while the JSON is parsed.
  // Under "note", or in a row that is not chosen, 1e400 just has to be well formed.
  const std::vector<Accepted> accepted = {
      {"a_huge_number_where_nothing_reads_it",
       R"({"format": "mpar-parameters/1", "note": [1e400, -1e999], "parameters": {"dem_size_x": 3}})",
       0,
       {{"dem_size_x", 0, 3}}},
      {"a_huge_number_in_a_row_not_chosen",
       "{\"threshold_area\": 1e400}\n{\"dem_size_x\": 2}\n",
       2,
       {{"dem_size_x", 0, 2}}},
  };
  for (const Accepted& c : accepted) expect_gives(c);
  const std::vector<Refused> refused = {
      {"a_huge_real", R"({"threshold_area": 1e400})", 0,
       "f:1: threshold_area: \"1e400\" is out of range for a single-precision real"},
      {"a_huge_integer", R"({"dem_size_x": -1e400})", 0,
       "f:1: dem_size_x: \"-1e400\" is not an integer"},
      {"a_fault_after_a_huge_number", R"({"note": 1e400, "dem_size_x": 5,})", 0,
       "f:1:33: expected a key in double quotes"},
      {"a_string_not_utf8", "{\"file\": \"\xE9.in\", \"parameters\": {}}", 0,
       "f:1:11: text that is not UTF-8 in a string"},
      {"a_stray_byte_after_a_whole_character", "{\"file\": \"\xC3\xA9\x80\"}", 0,
       "f:1:13: text that is not UTF-8 in a string"},
      {"a_surrogate_pair_in_a_key", R"({"\ud834\udd1e": 1})", 0,
       "f:1: unknown key \"\xF0\x9D\x84\x9E\""},
      {"a_lone_second_half", R"({"\udd1e": 1})", 0,
       "f:1:9: a lone second half of a surrogate pair"},
      {"an_index_beyond_any_integer", R"({"vegetation_height_range[18446744073709551617]": 5})", 0,
       "f:1: unknown key \"vegetation_height_range[18446744073709551617]\""},
      {"a_column_index_beyond_any_integer", "hydraulic_geometry[18446744073709551618][1]\n5\n", 1,
       "f:1: unknown column \"hydraulic_geometry[18446744073709551618][1]\""},
  };
  for (const Refused& c : refused) expect_refused(c);
}

// --- The tables of PEST++ and pyemu, and their parameter value files ---------

ValuesChoice by_row(std::int64_t row) {
  // Sets the row in a default choice and leaves its other members as they are.
  ValuesChoice c;
  c.row = row;
  return c;
}
// Picks the row by the name in its first column, so the row number keeps its default.
ValuesChoice by_run(const char* run) {
  ValuesChoice c;
  c.run = run;
  return c;
}
// As by_row(), but names that match no value are passed over instead of refused, as for a table
// that also serves other templates.
ValuesChoice skipping(std::int64_t row) {
  ValuesChoice c = by_row(row);
  c.ignore_unknown = true;
  return c;
}

// Like Accepted, but with a full ValuesChoice, for cases that pick a run by name or skip unknown
// names.
struct Chosen {
  const char* name;
  std::string text;
  ValuesChoice choice;
  std::vector<Given> values;  // exactly the values given
};

void expect_gives(const Chosen& c) {
  // The 0 for the row has no effect: the two-argument overload takes its choice from the second
  // argument and does not read c.row.
  expect_gives(Accepted{c.name, c.text, 0, c.values}, c.choice);
}

TEST(values_file, tables_and_parameter_value_files_as_the_tools_write_them) {
  // The ids start at 0, so id and row number disagree: run "1" is the second row with 41000, and
  // row 1 is the run "0" with 40000. Mixing up the two ways of choosing would show.
  const std::string sweep = "run_id,thresh_area,ksat_lo\n0,40000,1e-6\n1,41000,2e-6\n";
  // The header's first cell is empty, as pandas writes an unnamed index. That is allowed for the
  // first column, which then names the runs; a later column without a name is refused.
  const std::string pyemu = ",thresh_area,hg2_3\nbase,45000,0.35\n7,46000,0.36\n";
  // A parameter value file gives value x scale + offset, so 2.5e4 x 2.0 + 10.0 is 50010. It is one
  // set of values, hence row 0 and row 1 both select it. It may also use a D exponent, which a CSV
  // cell may not. Unknown keys under "parameters" pass unasked when the format names a later minor
  // version; without a format they must be skipped by choice.
  const std::vector<Chosen> cases = {
      {"a sweep's run by its id",
       sweep,
       by_run("1"),
       {{"threshold_area", 41000, 0}, {"saturated_conductivity_range[1]", 2e-6F, 0}}},
      {"a sweep's row by its number",
       sweep,
       by_row(1),
       {{"threshold_area", 40000, 0}, {"saturated_conductivity_range[1]", 1e-6F, 0}}},
      {"an ensemble's realisation by its name",
       "real_name,thresh_area\nbase,50000\n0,51000\n",
       by_run("base"),
       {{"threshold_area", 50000, 0}}},
      {"pyemu's unnamed index",
       pyemu,
       by_run("7"),
       {{"threshold_area", 46000, 0}, {"hydraulic_geometry[2][3]", 0.36F, 0}}},
      {"pyemu's table by row",
       pyemu,
       by_row(1),
       {{"threshold_area", 45000, 0}, {"hydraulic_geometry[2][3]", 0.35F, 0}}},
      {"the columns of other templates skipped",
       "run_id,thresh_area,rch_mult\n0,42000,1.5\n",
       skipping(1),
       {{"threshold_area", 42000, 0}}},
      {"mpar's parameter value file",
       "single point\nthresh_area 50000.0 1.0 0.0\nksat_lo 1e-06 1.0 0.0\nncols 400 1.0 0.0\n",
       by_row(0),
       {{"threshold_area", 50000, 0},
        {"saturated_conductivity_range[1]", 1e-6F, 0},
        {"dem_size_x", 0, 400}}},
      {"PEST++'s columns, CR LF",
       "single point\r\n   thresh_area      5.000000000000000E+04    1.000000000000000    "
       "0.000000000000000\r\n\r\n",
       by_row(0),
       {{"threshold_area", 50000, 0}}},
      {"double nopoint and a Fortran exponent",
       "double nopoint\nKSAT_LO 1.5D-06 1 0\n",
       by_row(1),
       {{"saturated_conductivity_range[1]", 1.5e-6F, 0}}},
      {"scale and offset",
       "single point\nthresh_area 2.5e4 2.0 10.0\n",
       by_row(0),
       {{"threshold_area", 50010, 0}}},
      {"a parameter of another template skipped",
       "single point\nthresh_area 1 1 0\nrch_mult 2 1 0\n",
       skipping(0),
       {{"threshold_area", 1, 0}}},
      {"keys a later version adds, ignored",
       R"({"format": "mpar-parameters/1.3", "parameters": {"threshold_area": 1, "new_field": [5]}})",
       by_row(0),
       {{"threshold_area", 1, 0}}},
      {"keys of no value, skipped when asked",
       R"({"threshold_area": 1, "rch_mult": 2})",
       skipping(0),
       {{"threshold_area", 1, 0}}},
  };
  for (const Chosen& c : cases) expect_gives(c);
}

// Whatever --strict says, a value of a values file is one number written in
// full, and each way of choosing a row or naming a value is refused with
// what is wrong and where.
TEST(values_file, what_the_tables_and_value_files_may_not_hold) {
  struct Case {
    const char* name;
    std::string text;
    ValuesChoice choice;
    std::string error;
  };
  const std::string sweep = "run_id,thresh_area\n0,1\n1,2\n";
  // Run names are compared with their case, so "Base" does not find "base", although column names
  // match in any case. The UTF-16 texts are built with an explicit length because a plain C string
  // would end at the first NUL. 1e30 x 1e30 is 1e60, too large for a single, and the message shows
  // the whole product, since neither factor is at fault alone. The word with a CR in it is printed
  // escaped, so the message stays on one line.
  const std::vector<Case> cases = {
      {"a run that is not there", sweep, by_run("9"), "f: no run \"9\" in the run_id column"},
      {"a run twice", "run_id,thresh_area\n1,2\n\n1,3\n", by_run("1"),
       "f: run \"1\" is on lines 2 and 4"},
      {"a run where no column names runs", "thresh_area\n1\n", by_run("1"),
       "f:1: no run_id, real_name or unnamed first column to find run \"1\" in: pick the row with "
       "--row N"},
      {"a run in pyemu's index", ",thresh_area\nbase,1\n", by_run("Base"),
       "f: no run \"Base\" in the unnamed first column"},
      {"a run of JSON", "{}", by_run("1"),
       "f: JSON objects have no run ids or realisation names: pick one with --row N"},
      {"a run of a value file", "single point\n", by_run("1"),
       "f: a parameter value file holds one set of values, with no run ids to pick"},
      {"a later column without a name", "thresh_area,\n1,2\n", by_row(1),
       "f:1: column 2 has no name"},
      {"nothing known, when the unknown is skipped", "a,b\n1,2\n", skipping(1),
       "f:1: no column names a value of the parameter file"},
      {"a second row of a value file", "single point\nthresh_area 1 1 0\n", by_row(2),
       "f: no row 2: the file has 1"},
      {"a value file line of two words", "single point\nthresh_area 5\n", by_row(0),
       "f:2: a line of a parameter value file is NAME VALUE SCALE OFFSET, not 2 words"},
      {"an unknown parameter", "single point\nthresh_aera 5 1 0\n", by_row(0),
       "f:2: unknown parameter \"thresh_aera\""},
      {"a parameter of two values", "single point\nvegetation_height_range 5 1 0\n", by_row(0),
       "f:2: \"vegetation_height_range\" names 2 values; a parameter is one, such as "
       "vegetation_height_range[1]"},
      {"an integer scaled", "single point\nncols 400 2.0 0.0\n", by_row(0),
       "f:2: ncols: an integer is given with scale 1 and offset 0, not 2.0 and 0.0"},
      {"an integer scaled by a word with a CR in it", "single point\nncols 400 2\r0 0.0\n",
       by_row(0), "f:2: ncols: an integer is given with scale 1 and offset 0, not 2\\r0 and 0.0"},
      {"a scale that is no number", "single point\nthresh_area 1 x 0\n", by_row(0),
       "f:2: thresh_area: \"x\" is not a number"},
      {"a scaled value out of range", "single point\nthresh_area 1e30 1e30 0\n", by_row(0),
       "f:2: thresh_area: \"1e30 x 1e30 + 0\" is out of range for a single-precision real"},
      {"given twice in a value file", "single point\nthresh_area 1 1 0\nthreshold_area 2 1 0\n",
       by_row(0), "f:3: threshold_area: threshold_area is given twice, first on line 2"},
      {"a JSON array", "\n  [{\"threshold_area\": 1}]", by_row(0),
       "f:2:3: a JSON array, where --values takes one object per row, each on a line of its own "
       "(jq -c '.[]' makes those of an array of objects)"},
      {"UTF-16 with its byte order mark", std::string("\xFF\xFEt\0h\0", 6), by_row(0),
       "f:1: the file starts with a UTF-16 byte order mark: save it as UTF-8"},
      {"UTF-16 without one", std::string("t\0h\0\n\0", 6) + "x", by_row(0),
       "f:1: the file holds NUL bytes and may be UTF-16: save it as UTF-8"},
      {"a format without parameters", R"({"format": "mpar-parameters/1"})", by_row(0),
       "f:1: the object names its format but holds no \"parameters\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ValuesRead r = read_values("f", c.text, c.choice);
    // Repeats the checks of expect_refused(), which takes a row number and not a full
    // ValuesChoice.
    EXPECT_FALSE(r.values);
    EXPECT_EQ(r.error, c.error);
    EXPECT_EQ(r.line, line_named(c.error));
  }
  // The strict value rules, in a cell and in a value file alike.
  struct Value {
    const char* text;
    const char* why;
  };
  // Some of these mean something in Fortran input: 1.5+3 is 1500 with its exponent letter left
  // out, and 3*0.5 repeats a value three times. A values file must refuse them all the same, and
  // with the same words in a cell and in a parameter value file.
  const std::vector<Value> values = {
      {"-", "\"-\" is not a number"},
      {".", "\".\" is not a number"},
      {"+", "\"+\" is not a number"},
      {"E5", "\"E5\" is not a number"},
      {"2.5e", "\"2.5e\" is not a number"},
      {"1.5+3", "\"1.5+3\" is not a number"},
      {"3*0.5", "\"3*0.5\" is not a number"},
      {"3*", "\"3*\" is not a number"},
      {"+-5", "\"+-5\" is not a number"},
      {"1.5.2", "\"1.5.2\" is not a number"},
      {"0x10", "\"0x10\" is not a number"},
      {"1 2", "\"1 2\" holds more than one value; a cell holds one"},
  };
  for (const Value& v : values) {
    SCOPED_TRACE(v.text);
    const ValuesRead cell = read_values("f", std::string("thresh_area\n\"") + v.text + "\"\n", 1);
    EXPECT_EQ(cell.error, std::string("f:2: thresh_area: ") + v.why);
    // In a parameter value file blanks separate the words, so "1 2" would make a line of five
    // words and fail for its count, not for its value.
    if (std::string_view(v.text).find(' ') != std::string_view::npos) continue;
    const ValuesRead par =
        read_values("f", std::string("single point\nthresh_area ") + v.text + " 1 0\n", 0);
    EXPECT_EQ(par.error, std::string("f:2: thresh_area: ") + v.why);
  }
}

// A real is read as the model reads a number: its first 10 significant
// digits, rounded to the nearest single. A text just above the midpoint
// between two singles rounds up in full, and down when cut to 10 digits.
TEST(values_file, reals_are_read_to_ten_significant_digits_as_the_model_reads_them) {
  RandomSets random(10);
  int differ = 0;
  for (int round = 0; round < 200; ++round) {
    // The patterns run from 0x30000000 to 0x3FFFFFFF: positive normal singles from 2^-31, about
    // 4.7e-10, to just below 2. No zero, subnormal, infinity or NaN can turn up, and the step
    // towards 2 * low below always goes upwards.
    const float low = std::bit_cast<float>(
        static_cast<std::uint32_t>(0x3000'0000U + random.next() % 0x1000'0000U));
    // Exact in double: two neighbouring singles have 24-bit significands, and their midpoint needs
    // one bit more, far within the 53 of a double.
    const double midpoint = (double{low} + double{std::nextafter(low, 2.0F * low)}) / 2;
    char text[64];
    // Takes the next double above the midpoint. The 20 significant digits printed are finer than
    // the step between doubles, so the text stays above the midpoint and, read in full, rounds up
    // to the higher single.
    std::snprintf(text, sizeof text, "%.19e", std::nextafter(midpoint, 1e300));
    SCOPED_TRACE(text);
    float model = 0;
    // The parameter file's own reader gives the reference; the three kinds of values file must
    // agree with it and not with strtof.
    ASSERT_EQ(textio::convert_real_field(text, model), textio::Status::ok);
    differ += bits(model) != bits(std::strtof(text, nullptr)) ? 1 : 0;
    // The same number as JSON, as a CSV cell and in a parameter value file. The last has scale 1.0
    // and offset 0.0, which must leave the bits as they were read.
    for (const std::string& file :
         {std::string("{\"threshold_area\": ") + text + "}",
          std::string("thresh_area\n") + text + "\n",
          std::string("single point\nthresh_area ") + text + " 1.0 0.0\n"}) {
      const ValuesRead r = read_values("f", file, 0);
      ASSERT_TRUE(r.values) << r.error;
      EXPECT_EQ(bits(r.values->values.threshold_area), bits(model)) << file;
    }
  }
  // Guards the test itself: if the cut and the full reading gave the same single nearly every
  // time, the comparisons above would also pass for a reader that uses all the digits. More than
  // half of the 200 texts must separate them.
  EXPECT_GT(differ, 100) << "the texts should tell the two roundings apart";
}

}  // namespace
}  // namespace mpar::calibration
