// The program as a user runs it: "ryn.in" in a scratch directory, the real
// executable, its exit status, standard error and standard output, and the
// bytes it leaves behind.
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/run_program.hpp"

namespace mpar::testing {
namespace {

using Records = std::vector<std::string>;

// Ends with its own line feed, so a test appends the located line directly after it.
constexpr const char* read_error_line = "error when reading the parameter file\n";

// Splits the example file anew on each call, so the edits of one case never reach the next.
Records canonical_records() {
  return split_records(example_file());
}

// Record `number` (1 to 71) of a canonical file.
std::string& record(Records& r, int number) {
  // at() throws for a number outside the file. Number 0 does too, since -1 cast to size_t becomes
  // the largest index.
  return r.at(static_cast<std::size_t>(number - 1));
}

// The new text takes place `number` and the old record there moves one down: after an insertion
// before 71, the old record 71 is number 72. Several insertions in one edit therefore go from the
// bottom up if their numbers are to mean the original records. `number` must lie between 1 and the
// size plus one, since nothing checks it here.
void insert_before(Records& r, int number, const std::string& text) {
  r.insert(r.begin() + (number - 1), text);
}

// One run together with the bytes of "ryn.in" on both sides of it, so that a test can tell a
// rewritten file from one left alone.
struct Outcome {
  RunResult run;
  std::string before;
  std::string after;
};

// Writes `bytes` as "ryn.in" into a scratch directory of its own and runs the program there
// without a file argument, unless `options` gives one.
Outcome run_on(const std::string& bytes, const RunOptions& options = {}) {
  TempDir dir;
  write_file(dir / "ryn.in", bytes);
  // The run happens inside this initializer, so `after` starts empty and is filled only once the
  // program has ended.
  Outcome o{run_mpar(dir.path(), options), bytes, {}};
  o.after = read_file(dir / "ryn.in");
  return o;
}

// Holds for any accepted input that carries the example's values: whatever its layout was, the
// result must equal the example file, with nothing printed.
void expect_canonical(const Outcome& o) {
  EXPECT_EQ(o.run.exit_status, 0);
  EXPECT_EQ(o.run.err, "");
  EXPECT_EQ(o.run.out, "");
  EXPECT_EQ(o.after, example_file());
}

// The reader's line, then where it stopped: "ryn.in:LINE: LABEL: reason".
void expect_rejected_by_reader(const Outcome& o, const std::string& located) {
  EXPECT_EQ(o.run.exit_status, 1);
  EXPECT_EQ(o.run.err, read_error_line + located + "\n");
  EXPECT_EQ(o.run.out, "");
  EXPECT_EQ(o.after, o.before) << "a rejected file must stay byte for byte as it was";
}

// --- How the program ends -------------------------------------------------

TEST(program_endings, canonical_file_is_a_fixed_point) {
  expect_canonical(run_on(example_file()));
}

// A run without arguments creates the file it did not find, and still fails as a read error with
// status 1. Compare the run in /proc below, where the creation fails too and the status is 12.
TEST(program_endings, missing_file_is_left_behind_empty) {
  TempDir dir;
  const RunResult r = run_mpar(dir.path());
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_EQ(r.err, std::string(read_error_line) +
                       "ryn.in: No such file or directory (left behind empty)\n");
  EXPECT_EQ(r.out, "");
  // ASSERT stops the test here if the file is not there, because file_size would throw on a
  // missing path.
  ASSERT_TRUE(std::filesystem::is_regular_file(dir / "ryn.in"));
  EXPECT_EQ(std::filesystem::file_size(dir / "ryn.in"), 0U);
}

// A name beyond ASCII (a surrogate pair in UTF-16 too) is opened, named in
// every line and in the JSON as given, and rewritten: on Windows it comes
// in UTF-16 and goes to the system in UTF-16.
TEST(program_endings, a_file_name_beyond_ascii_is_opened_and_named_as_given) {
  TempDir dir;
  const std::string name = "ryn-\xC3\xA4\xC3\xB6\xC3\xBC-\xE6\xB0\xB4-\xF0\x9F\x8C\x8A.in";
  // The char8_t string tells the path that the bytes are UTF-8. A path built from plain char would
  // be read in the native narrow encoding, which on Windows need not be UTF-8.
  const std::filesystem::path path =
      dir.path() / std::u8string(reinterpret_cast<const char8_t*>(name.data()), name.size());
  write_file(path, example_with_record(23, "Threshold area = 50000"));
  // The two modes that do not write come first, while record 23 is still untidy. After the rewrite
  // the file is canonical and --check would have nothing to report.
  const RunResult check = run_mpar(dir.path(), {.args = {"--check", name}});
  EXPECT_EQ(check.exit_status, 3);
  EXPECT_EQ(check.err, name + ": would be rewritten\n");
  const RunResult json = run_mpar(dir.path(), {.args = {"--json", name}});
  EXPECT_EQ(json.exit_status, 0) << json.err;
  EXPECT_TRUE(
      json.out.starts_with("{\"format\": \"mpar-parameters/1\", \"file\": \"" + name + "\""))
      << json.out;
  const RunResult rewrite = run_mpar(dir.path(), {.args = {name}});
  EXPECT_EQ(rewrite.exit_status, 0) << rewrite.err;
  EXPECT_EQ(read_file(path), example_file());
  // The "x" in front makes a name that no file in the directory has, so the same non-ASCII bytes
  // are also checked in the reader's error line.
  const RunResult missing = run_mpar(dir.path(), {.args = {"x" + name}});
  EXPECT_EQ(missing.exit_status, 1);
  EXPECT_EQ(missing.err, read_error_line + ("x" + name) + ": " + missing_file_reason() + "\n");
}

TEST(program_endings, directory_in_place_of_the_file) {
  TempDir dir;
  std::filesystem::create_directory(dir / "ryn.in");
  const RunResult r = run_mpar(dir.path());
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_EQ(r.err, std::string(read_error_line) + "ryn.in: is a directory, not a file\n");
  EXPECT_TRUE(std::filesystem::is_directory(dir / "ryn.in"));
}

// A path that cannot even be opened for reading is the reader's ending in
// every mode, with the system's reason; nothing is created or written.
TEST(program_endings, a_path_that_cannot_be_opened_is_not_read) {
  // Linux file systems commonly take at most 255 bytes in one name, so 300 is refused before the
  // question of whether the file exists.
  const std::string long_name(300, 'a');
  const struct {
    const char* name;
    std::string path;
    std::string reason;
  } cases[] = {
#if !defined(_WIN32)  // no symbolic link on Windows; Wine and Windows word a long name each its way
    {"symbolic link loop", "loop", "Too many levels of symbolic links (open)"},
    {"a name longer than the system takes", long_name, "File name too long (open)"},
#endif
    {"a file named as a directory", "ryn.in/", open_refused("Not a directory", 123)},
  };
  for (const auto& c : cases) {
    // The empty vector is the plain rewriting run. The other modes must end the same way, so one
    // expected text serves them all.
    for (const std::vector<std::string>& mode :
         {std::vector<std::string>{}, {"--check"}, {"--json"}, {"--set", "dem_size_x=1"}}) {
      // front() on an empty vector is undefined, hence the test for the plain run first.
      SCOPED_TRACE(std::string(c.name) + (mode.empty() ? "" : ", " + mode.front()));
      TempDir dir;
      write_file(dir / "ryn.in", example_file());
#if !defined(_WIN32)
      // The link's target is its own name, so resolving it never ends and the system gives up with
      // its "too many levels" error.
      std::filesystem::create_symlink("loop", dir / "loop");
#endif
      std::vector<std::string> args = mode;
      // The path goes last, so that --set keeps "dem_size_x=1" as the argument that follows it.
      args.push_back(c.path);
      const RunResult r = run_mpar(dir.path(), {.args = args});
      EXPECT_EQ(r.exit_status, 1);
      EXPECT_EQ(r.err, read_error_line + c.path + ": " + c.reason + "\n");
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(read_file(dir / "ryn.in"), example_file());
      // Counts what is in the directory after the run: "ryn.in" and the link "loop", or "ryn.in"
      // alone on Windows, where the link is not made. One more entry means that the program
      // created something.
      const auto entries = std::distance(std::filesystem::directory_iterator(dir.path()), {});
      EXPECT_EQ(entries, on_windows ? 1 : 2) << "a file was created";
    }
  }
}

#if !defined(_WIN32)  // ulimit -n, and /proc
// A file that opens for no reason of its own gets the system's reason too.
TEST(program_endings, no_descriptor_left_is_the_reason_a_file_is_not_read) {
  if (!MPAR_PROGRAM_STATIC) {
    // The loader needs a descriptor of its own for each shared library.
    GTEST_SKIP() << "a dynamically linked program cannot start with no descriptor free";
  }
  for (const std::vector<std::string>& mode : {std::vector<std::string>{}, {"--check"}}) {
    SCOPED_TRACE(mode.empty() ? "rewrite" : mode.front());
    TempDir dir;
    write_file(dir / "ryn.in", example_file());
    // With a limit of 3 only descriptors 0, 1 and 2 can exist. The standard streams hold these, so
    // the first open of the program fails.
    const RunResult r = run_mpar(dir.path(), {.args = mode, .open_files_limit = 3});
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_EQ(r.err, std::string(read_error_line) + "ryn.in: Too many open files (open)\n");
    EXPECT_EQ(read_file(dir / "ryn.in"), example_file());
  }
}

TEST(program_endings, missing_file_where_nothing_can_be_created) {
  // Even root cannot create files in /proc.
  const RunResult r = run_mpar("/proc");
  // Status 12 rather than 1: the failure counts as one of creating the file, not of reading it.
  // The writer's refusals further down end with the same status.
  EXPECT_EQ(r.exit_status, 12);
  // The pattern leaves open the system's wording and the errno, and fixes the rest: the operation,
  // the unit number, and the second line that names the file.
  EXPECT_TRUE(matches(r.err,
                      "[A-Z][^\n]* \\(open, errno=[0-9]+, unit=12\\)\\.\n"
                      "ryn.in: [A-Z][^\n]* \\(open\\); the file could not be created\n"))
      << r.err;
  EXPECT_EQ(r.out, "");
}
#endif

// An empty file is normally rejected with status 1 and a message, as the case "empty_file" shows.
// When neither standard error nor a console takes that message, the status becomes 16, so the
// caller still learns of the failure from the status alone.
TEST(program_endings, stop_message_with_no_stderr_and_no_console) {
  // setsid leaves the child without a controlling terminal, so /dev/tty is
  // not there to take the message either.
  for (StderrMode mode : {StderrMode::closed, StderrMode::dev_full}) {
    SCOPED_TRACE(mode == StderrMode::closed ? "stderr closed" : "stderr on /dev/full");
    if (on_windows && mode == StderrMode::dev_full) continue;  // no /dev/full
    TempDir dir;
    write_file(dir / "ryn.in", "");
    const RunResult r = run_mpar(dir.path(), {.stderr_mode = mode, .new_session = true});
    EXPECT_EQ(r.exit_status, 16);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(read_file(dir / "ryn.in"), "");
  }
}

// --- What the reader accepts and rejects ------------------------------------

struct FileCase {
  const char* name;
  // A function instead of a ready string, so a file is built only when the test reaches its case.
  std::function<std::string()> bytes;
  // Empty: accepted and rewritten. Otherwise rejected and left unchanged,
  // with this located line after the reader's.
  std::string located;
  // What an accepted file becomes; the example file when not given.
  std::function<std::string()> rewritten = nullptr;
};

// Runs `change` on a fresh copy of the canonical records and joins them into file bytes again.
// Record numbers inside `change` count the records as they stand at that moment, including earlier
// insertions.
std::string edited(const std::function<void(Records&)>& change) {
  Records r = canonical_records();
  change(r);
  return join_records(r);
}

const std::vector<FileCase>& reader_cases() {
  // A static local is built on the first call, so the table does not depend on the order in which
  // other globals are initialized.
  static const std::vector<FileCase> cases = {
      {"comments_and_blank_records_everywhere",
       [] {
         return edited([](Records& r) {
           // The insertions go from the bottom up, so that 18, 16, 15 and 1 still name the
           // original records when their turn comes.
           insert_before(r, 71, "");                         // between parameters
           insert_before(r, 18, "# depit slope in m/m");     // after a header
           insert_before(r, 16, "");                         // inside a header
           insert_before(r, 15, "comment before a header");  // before a header
           insert_before(r, 1, "");                          // first record
           r.push_back("trailing comment");
         });
       },
       ""},
      {"other_labels_and_titles",
       [] {
         return edited([](Records& r) {
           // A header may have any text, and a label may be changed or left out, because values
           // are found by their place in the file and the "=" in front of them. Blanks around "="
           // are optional, and both blanks and commas separate values.
           record(r, 2) = "structure";
           record(r, 4) = "dx=25";
           record(r, 30) = "theta_r  =  0.05 0.08";
           record(r, 58) = "= 0.3,0.5,0.4,0.3";
         });
       },
       ""},
      {"lf_line_ends",
       [] {
         std::string s;
         // The input has a bare line feed after each record, yet the rewritten file must still be
         // byte for byte the example, with the example's own line ends.
         for (const auto& x : canonical_records()) s += x + "\n";
         return s;
       },
       ""},
      {"no_line_end_after_the_last_record",
       [] { return example_file().substr(0, example_file().size() - 2); }, ""},
      {"extra_records_after_the_last_parameter",
       [] {
         return edited([](Records& r) {
           r.push_back("extra = 1");
           // A record far longer than the 512 characters that are read does no harm here, since
           // reading has ended with the last parameter above it.
           r.push_back(std::string(9000, 'x'));
         });
       },
       ""},
      {"extra_equals_record_at_the_start",
       [] { return edited([](Records& r) { insert_before(r, 1, "version = 2"); }); }, ""},
      {"extra_equals_record_before_a_section_header",
       [] {
         // Consumed by the next section's header reads; the displaced
         // separator holds no "=" and is skipped.
         return edited([](Records& r) { insert_before(r, 15, "note = see manual"); });
       },
       ""},
      {"units_after_a_value_with_a_blank",
       [] {
         // A blank ends the value, so the unit after it is ignored. The case
         // "unit_glued_to_a_value" shows the same letter without the blank, which makes the value
         // unreadable.
         return edited([](Records& r) {
           record(r, 4) += " m";
           record(r, 9) += " s";
         });
       },
       ""},
      {"equals_beyond_column_512_is_not_seen",
       [] {
         // The 600 letters put "=" at column 601, so the record counts as one without "=" and is
         // skipped. With 511 letters, as in "equals_at_column_512", the "=" is still seen but its
         // value is not, and the file is rejected.
         return edited([](Records& r) { insert_before(r, 4, std::string(600, 'c') + "= 7"); });
       },
       ""},
      {"values_not_given_after_a_slash_stay_zero",
       [] { return edited([](Records& r) { record(r, 30) = "x = 0.05 /"; }); }, "",
       [] {
         // The slash ends the list after 0.05, so the second value keeps its zero and is written
         // as 0.000. Each value fills ten columns, and the record gets its usual label back.
         return edited([](Records& r) {
           record(r, 30) = "Residual soil water content range = " + std::string(8, ' ') +
                           "     0.050     0.000";
         });
       }},

      {"empty_file", [] { return std::string(); }, "ryn.in:1: end of file: the file is empty"},
      {"missing_header_record", [] { return edited([](Records& r) { r.erase(r.begin() + 1); }); },
       // The values shift from the first parameter on: its line holds the next one's.
       "ryn.in:8: Number of cells within the catchment: \"3600.0\" is not an integer"
       "; line 4, labelled \"Grid spacing along the y-direction\", was read as Grid spacing "
       "along the x-direction: a line too many or too few above it?"},
      {"extra_equals_record_between_parameters",
       [] { return edited([](Records& r) { insert_before(r, 5, "note = 1"); }); },
       "ryn.in:6: DEM rectangle size along the x-direction: \"25.00\" is not an integer"
       "; the line is labelled \"Grid spacing along the y-direction\": a line too many or too few "
       "above it?"},
      {"equals_at_column_512",
       [] { return edited([](Records& r) { record(r, 4) = std::string(511, 'x') + "= 25.0"; }); },
       "ryn.in:4: Grid spacing along the x-direction: no value"
       "; the line is longer than the 512 characters that are read"},
      {"range_split_over_two_records",
       [] {
         // The second value is not looked for on the next record: a range must stand whole after
         // its "=".
         return edited([](Records& r) {
           record(r, 30) = "Residual soil water content range = 0.050";
           insert_before(r, 31, "0.080");
         });
       },
       "ryn.in:30: Residual soil water content range: too few values: 2 needed, 1 given"},
      {"unit_glued_to_a_value", [] { return edited([](Records& r) { record(r, 4) += "m"; }); },
       "ryn.in:4: Grid spacing along the x-direction: \"25.00m\" is not a number"},
      {"integer_with_a_decimal_point",
       [] { return edited([](Records& r) { record(r, 6) += ".0"; }); },
       "ryn.in:6: DEM rectangle size along the x-direction: \"400.0\" is not an integer"},
      {"file_ends_before_the_last_parameter",
       [] { return edited([](Records& r) { r.pop_back(); }); },
       "ryn.in:71: Initial surface discharge at the outlet: the file ends before this parameter"},
      {"equals_deleted_from_a_parameter_line",
       // Every later value of the section moves onto the next parameter's
       // line; where it stops is far below the line that lost its "=".
       [] { return edited([](Records& r) { record(r, 23) = "Threshold area      50000.00"; }); },
       "ryn.in:37: Saturated soil water potential range: too few values: 2 needed, 1 given"
       "; line 24, labelled \"Threshold for the ASk function\", was read as Threshold area: a "
       "line too many or too few above it?"},
      {"a_commented_out_line_that_kept_its_equals",
       [] { return edited([](Records& r) { insert_before(r, 6, "# DEM size = 400.0"); }); },
       "ryn.in:6: DEM rectangle size along the x-direction: \"400.0\" is not an integer"
       "; the line is labelled \"# DEM size\": a comment with an \"=\" in it?"},
      {"utf16_file",
       [] {
         // Builds UTF-16 in little-endian order: the byte order mark, then a NUL after each ASCII
         // byte. The reader still finds the "=" byte, and the first thing after it is a NUL, which
         // is what the message quotes.
         std::string s = "\xff\xfe";
         for (const char c : example_file()) s += {c, '\0'};
         return s;
       },
       "ryn.in:4: Grid spacing along the x-direction: \"\\u0000\" is not a number"
       "; the file holds NUL bytes and may be UTF-16"},
      {"second_value_past_column_512",
       [] {
         // The text up to the first value is 41 characters long, so after 480 blanks the second
         // value starts at column 522, past the 512 that are read.
         return edited([](Records& r) {
           record(r, 30) =
               "Residual soil water content range = 0.050" + std::string(480, ' ') + "0.080";
         });
       },
       "ryn.in:30: Residual soil water content range: too few values: 2 needed, 1 given"
       "; the line is longer than the 512 characters that are read"},
      {"file_cut_inside_a_range",
       [] {
         // The search for "0.30" starts at the label, so an equal number higher up cannot be taken
         // for it. The 4 keeps those four characters, and the file then ends before the second
         // value.
         const std::string whole = example_file();
         return whole.substr(0, whole.find("0.30", whole.find("Upper soil layer depth")) + 4);
       },
       "ryn.in:35: Upper soil layer depth range: too few values: 2 needed, 1 given"
       "; the file ends inside this line"},
      {"value_out_of_range", [] { return edited([](Records& r) { record(r, 4) = "dx = 1e39"; }); },
       "ryn.in:4: Grid spacing along the x-direction: \"1e39\" is out of range for a "
       "single-precision real"},
  };
  return cases;
}

TEST(reader_files, accepted_files_become_canonical_and_rejected_ones_stay) {
  for (const FileCase& c : reader_cases()) {
    SCOPED_TRACE(c.name);
    // Each case runs in a scratch directory of its own, so no case sees a file that another one
    // left.
    const Outcome o = run_on(c.bytes());
    if (!c.located.empty()) {
      expect_rejected_by_reader(o, c.located);
      continue;
    }
    EXPECT_EQ(o.run.exit_status, 0);
    EXPECT_EQ(o.run.err, "");
    EXPECT_EQ(o.run.out, "");
    EXPECT_EQ(o.after, c.rewritten ? c.rewritten() : example_file());
  }
}

// --- What the writer refuses, and how it rewrites ---------------------------

TEST(writer_files, read_only_file_is_not_touched) {
  TempDir dir;
  // The record is valid but not canonical, so the program has a reason to rewrite the file and
  // must meet the missing permission.
  const std::string before = edited([](Records& r) { record(r, 4) = "dx = 25"; });
  write_file(dir / "ryn.in", before);
  // Without further options permissions() replaces the whole mode, so no write bit is left for
  // owner, group or others.
  std::filesystem::permissions(dir / "ryn.in", std::filesystem::perms::owner_read |
                                                   std::filesystem::perms::group_read |
                                                   std::filesystem::perms::others_read);
  const RunResult r = run_mpar(dir.path());
  EXPECT_EQ(r.exit_status, 12);
  EXPECT_EQ(r.err,
            "Permission denied (unit=12).\n"
            "ryn.in: no write permission bit is set, so the file is left as it is\n");
  EXPECT_EQ(read_file(dir / "ryn.in"), before);
}

TEST(writer_files, values_that_would_not_read_back_are_refused_before_anything_is_written) {
  struct Case {
    const char* name;
    int record;
    const char* text;
    const char* located;  // after "ryn.in:RECORD: "
  };
  // A value must fit its field and also stay apart from the one before it. 1e8 needs twelve
  // characters as 100000000.00 and F10.2 has ten. 1234.567 has exactly the eight of F8.3, but as
  // value 2 it would touch value 1 and give "1.0001234.567".
  const Case cases[] = {
      {"too_large_for_F10.2", 23, "a = 1e8", "Threshold area: 1e+08 does not fit F10.2"},
      {"too_large_for_I4", 20, "m = 10000",
       "Drainage directions method (LAD:1,LTD:2): 10000 does not fit I4"},
      {"negative_second_value_under_E10.3", 34, "k = 1e-6 -2.5e-7",
       "Saturated soil water conductivity range: -2.5e-07 does not fit E10.3"},
      {"full_width_values_in_4F8.3", 58, "g = 1 1234.567 0 0",
       "Hydraulic geometry parameters: 1234.567 does not fit F8.3"},
      {"NaN_right_after_a_number", 30, "r = 0.05 nan",
       "Residual soil water content range: NaN cannot be written in the F10.3 field of value 2: "
       "it would start in the field's first column, right after value 1, and \"0.050NaN\" would "
       "not read back; give a number"},
      {"infinity_right_after_a_number_in_4F8.3", 58, "g = 0.3 0.5 -inf 0.3",
       "Hydraulic geometry parameters: -Infinity cannot be written in the F8.3 field of value 3: "
       "it would start in the field's first column, right after value 2, and \"0.500-Inf\" "
       "would not read back; give a number"},
      {"smallest_subnormal_under_E10.3", 18, "s = 1.5e-45",
       "Depit threshold slope: 1e-45 does not fit E10.3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Only one record differs from the canonical file, so the refusal can come from no other
    // value.
    const Outcome o = run_on(edited([&](Records& r) { record(r, c.record) = c.text; }));
    EXPECT_EQ(o.run.exit_status, 12);
    const std::string n = std::to_string(c.record);
    EXPECT_EQ(o.run.err, "Value does not fit its field in record " + n +
                             " (unit=12).\nryn.in:" + n + ": " + c.located + "\n");
    EXPECT_EQ(o.after, o.before);
  }
}

TEST(writer_files, infinity_and_nan_clear_of_their_neighbours_are_written_and_read_back) {
  // The counterpart of the refused NaN and infinity above: here each one is the first or only
  // value of its record, so no number stands directly before it.
  const Outcome first = run_on(edited([](Records& r) {
    record(r, 4) = "dx = inf";
    record(r, 30) = "r = nan 0.08";
    record(r, 18) = "s = -Inf";
  }));
  ASSERT_EQ(first.run.exit_status, 0) << first.run.err;
  const Records out = split_records(first.after);
  // Left-aligned in their fields: the columns after them stay blank.
  EXPECT_EQ(out.at(3),
            "Grid spacing along the x-direction = " + std::string(6, ' ') + "Inf       ");
  EXPECT_EQ(out.at(29), "Residual soil water content range = " + std::string(8, ' ') +
                            "NaN       " + "     0.080");
  // The program's own output is its input now. If Inf or NaN did not read back, this run would
  // fail or change the bytes.
  const Outcome second = run_on(first.after);
  EXPECT_EQ(second.run.exit_status, 0);
  EXPECT_EQ(second.after, first.after);
}

// The 500 added records make the old file longer than the new content, so overwriting from the
// start is not enough: without the cut, part of the old tail would remain.
TEST(writer_files, longer_file_is_cut_to_the_canonical_length) {
  const Outcome o = run_on(edited([](Records& r) {
    for (int i = 0; i < 500; ++i) r.push_back("old tail record " + std::to_string(i));
  }));
  expect_canonical(o);
  EXPECT_EQ(o.after.size(), 4384U);
}

#if !defined(_WIN32)  // ulimit -f
TEST(writer_files, file_size_limit_leaves_the_old_bytes) {
  // A short but valid file: the new content (4384 bytes) does not fit under
  // the limit, so the write must fail before any old byte changes.
  Records r = canonical_records();
  // Shortens each record as far as the reader allows: parameters keep only what follows from their
  // "=", and the others become a single "-", which holds no "=" and so still passes as a header or
  // separator.
  for (auto& x : r) {
    if (x.find('=') != std::string::npos)
      x = x.substr(x.find('='));
    else
      x = "-";
  }
  const std::string before = join_records(r);
  // The old file must itself lie under the limit of 2000 bytes, so that only the longer new
  // content runs into it.
  ASSERT_LT(before.size(), 2000U);
  const Outcome o = run_on(before, {.file_size_limit = 2000});
  EXPECT_EQ(o.run.exit_status, 12);
  // The failing operation and its errno are left open, since the point is that the error names
  // them and that the old bytes stay.
  EXPECT_TRUE(matches(o.run.err,
                      "[A-Z][^\n]* \\([a-z_]+, errno=[0-9]+, unit=12\\)\\.\n"
                      "ryn.in: [A-Z][^\n]* \\([a-z_]+\\)\n"))
      << o.run.err;
  EXPECT_EQ(o.after, before);
}
#endif

}  // namespace
}  // namespace mpar::testing
