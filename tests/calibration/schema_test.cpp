// The published schema of the JSON object: the committed file is the one
// the field table makes, and every object that --json prints validates
// against it with an independent validator (Debian's python3-jsonschema).
#include "calibration/schema.hpp"

#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "calibration/json.hpp"
#include "mpar/mpar.hpp"
#include "params/columns.hpp"
#include "params/values.hpp"
#include "support/random_sets.hpp"
#include "support/run_program.hpp"

namespace mpar::calibration {
namespace {

using testing::TempDir;

constexpr const char* committed_schema =
    MPAR_SOURCE_DIR "/share/mpar/mpar-parameters-1.schema.json";

TEST(schema, the_committed_file_is_the_one_the_field_table_makes) {
  // MPAR_UPDATE_SCHEMA=1 writes it after a change of the field table.
  if (std::getenv("MPAR_UPDATE_SCHEMA") != nullptr)
    testing::write_file(committed_schema, parameters_schema());
  EXPECT_EQ(testing::read_file(committed_schema), parameters_schema())
      << "the field table changed: run this test with MPAR_UPDATE_SCHEMA=1 and commit the file";
  EXPECT_NE(parameters_schema().find("\"$id\": \"" + std::string(parameters_schema_id) + "\""),
            std::string::npos);
}

#if !defined(_WIN32)  // the validator is the system's Python
// Validates each line of `lines` against the committed schema; returns the
// validator's exit status, 0 when every line is valid and every line of
// `invalid` is not.
int validate(const TempDir& dir, const std::string& lines, const std::string& invalid) {
  testing::write_file(dir / "valid.jsonl", lines);
  testing::write_file(dir / "invalid.jsonl", invalid);
  const std::string script = R"(
import json, sys, jsonschema
schema = json.load(open(sys.argv[1]))
jsonschema.Draft202012Validator.check_schema(schema)
validator = jsonschema.Draft202012Validator(schema)
bad = 0
for n, line in enumerate(open("valid.jsonl"), 1):
    for error in validator.iter_errors(json.loads(line)):
        print(f"valid.jsonl:{n}: {error.message}"); bad += 1
for n, line in enumerate(open("invalid.jsonl"), 1):
    if validator.is_valid(json.loads(line)):
        print(f"invalid.jsonl:{n}: accepted"); bad += 1
sys.exit(1 if bad else 0)
)";
  testing::RunOptions run;
  run.args = {"-c", script, committed_schema};
  const testing::RunResult r = testing::run_program("/usr/bin/python3", dir.path(), run);
  EXPECT_EQ(r.exit_status, 0) << r.out << r.err;
  return r.exit_status;
}

// The calibration keywords of each field, read from the committed file by
// Python's json, are those of the field table: the calibration name of every
// value in the value's shape, the record's edit descriptor, and its digits
// as decimals (I, F) or significant digits (E).
TEST(schema, the_calibration_keywords_are_those_of_the_field_table) {
  TempDir dir;
  const std::string script = R"(
import json, sys
schema = json.load(open(sys.argv[1]))
for name, p in schema["properties"]["parameters"]["properties"].items():
    names = p["x-calibration-names"]
    shape = "one" if isinstance(names, str) else "rows" if isinstance(names[0], list) else "list"
    flat = [names] if shape == "one" else [n for row in names for n in row] if shape == "rows" else names
    digits = ("decimals", p["x-decimals"]) if "x-decimals" in p else ("significant", p["x-significant-digits"])
    print(name, shape, ",".join(flat), p["x-edit-format"], *digits)
)";
  testing::RunOptions run;
  run.args = {"-c", script, committed_schema};
  const testing::RunResult r = testing::run_program("/usr/bin/python3", dir.path(), run);
  ASSERT_EQ(r.exit_status, 0) << r.err;
  std::string want;
  for (std::size_t f = 0; f < params::fields.size(); ++f) {
    const params::NamedField& field = params::fields[f];
    const char* shape = field.kind == params::FieldKind::geometry ? "rows"
                        : field.kind == params::FieldKind::range  ? "list"
                                                                  : "one";
    std::string names;
    const params::LayoutRecord* record = nullptr;
    for (const params::LayoutRecord& l : params::layout) {
      for (std::size_t i = 0; i < l.field.value_count(); ++i) {
        const params::ValueRef v = params::record_value(l, i);
        if (v.field != f) continue;
        if (!names.empty()) names += ",";
        names += params::calibration_name(v).view();
        if (record == nullptr) record = &l;
      }
    }
    ASSERT_NE(record, nullptr);
    const textio::Descriptor d = params::value_columns(*record, 0).descriptor;
    const bool exponent = d.code == textio::edit_code::exponent;
    want += std::string(field.name) + " " + shape + " " + names + " " +
            std::string(textio::notation(d).view()) + (exponent ? " significant " : " decimals ") +
            std::to_string(d.digits) + "\n";
  }
  EXPECT_EQ(r.out, want);
}

TEST(schema, every_object_that_json_prints_validates) {
  TempDir dir;
  // The program's own output for generated files, with the values that
  // need the strings and the extremes of every kind.
  testing::RandomSets random(20);
  std::vector<std::string> args = {"--json"};
  for (int n = 0; n < 30; ++n) {
    const std::string name = "f" + std::to_string(n) + ".in";
    if (n == 0)
      testing::write_file(dir / name, testing::example_file());
    else
      ASSERT_EQ(write_file(dir / name, random.fitting()).status, 0);
    args.push_back(name);
  }
  std::string lines;
  for (const std::vector<std::string>& more :
       {args,
        std::vector<std::string>{
            "--json", "--set", "grid_spacing_x=nan", "--set", "grid_spacing_y=inf", "--set",
            "time_resolution=-inf", "--set", "dem_size_x=-2147483648", "--set",
            "dem_size_y=2147483647", "--set", "threshold_area=3.4028235e38", "--set",
            "ask_threshold=-3.4028235e38", "--set", "divergence_threshold=1.5e-45", "f0.in"}}) {
    testing::RunOptions run;
    run.args = more;
    const testing::RunResult r = testing::run_mpar(dir.path(), run);
    ASSERT_EQ(r.exit_status, 0) << r.err;
    lines += r.out;
  }
  // And the same writer of the object over sets of any bits.
  for (int n = 0; n < 300; ++n)
    lines += calibration::parameters_json("ryn.in", random.any_bits()) + "\n";
  // Objects the schema must refuse, so that it is known to look.
  const std::string example = calibration::parameters_json("ryn.in", random.fitting());
  const auto changed = [&](const std::string& from, const std::string& to) {
    std::string s = example;
    const auto at = s.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return s.replace(at, from.size(), to) + "\n";
  };
  const std::string invalid =
      changed("\"mpar-parameters/1\"", "\"mpar-parameters/2\"") +
      changed("\"dem_size_x\": ", "\"dem_size_x\": 0.5, \"x\": ") +
      changed("\"grid_spacing_x\": ", "\"grid_spacing_x\": \"1\", \"x\": ") +
      changed("\"threshold_area\": ", "\"threshold_area\": 1e39, \"x\": ") +
      changed("\"vegetation_height_range\": [", "\"vegetation_height_range\": [1, ") +
      changed("\"hydraulic_geometry\": [", "\"hydraulic_geometry\": [[1, 2], ") +
      changed("\"grid_spacing_x\": ", "\"gridspacing_x\": ");
  EXPECT_EQ(validate(dir, lines, invalid), 0);
}
#endif

}  // namespace
}  // namespace mpar::calibration
