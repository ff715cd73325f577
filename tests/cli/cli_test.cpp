// The command line on the real executable: every option and every exit
// status, with the bytes and the modification time of every file that must
// not be written.
#include <sys/stat.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/run_program.hpp"

namespace mpar::testing {
namespace {

namespace fs = std::filesystem;
using Records = std::vector<std::string>;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// First line of the expected error output whenever a file cannot be read (status 1). The tests
// compare standard error byte by byte, so the line end belongs to the constant, and the line that
// names file, line number and cause is appended directly behind it.
constexpr std::string_view read_error = "error when reading the parameter file\n";
constexpr std::string_view try_help = "Try 'mpar --help' for more information.\n";

// Readable but not canonical: a shortened label and a value in other columns.
std::string untidy_file() {
  // Record numbers count from one here, while the tests that edit a Records vector use r[22] for
  // the same record. The value equals the one in the example file, so a rewrite of this file must
  // give exactly example_file().
  return example_with_record(23, "Threshold area = 50000");
}

// What --diff shows for the untidy file under the name `name`.
std::string untidy_diff(const std::string& name) {
  return "--- " + name + "\t\n+++ " + name + "\t\n@@ -20,7 +20,7 @@\n" +
         " Drainage directions method (LAD:1,LTD:2) =       2\r\n"
         " D8-LAD/D8-LTD method dampening factor =          1.50\r\n"
         " Channel initiation method (A:1,ASk:2,ND:3) =     2\r\n"
         "-Threshold area = 50000\r\n"
         "+Threshold area =                             50000.00\r\n"
         " Threshold for the ASk function =               250.00\r\n"
         " Threshold for the normalized divergence =       -0.500E-01\r\n"
         " Exponent k of the ASk function =                 2.00\r\n";
}

// A time long past, given to every file before a run, so that any write
// shows in the modification time even within the same second.
const fs::file_time_type long_ago = fs::file_time_type::clock::now() - std::chrono::hours(24 * 400);

// Snapshot taken before a run and compared with a second one afterwards by expect_untouched(). The
// time is meaningful only when `bytes` holds a value; for a missing file it keeps its default.
struct FileState {
  std::optional<std::string> bytes;  // nothing: no file
  fs::file_time_type mtime{};
};

// A missing file is a valid state and not an error: it yields a snapshot without bytes, so that a
// test can also prove that a run created nothing.
FileState state_of(const fs::path& file) {
  FileState s;
  if (!fs::exists(file)) return s;
  s.bytes = read_file(file);
  s.mtime = fs::last_write_time(file);
  return s;
}

// The order of the steps matters. Writing the bytes would reset the modification time, so the old
// time is set afterwards, and the write permission goes last because the file could not be
// prepared once it is read-only.
void put_file(const fs::path& file, const std::string& bytes, bool read_only = false) {
  write_file(file, bytes);
  fs::last_write_time(file, long_ago);
  if (read_only)
    fs::permissions(file, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
}

// Catches four things: changed bytes, a file that vanished, a file that appeared where there was
// none (an optional with a value never equals an empty one), and a write of identical bytes, which
// shows in the modification time alone.
void expect_untouched(const fs::path& file, const FileState& before) {
  const FileState after = state_of(file);
  EXPECT_EQ(after.bytes, before.bytes) << file << " was changed";
  // Without a file beforehand there is no time to compare; the comparison of the bytes has already
  // covered that case.
  if (before.bytes) {
    EXPECT_EQ(after.mtime, before.mtime) << file << " was written";
  }
}

// --- Every option and exit status on one file -------------------------------

struct OptionCase {
  const char* name;
  std::vector<std::string> args;
  std::optional<std::string> file;  // "ryn.in" in the working directory; nothing: none
  int status;
  std::string out;  // exact, or a prefix when `out_prefix`
  // Compared exactly in every case, with no counterpart to `out_prefix`: an empty string therefore
  // demands that the run says nothing on standard error.
  std::string err;
  // What "ryn.in" holds afterwards; nothing: exactly what it held, mtime
  // included (or still no file).
  std::optional<std::string> rewritten = std::nullopt;
  // To reach this member a case must first pass `{}` for `rewritten`, which leaves that optional
  // empty. Likewise `{}, false, true` sets `read_only` and keeps the comparison of the output
  // exact.
  bool out_prefix = false;
  bool read_only = false;
};

// Builds the full standard error of a usage error: the program's name, the problem, then the hint
// at --help. The runs that expect it end with status 2.
std::string usage(const std::string& problem) {
  return "mpar: " + problem + "\n" + std::string(try_help);
}

// The table is a function-local static, built on the first call and alive until the program ends,
// so the returned reference stays valid. The strings prepared before it are copied into the cases
// and may go away when the function returns.
const std::vector<OptionCase>& option_cases() {
  const std::string example = example_file();
  const std::string untidy = untidy_file();
  // The digits after the 5 are capital letters O, not zeros. The reader must stop at this value
  // and quote it as it stands in the file.
  const std::string bad = example_with_record(23, "Threshold area = 5OOOO.00");
  const std::string bad_err =
      std::string(read_error) + "ryn.in:23: Threshold area: \"5OOOO.00\" is not a number\n";
  // A number that reads well but cannot be written: in F10.2 it would be 100000000.00, which is 12
  // characters for a field of 10. It separates the refusal, status 12, from the read error, status
  // 1.
  const std::string too_large = example_with_record(23, "Threshold area = 1e8");
  const std::string refused_err =
      "Value does not fit its field in record 23 (unit=12).\n"
      "ryn.in:23: Threshold area: 1e+08 does not fit F10.2\n";
  const std::string rewritten = "ryn.in: would be rewritten\n";
  const std::string missing_err =
      std::string(read_error) + "ryn.in: " + missing_file_reason() + "\n";
  // A case that leaves `rewritten` out demands that the file keeps its bytes and its time, which
  // is how the usage errors show that they stop before any write. Cases without a file show that
  // no file is created. Where --quiet is given, "would be rewritten" vanishes from standard error,
  // but read errors, the diff and the annotations on standard output stay.
  static const std::vector<OptionCase> cases = {
      {"help", {"--help"}, untidy, 0, "Usage: mpar [OPTION]... [PATH]...\n", "", {}, true},
      {"help_short_and_before_a_missing_path",
       {"-h", "nowhere.in"},
       std::nullopt,
       0,
       "Usage: ",
       "",
       {},
       true},
      {"version", {"--version"}, untidy, 0, "mpar " MPAR_VERSION "\n", ""},
      {"normal_run_rewrites", {}, untidy, 0, "", "", example},
      {"normal_run_unreadable", {}, bad, 1, "", bad_err},
      {"normal_run_refused", {}, too_large, 12, "", refused_err},
      {"check_canonical", {"--check"}, example, 0, "", ""},
      {"check_would_rewrite", {"-c"}, untidy, 3, "", rewritten},
      {"check_never_opens_for_writing", {"--check"}, untidy, 3, "", rewritten, {}, false, true},
      {"check_unreadable", {"--check"}, bad, 1, "", bad_err},
      {"check_refused", {"--check"}, too_large, 12, "", refused_err},
      {"check_creates_no_missing_file", {"--check"}, std::nullopt, 1, "", missing_err},
      {"diff_canonical", {"--diff"}, example, 0, "", ""},
      {"diff_would_rewrite", {"-d"}, untidy, 3, untidy_diff("ryn.in"), rewritten},
      {"diff_unreadable", {"--diff"}, bad, 1, "", bad_err},
      {"json_writes_nothing",
       {"--json"},
       untidy,
       0,
       R"({"format": "mpar-parameters/1", "file": "ryn.in", "parameters": {"grid_spacing_x": 25.0, )",
       "",
       {},
       true},
      {"json_unreadable", {"--json"}, bad, 1, "", bad_err},
      {"json_creates_no_missing_file", {"--json"}, std::nullopt, 1, "", missing_err},
      {"set_then_rewrite",
       {"--set", "threshold_area=6000"},
       example,
       0,
       "",
       "",
       example_with_record(23, "Threshold area =                              6000.00")},
      {"set_with_check_writes_nothing",
       {"--set=threshold_area=6000", "--check"},
       example,
       3,
       "",
       rewritten},
      {"set_too_large_is_refused",
       {"--set", "threshold_area=1e8"},
       example,
       12,
       "",
       "Value does not fit its field in record 23 (unit=12).\n"
       "ryn.in: Threshold area: 1e+08 does not fit F10.2\n"},
      {"set_nan_after_a_number_is_refused",
       {"--set", "hydraulic_geometry[1]=0.3,0.5,NaN,0.3"},
       example,
       12,
       "",
       "Value does not fit its field in record 58 (unit=12).\n"
       "ryn.in: Hydraulic geometry parameters: NaN cannot be written in the F8.3 field of value "
       "3: it would start in the field's first column, right after value 2, and \"0.500NaN\" "
       "would not read back; give a number\n"},
      {"double_dash_ends_the_options",
       {"--", "--check"},
       std::nullopt,
       1,
       "",
       std::string(read_error) + "--check: " + missing_file_reason() + "\n"},
      {"unknown_option", {"--dry-run"}, untidy, 2, "", usage("unknown option '--dry-run'")},
      {"unknown_short_option", {"-x"}, untidy, 2, "", usage("unknown option '-x'")},
      {"json_with_check",
       {"--json", "--check"},
       untidy,
       2,
       "",
       usage("--json cannot be combined with --check or --diff")},
      {"set_without_argument", {"--set"}, untidy, 2, "", usage("--set needs NAME=VALUES")},
      {"set_without_values",
       {"--set", "threshold_area"},
       untidy,
       2,
       "",
       usage("--set needs NAME=VALUES, not 'threshold_area'")},
      {"set_unknown_name_with_a_hint",
       {"--set", "treshold_area=1"},
       untidy,
       2,
       "",
       usage("unknown parameter 'treshold_area'; did you mean 'threshold_area'?")},
      {"set_unknown_name",
       {"--set", "rainfall=1"},
       untidy,
       2,
       "",
       usage("unknown parameter 'rainfall'; the names are the keys of 'mpar --json'")},
      {"set_no_such_geometry_row",
       {"--set", "hydraulic_geometry[7]=1 2 3 4"},
       untidy,
       2,
       "",
       usage("unknown parameter 'hydraulic_geometry[7]'; the rows of the hydraulic geometry "
             "are hydraulic_geometry[1] to [6], its values hydraulic_geometry[1][1] to [6][4]")},
      {"set_geometry_row_counted_from_zero",
       {"--set", "hydraulic_geometry[0]=1 2 3 4"},
       untidy,
       2,
       "",
       usage("unknown parameter 'hydraulic_geometry[0]'; the rows of the hydraulic geometry "
             "are hydraulic_geometry[1] to [6], its values hydraulic_geometry[1][1] to [6][4]")},
      {"set_no_such_end_of_a_range",
       {"--set", "vegetation_height_range[3]=1"},
       untidy,
       2,
       "",
       usage("unknown parameter 'vegetation_height_range[3]'; the ends of a range are "
             "vegetation_height_range[1] and [2]")},
      {"set_a_part_of_one_value",
       {"--set", "threshold_area[1]=1"},
       untidy,
       2,
       "",
       usage("unknown parameter 'threshold_area[1]'; threshold_area holds one value")},
      {"set_too_few_values",
       {"--set", "vegetation_height_range=0.5"},
       untidy,
       2,
       "",
       usage("--set vegetation_height_range: too few values: 2 needed, 1 given")},
      {"set_too_many_values",
       {"--set", "threshold_area=1 2"},
       untidy,
       2,
       "",
       usage("--set threshold_area: too many values: 1 needed")},
      {"set_not_an_integer",
       {"--set", "dem_size_x=4.5"},
       untidy,
       2,
       "",
       usage("--set dem_size_x: \"4.5\" is not an integer")},
      {"usage_error_reads_no_file",
       {"--set", "dem_size_x=x", "--check"},
       std::nullopt,
       2,
       "",
       usage("--set dem_size_x: \"x\" is not an integer")},
      {"quiet_check_says_it_by_the_status_alone", {"-q", "--check"}, untidy, 3, "", ""},
      {"quiet_check_of_a_canonical_file", {"--quiet", "-c"}, example, 0, "", ""},
      {"quiet_keeps_the_read_error", {"-cq"}, bad, 1, "", bad_err},
      {"quiet_diff_still_shows_the_diff", {"-q", "--diff"}, untidy, 3, untidy_diff("ryn.in"), ""},
      {"format_github_check",
       {"--check", "--format=github"},
       untidy,
       3,
       "::error file=ryn.in,title=mpar::would be rewritten\n",
       rewritten},
      {"format_github_quiet_leaves_the_annotation_alone",
       {"-q", "--check", "--format", "github"},
       untidy,
       3,
       "::error file=ryn.in,title=mpar::would be rewritten\n",
       ""},
      {"format_github_of_a_canonical_file", {"--check", "--format=github"}, example, 0, "", ""},
      {"format_github_read_error_of_a_rewrite",
       {"--format=github"},
       bad,
       1,
       "::error file=ryn.in,line=23,title=mpar::Threshold area: \"5OOOO.00\" is not a number\n",
       bad_err},
      {"format_json_check",
       {"--format=json", "--check"},
       untidy,
       3,
       "{\"file\": \"ryn.in\", \"line\": null, \"label\": null, \"status\": 3, "
       "\"message\": \"would be rewritten\"}\n",
       rewritten},
      {"format_json_refused_value",
       {"--format=json"},
       too_large,
       12,
       "{\"file\": \"ryn.in\", \"line\": 23, \"label\": \"Threshold area\", \"status\": 12, "
       "\"message\": \"1e+08 does not fit F10.2\"}\n",
       refused_err},
      {"format_json_missing_file",
       {"--format=json", "--check"},
       std::nullopt,
       1,
       "{\"file\": \"ryn.in\", \"line\": null, \"label\": null, \"status\": 1, "
       "\"message\": \"" +
           missing_file_reason() + "\"}\n",
       missing_err},
      {"format_unknown",
       {"--format=xml"},
       untidy,
       2,
       "",
       usage("--format takes github or json, not 'xml'")},
      {"format_with_diff",
       {"--diff", "--check", "--format=json"},
       untidy,
       2,
       "",
       usage("--format cannot be combined with --diff")},
      {"format_with_json",
       {"--format=github", "--json"},
       untidy,
       2,
       "",
       usage("--format cannot be combined with --json")},
      {"format_with_standard_input_rewritten",
       {"--format=github", "-"},
       untidy,
       2,
       "",
       usage("--format goes with PATH - only together with --check")},
  };
  return cases;
}

// Every case gets a fresh temporary directory, so no case can see what an earlier one wrote and
// the order of the table does not matter.
TEST(command_line, every_option_and_exit_status) {
  for (const OptionCase& c : option_cases()) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const fs::path file = dir / "ryn.in";
    if (c.file) put_file(file, *c.file, c.read_only);
    // Must be taken after put_file() and before the run. If the case has no file, this snapshot is
    // empty and the later comparison demands that there is still none.
    const FileState before = state_of(file);
    const RunResult r = run_mpar(dir.path(), {.args = c.args});
    EXPECT_EQ(r.exit_status, c.status);
    if (c.out_prefix) {
      EXPECT_THAT(r.out, StartsWith(c.out));
    } else {
      EXPECT_EQ(r.out, c.out);
    }
    EXPECT_EQ(r.err, c.err);
    // Either the new bytes are compared or the complete old state is, never both: a rewritten file
    // has a new modification time by design.
    if (c.rewritten) {
      EXPECT_EQ(state_of(file).bytes, c.rewritten);
    } else {
      expect_untouched(file, before);
    }
    // Nothing but the parameter file is ever created.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()),
              c.file ? 1 : 0);
  }
}

// The limits are 30 line ends and 80 bytes per line. std::getline removes the line end, so it does
// not count towards the 80.
TEST(command_line, help_fits_on_one_screen) {
  TempDir dir;
  const RunResult r = run_mpar(dir.path(), {.args = {"--help"}});
  EXPECT_LE(std::count(r.out.begin(), r.out.end(), '\n'), 30);
  std::istringstream lines(r.out);
  for (std::string line; std::getline(lines, line);) EXPECT_LE(line.size(), 80U) << line;
}

// With standard error available these runs would end with 3, 3 and 2, and each has something to
// say there: that the file would be rewritten, or that the parameter is unknown. As the message
// reaches nobody, 16 has to take the place of the usual status.
TEST(command_line, a_line_that_can_be_written_nowhere_gives_status_16) {
  // A new session has no terminal to fall back on.
  const std::vector<std::vector<std::string>> runs = {
      {"--check"}, {"--diff"}, {"--set", "nosuch=1"}};
  for (const std::vector<std::string>& args : runs) {
    // Joins the first two arguments for the trace, as in "--set nosuch=1", and guards the access
    // to the second because the other runs have just one.
    SCOPED_TRACE(args.front() + (args.size() > 1 ? " " + args[1] : ""));
    TempDir dir;
    put_file(dir / "ryn.in", untidy_file());
    const FileState before = state_of(dir / "ryn.in");
    const RunResult r = run_mpar(
        dir.path(), {.args = args, .stderr_mode = StderrMode::closed, .new_session = true});
    EXPECT_EQ(r.exit_status, 16);
    expect_untouched(dir / "ryn.in", before);
  }
}

TEST(command_line, standard_output_that_fails_is_no_success) {
  // A full disk, a file size limit that cuts the JSON in the middle, and
  // no standard output at all: the run says so once and ends with 16, and
  // the file is never written.
  const struct {
    const char* name;
    std::vector<std::string> args;
    const char* out;  // where standard output goes; nullptr: closed
    // In bytes; -1 in the cases that set no limit. The limit of 1024 is meant to fall inside the
    // JSON text, so that the failure comes after part of the output has already been written.
    long file_size_limit;
    // The system's own text for the failure, which the expected message puts after "mpar: standard
    // output: ".
    const char* error;
  } cases[] = {
#if !defined(_WIN32)  // /dev/full and a file size limit: POSIX's alone
    {"--json to a full disk", {"--json"}, "/dev/full", -1, "No space left on device"},
    {"--diff to a full disk", {"--diff"}, "/dev/full", -1, "No space left on device"},
    {"--help to a full disk", {"--help"}, "/dev/full", -1, "No space left on device"},
    {"--version to a full disk", {"--version"}, "/dev/full", -1, "No space left on device"},
    {"--json cut by a file size limit", {"--json"}, "out.json", 1024, "File too large"},
#endif
    {"--version to a closed standard output", {"--version"}, nullptr, -1, "Bad file descriptor"},
    {"--diff to a closed standard output", {"--diff"}, nullptr, -1, "Bad file descriptor"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    put_file(dir / "ryn.in", untidy_file());
    const FileState before = state_of(dir / "ryn.in");
    // Three kinds of target: nullptr gives an empty path and is passed on as `stdout_closed`, a
    // leading slash marks a device that is used as it is, and any other name is placed inside the
    // temporary directory so that it goes away with it.
    const std::string out = c.out == nullptr  ? std::string()
                            : c.out[0] == '/' ? std::string(c.out)
                                              : (dir / c.out).string();
    const RunResult r = run_mpar(dir.path(), {.args = c.args,
                                              .file_size_limit = c.file_size_limit,
                                              .stdout_path = out,
                                              .stdout_closed = c.out == nullptr});
    // Writing past a file size limit raises SIGXFSZ on POSIX systems, which by default ends the
    // process. The program has to outlive that signal and report the error by its exit status.
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.exit_status, 16);
    // An exact comparison, so a message printed twice, for example once on writing and once on
    // flushing, fails the test.
    EXPECT_EQ(r.err, "mpar: standard output: " + std::string(c.error) + "\n");
    expect_untouched(dir / "ryn.in", before);
  }
}

// --- The typical mistakes: the first line as ever, then where ---------------

TEST(located_lines, typical_mistakes_name_their_line) {
  // Kept as the master copy. Each case changes a copy of its own, so the mistakes do not add up.
  Records canonical = split_records(example_file());
  struct Case {
    const char* name;
    std::function<void(Records&)> change;
    std::string err;
  };
  const Case cases[] = {
      {"typo_with_two_points",
       [](Records& r) { r[22] = "Threshold area =                             50000.0.0"; },
       std::string(read_error) + "ryn.in:23: Threshold area: \"50000.0.0\" is not a number\n"},
      {"letter_O_for_a_zero",
       [](Records& r) { r[22] = "Threshold area =                             5OOOO.00"; },
       std::string(read_error) + "ryn.in:23: Threshold area: \"5OOOO.00\" is not a number\n"},
      {"missing_value",
       [](Records& r) { r[29] = "Residual soil water content range =             0.050"; },
       std::string(read_error) +
           "ryn.in:30: Residual soil water content range: too few values: 2 needed, 1 given\n"},
      {"a_value_line_too_many_shifts_the_rest",
       // The line counts as a parameter: every later value moves up by one,
       // and the first that does not fit its new place stops the reader.
       [](Records& r) { r.insert(r.begin() + 4, r[4]); },
       std::string(read_error) +
           "ryn.in:6: DEM rectangle size along the x-direction: \"25.00\" is not an integer"
           "; the line is labelled \"Grid spacing along the y-direction\": a line too many or too "
           "few above it?\n"},
      {"value_too_large",
       [](Records& r) { r[22] = "Threshold area =                             1e8"; },
       "Value does not fit its field in record 23 (unit=12).\n"
       "ryn.in:23: Threshold area: 1e+08 does not fit F10.2\n"},
      {"comments_before_the_value_count_as_lines",
       [](Records& r) {
         r.insert(r.begin() + 3, "# measured on the 2019 survey");
         r.insert(r.begin() + 3, "");
         r[24] = "Threshold area = 1e8";
       },
       "Value does not fit its field in record 23 (unit=12).\n"
       "ryn.in:25: Threshold area: 1e+08 does not fit F10.2\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Records r = canonical;
    c.change(r);
    TempDir dir;
    put_file(dir / "ryn.in", join_records(r));
    const FileState before = state_of(dir / "ryn.in");
    // No arguments at all: the normal run, which would rewrite the file if it could. That makes
    // the unchanged state afterwards a real check, even for the value that was read without
    // trouble and then refused.
    const RunResult run = run_mpar(dir.path());
    EXPECT_EQ(run.err, c.err);
    EXPECT_EQ(run.out, "");
    expect_untouched(dir / "ryn.in", before);
  }
}

// --- Several paths ----------------------------------------------------------

TEST(several_paths, each_is_handled_on_its_own_and_the_highest_status_wins) {
  TempDir dir;
  fs::create_directory(dir / "catchment");
  // The command line names just the directory "catchment"; the program has to find the "ryn.in"
  // inside it by itself.
  put_file(dir / "catchment" / "ryn.in", untidy_file());
  // Untidy on purpose: the program has a reason to rewrite the file, and the missing write
  // permission is what has to stop it.
  put_file(dir / "locked.in", untidy_file(), true);
  put_file(dir / "untidy.in", untidy_file());
  // Record 6 holds an integer, so "400.0" is a read error although its value is whole.
  put_file(dir / "bad.in", example_with_record(6, "DEM size = 400.0"));
  const FileState locked = state_of(dir / "locked.in");
  const FileState bad = state_of(dir / "bad.in");

  // A failure to write one file does not keep the others from being done.
  const RunResult r = run_mpar(
      dir.path(), {.args = {"catchment", "locked.in", "untidy.in", "bad.in", "missing.in"}});
  EXPECT_EQ(r.exit_status, 12);
  // The messages must follow the order of the arguments. The two files that were rewritten,
  // "catchment" and "untidy.in", do not appear, because success is silent.
  EXPECT_EQ(r.err,
            "Permission denied (unit=12).\n"
            "locked.in: no write permission bit is set, so the file is left as it is\n" +
                std::string(read_error) +
                "bad.in:6: DEM rectangle size along the x-direction: \"400.0\" is not an "
                "integer\n" +
                std::string(read_error) + "missing.in: " + missing_file_reason() + "\n");
  EXPECT_EQ(read_file(dir / "catchment" / "ryn.in"), example_file());
  EXPECT_EQ(read_file(dir / "untidy.in"), example_file());
  expect_untouched(dir / "locked.in", locked);
  expect_untouched(dir / "bad.in", bad);
  EXPECT_FALSE(fs::exists(dir / "missing.in"));
}

// The three files stand for the statuses 0, 1 and 3. The highest one is in the last place here,
// while in the previous test it came second, so neither "first" nor "last wins" would pass both.
TEST(several_paths, check_reports_each_and_writes_none) {
  TempDir dir;
  put_file(dir / "tidy.in", example_file());
  put_file(dir / "untidy.in", untidy_file());
  put_file(dir / "bad.in", "");
  std::map<std::string, FileState> before;
  for (const char* f : {"tidy.in", "untidy.in", "bad.in"}) before[f] = state_of(dir / f);

  const RunResult r = run_mpar(dir.path(), {.args = {"-c", "tidy.in", "bad.in", "untidy.in"}});
  EXPECT_EQ(r.exit_status, 3);
  EXPECT_EQ(r.err, std::string(read_error) + "bad.in:1: end of file: the file is empty\n" +
                       "untidy.in: would be rewritten\n");
  for (const auto& [name, state] : before) expect_untouched(dir / name, state);
}

// Two runs over the same files: first with --json, which must leave them alone even though --set
// changes a value, then without it, when the same kind of setting is written to both.
TEST(several_paths, json_gives_one_object_per_line_and_set_applies_to_every_path) {
  TempDir dir;
  fs::create_directory(dir / "a");
  put_file(dir / "a" / "ryn.in", example_file());
  put_file(dir / "b.in", untidy_file());
  const RunResult json =
      run_mpar(dir.path(), {.args = {"--json", "--set", "dem_size_x=512", "a", "b.in"}});
  EXPECT_EQ(json.exit_status, 0);
  // An ASSERT, since the checks that follow presume two objects with one line end each.
  ASSERT_EQ(std::count(json.out.begin(), json.out.end(), '\n'), 2);
  EXPECT_THAT(json.out, StartsWith(R"({"format": "mpar-parameters/1", "file": "a/ryn.in", )"));
  // The two closing braces end the parameters and the object of the first file. The next object
  // must begin right after the line end, with nothing such as a comma or a bracket around the
  // pair.
  EXPECT_THAT(json.out, HasSubstr("}}\n{\"format\": \"mpar-parameters/1\", \"file\": \"b.in\", "));
  // The neighbouring value is part of the pattern to show that the setting did not spill over to
  // the size along y.
  EXPECT_THAT(json.out, HasSubstr("\"dem_size_x\": 512, \"dem_size_y\": 320"));
  EXPECT_EQ(read_file(dir / "b.in"), untidy_file());

  // Names a whole value, one end of a range and a whole row of the geometry. The form 4*0.5 is a
  // repeat count and stands for four values of 0.5.
  const RunResult set = run_mpar(
      dir.path(), {.args = {"--set", "dem_size_x=512", "--set", "vegetation_height_range[2]=30",
                            "--set", "hydraulic_geometry[6]=4*0.5", "a", "b.in"}});
  EXPECT_EQ(set.exit_status, 0) << set.err;
  Records want = split_records(example_file());
  // Index 5 is record 6. Both files are compared with this one list in the end, because "b.in"
  // differs from the example only in the layout of a line that the rewrite makes canonical.
  want[5] = "DEM rectangle size along the x-direction =     512";
  // A value set by its own name leaves the others as the file held them.
  want[41] = "Vegetation height range =                        0.50     30.00";
  // The first row of the geometry is record 58, as the message for a refused hydraulic_geometry[1]
  // shows, so row 6 is record 63, which is index 62 here.
  want[62] = "Hydraulic geometry parameters =                  0.500   0.500   0.500   0.500";
  EXPECT_EQ(read_file(dir / "a" / "ryn.in"), join_records(want));
  EXPECT_EQ(read_file(dir / "b.in"), join_records(want));
}

#if !defined(_WIN32)  // patch of the system
// --- The diff is one that patch applies ------------------------------------

// Runs `patch` on a copy of `before` with mpar's diff; returns what it makes.
std::string patched(const TempDir& dir, const std::string& before, const std::string& diff) {
  put_file(dir / "copy.in", before);
  write_file(dir / "change.diff", diff);
  // The file to patch is named on the command line, so patch does not look at the names in the
  // header of the diff. With -o the result goes to another file and "copy.in" stays as it was.
  const RunResult p = run_program("/usr/bin/patch", dir.path(),
                                  {.args = {"-s", "-o", "patched.in", "copy.in", "change.diff"}});
  EXPECT_EQ(p.exit_status, 0) << p.out << p.err;
  return read_file(dir / "patched.in");
}

// Files the reader accepts, of many shapes: comments and blank lines
// anywhere, LF line ends, values in other columns, an old tail, no line end
// after the last record.
std::string random_readable_file(std::mt19937& random) {
  // Yields 0 to n - 1, so `pick(n) == 0` is true about once in n draws. Plain remainders are used
  // because the results of the standard distributions may differ between libraries, while those of
  // std::mt19937 itself are fixed by the standard.
  auto pick = [&](unsigned n) { return random() % n; };
  Records r = split_records(example_file());
  Records out;
  // Before each record comes a run of inserted lines of random length: every draw has one chance
  // in six to add another, either an empty line or a note. Several in a row are thus possible,
  // also before the first record.
  for (std::size_t i = 0; i < r.size(); ++i) {
    while (pick(6) == 0) out.push_back(pick(2) ? "" : "# note " + std::to_string(pick(1000)));
    std::string line = r[i];
    const auto eq = line.find('=');
    // The order of the two conditions decides how many numbers are drawn: a line without "=" takes
    // none. Swapping them would change every file that follows from the same seed.
    if (eq != std::string::npos && pick(4) == 0) {
      // The same values, squeezed after the "=".
      std::string values = line.substr(eq + 1);
      // Removes just the blanks before the first value; those between two values stay. One blank
      // is put back after the "=" below.
      values.erase(0, values.find_first_not_of(' '));
      line = line.substr(0, eq + 1) + " " + values;
    }
    out.push_back(line);
  }
  // Up to two lines behind the last record. They look like parameters, yet the reader must ignore
  // them and a rewrite must drop them, so the diff has to delete them.
  for (unsigned tail = pick(3); tail > 0; --tail) out.push_back("old = tail");
  const bool lf = pick(3) == 0;
  std::string bytes;
  for (const std::string& line : out) bytes += line + (lf ? "\n" : "\r\n");
  // Cuts off exactly one line end, one byte for LF and two for CR LF. The diff must then cope with
  // a last line that has no end, which is a special case of the format.
  if (pick(4) == 0) bytes.resize(bytes.size() - (lf ? 1 : 2));
  return bytes;
}

TEST(diff, patch_turns_the_file_into_what_a_rewrite_would_write) {
  // A fixed seed, so a round that fails, as named by the trace, fails again with the same file.
  std::mt19937 random(20261221);
  for (int round = 0; round < 25; ++round) {
    SCOPED_TRACE(round);
    TempDir dir;
    const std::string before = random_readable_file(random);
    put_file(dir / "ryn.in", before);
    const RunResult d = run_mpar(dir.path(), {.args = {"--diff"}});
    // The generator may leave the example as it was. Then there is nothing to show and the status
    // is 0, not 3.
    const bool canonical = before == example_file();
    ASSERT_EQ(d.exit_status, canonical ? 0 : 3) << d.err;
    EXPECT_EQ(read_file(dir / "ryn.in"), before);
    // Whatever the file looked like, the patched copy must be the example, since the random
    // changes touch the layout and never a value.
    EXPECT_EQ(patched(dir, before, d.out), example_file());
  }
}
#endif

#if !defined(_WIN32)  // patch and git of the system, and names that Windows forbids
// A path with blanks or control characters, named as given: patch -p0 and
// git apply -p0 find the file from the header alone and make it canonical.
TEST(diff, patch_and_git_apply_find_a_path_with_blanks_or_control_characters) {
  // Blanks alone are not quoted; the tab after the name marks where it ends. A tab, line end,
  // quote, backslash or control byte makes the whole name appear in double quotes with C escapes,
  // the byte 1 as the three octal digits \001.
  struct Case {
    const char* name;
    std::string directory;
    std::string named;  // the name as each header line writes it
  };
  const Case cases[] = {
      {"blank", "with space", "with space/ryn.in\t"},
      {"tab", "tab\there", "\"tab\\there/ryn.in\"\t"},
      {"line_end", "line\nend", "\"line\\nend/ryn.in\"\t"},
      {"quote_backslash_control", "q\"b\\c\x01", "\"q\\\"b\\\\c\\001/ryn.in\"\t"},
  };
  // With -p0 no leading directory is stripped from the names, so both tools have to find the file
  // by the complete path in the header. The first element is the program and the others are its
  // arguments.
  const std::vector<std::vector<std::string>> appliers = {
      {"/usr/bin/patch", "-s", "-p0", "-i", "change.diff"},
      {"/usr/bin/git", "apply", "-p0", "change.diff"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    fs::create_directory(dir / c.directory);
    const std::string path = c.directory + "/ryn.in";
    put_file(dir / path, untidy_file());
    const RunResult d = run_mpar(dir.path(), {.args = {"--diff", path}});
    ASSERT_EQ(d.exit_status, 3) << d.err;
    // Checks both header lines in full, up to the start of the hunk, so a missing tab or a
    // different spelling in the second name is noticed before any tool runs.
    EXPECT_THAT(d.out, StartsWith("--- " + c.named + "\n+++ " + c.named + "\n@@ "));
    write_file(dir / "change.diff", d.out);
    for (const std::vector<std::string>& applier : appliers) {
      SCOPED_TRACE(applier[0]);
      // The first tool has already made the file canonical, so it is put back before the second
      // one; otherwise the diff would no longer apply.
      put_file(dir / path, untidy_file());
      // Outside any repository, wherever the temporary directory lies.
      const RunResult p =
          run_program(applier[0], dir.path(),
                      {.args = {applier.begin() + 1, applier.end()},
                       .env = {"GIT_CEILING_DIRECTORIES=" + dir.path().parent_path().native()}});
      EXPECT_EQ(p.exit_status, 0) << p.out << p.err;
      EXPECT_EQ(read_file(dir / path), example_file());
    }
  }
}
#endif

// --- JSON reals ---------------------------------------------------------------

// The fewest significant digits that print `v` so that it reads back.
int fewest_digits(float v) {
  for (int digits = 1;; ++digits) {
    char text[64];
    // The format prints one digit before the point, hence `digits - 1` after it. The widening to
    // double is exact and changes nothing about the value.
    std::snprintf(text, sizeof text, "%.*e", digits - 1, static_cast<double>(v));
    if (std::strtof(text, nullptr) == v) return digits;
  }
}

// Counts what fewest_digits() counts, but in a text in any notation: the exponent, sign and point
// are left out, then zeros at both ends. "123456.79" gives 8 and "100000.0" gives 1, because its
// zeros merely set the magnitude.
int significant_digits(const std::string& number) {
  std::string digits;
  for (const char c : number.substr(0, number.find('e')))
    if (c >= '0' && c <= '9') digits += c;
  // For a text of zeros alone nothing is found and the erase empties the string. The lower limit
  // of 1 at the end then counts zero as one digit, the same as fewest_digits() does.
  digits.erase(0, digits.find_first_not_of('0'));
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  return std::max<int>(1, static_cast<int>(digits.size()));
}

TEST(json, reals_are_the_shortest_text_that_reads_back_and_always_look_real) {
  std::mt19937 random(7);
  // Picked for the edges: the bottom and the top of the range of a single, minus zero, 2 to the
  // power 24, whole numbers that could lose their point, and values that call for an exponent.
  std::vector<std::string> inputs = {
      "25",   "0.1",       "1.5e-45", "3.4028235e38", "-0",      "1e8",    "16777216",
      "5e-5", "123456.79", "0.3",     "1.5e-3",       "-2.5e-7", "100000", "7"};
  for (int i = 0; i < 40; ++i) {
    // Random singles, written with nine significant digits, which read back
    // to the same single.
    float v;
    // Draws bit patterns, not numbers, so all magnitudes are about equally likely. Infinities, NaN
    // and the extremes of the range are drawn again.
    do {
      // The cast to 32 bits is needed because the generator's result type may be wider, and
      // std::bit_cast demands types of equal size.
      v = std::bit_cast<float>(static_cast<std::uint32_t>(random()));
    } while (!std::isfinite(v) || std::fabs(v) < 1e-37F || std::fabs(v) > 1e38F);
    char text[64];
    std::snprintf(text, sizeof text, "%.8e", static_cast<double>(v));
    inputs.emplace_back(text);
  }
  TempDir dir;
  put_file(dir / "ryn.in", example_file());
  for (const std::string& input : inputs) {
    SCOPED_TRACE(input);
    // With --json nothing is fitted into the fields of the file, so even 1e8, which a rewrite
    // refuses with status 12, must succeed here.
    const RunResult r =
        run_mpar(dir.path(), {.args = {"--json", "--set", "threshold_area=" + input}});
    ASSERT_EQ(r.exit_status, 0) << r.err;
    const std::string got = json_value(r.out, "threshold_area");
    const float want = std::strtof(input.c_str(), nullptr);
    // Compares bits, since == would treat both zeros as equal. `want == 0` is also true for minus
    // zero, so the input "-0" has to come out as plain zero.
    EXPECT_EQ(std::bit_cast<std::uint32_t>(std::strtof(got.c_str(), nullptr)),
              std::bit_cast<std::uint32_t>(want == 0 ? 0.0F : want))
        << got;
    // A reader of JSON may take a number without a point or an exponent for an integer, so 7 has
    // to appear as something like 7.0.
    EXPECT_NE(got.find_first_of(".e"), std::string::npos) << got << " reads as an integer";
    // Reading back correctly is not enough, as nine digits would always do that. The count shows
    // that no shorter text would have served.
    EXPECT_EQ(significant_digits(got), fewest_digits(want)) << got;
  }
}

// What a person types after --set is read strictly, with --strict or
// without: a value that is not there, or one too many, is a usage error that
// names it, and the file is not read. A value is named as --values names it,
// and a real takes the spellings that --json writes.
TEST(set, is_read_strictly_and_takes_the_names_and_spellings_of_values) {
  const struct {
    // NAME=VALUES as typed. The part before the "=" returns in the expected message, so it needs
    // no member of its own.
    const char* setting;
    const char* problem;
  } refused[] = {
      {"divergence_threshold=-", "\"-\" has no digits and is read as 0"},
      {"divergence_threshold=.", "\".\" has no digits and is read as 0"},
      {"divergence_threshold=E5", "\"E5\" has no digits and is read as 0"},
      {"dem_size_x=+", "\"+\" has no digits and is read as 0"},
      {"divergence_threshold=", "no value"},
      {"threshold_area=3*", "\"3*\" repeats no value: nothing is read for it"},
      {"threshold_area=2.5e", "\"2.5e\": the exponent has no digits and is ignored"},
      {"threshold_area=1 2", "too many values: 1 needed"},
      {"threshold_area=1 /", "\"/\" after the value: nothing may follow"},
      {"vegetation_height_range=,30",
       "value 1 is empty: nothing is read for it; to set some values alone, name each, as "
       "vegetation_height_range[2]"},
      {"vegetation_height_range=0.5 /",
       "\"/\" ends the values before value 2: nothing is read for it; to set some values "
       "alone, name each, as vegetation_height_range[1]"},
      {"vegetation_height_range=4*0.5",
       "\"4*0.5\" repeats more values than the 2 the setting takes"},
      {"dem_size_x=Infinity", "\"Infinity\" is not an integer"},
  };
  TempDir dir;
  put_file(dir / "ryn.in", example_file());
  for (const auto& c : refused) {
    // Both rounds expect the same status and the same message, which proves that --strict makes no
    // difference to --set.
    for (const bool strict : {false, true}) {
      SCOPED_TRACE(std::string(c.setting) + (strict ? " --strict" : ""));
      std::vector<std::string> args = {"--set", c.setting};
      if (strict) args.emplace_back("--strict");
      const RunResult r = run_mpar(dir.path(), {.args = args});
      EXPECT_EQ(r.exit_status, 2);
      // Takes the characters before the "=" by passing its position as a length: in "dem_size_x=+"
      // it stands at index 10, which gives "dem_size_x".
      const std::string name(c.setting, std::string_view(c.setting).find('='));
      EXPECT_EQ(r.err, usage("--set " + name + ": " + c.problem));
      EXPECT_EQ(read_file(dir / "ryn.in"), example_file());
    }
  }
  // Settings that must be accepted, among them short names in either case, such as KSAT_LO for the
  // first end of the conductivity range. The other end must still show the value from the file.
  const struct {
    const char* setting;
    const char* field;
    const char* shown;  // as --json shows the field
  } taken[] = {
      {"threshold_area=Infinity", "threshold_area", "\"Infinity\""},
      {"threshold_area=-Infinity", "threshold_area", "\"-Infinity\""},
      {"threshold_area=NaN", "threshold_area", "\"NaN\""},
      {"vegetation_height_range=NaN,Infinity", "vegetation_height_range",
       "[\"NaN\", \"Infinity\"]"},
      {"saturated_conductivity_range[1]=2e-6", "saturated_conductivity_range", "[2e-06, 5e-05]"},
      {"ksat_hi=1e-4", "saturated_conductivity_range", "[1e-06, 0.0001]"},
      {"KSAT_LO=3e-6", "saturated_conductivity_range", "[3e-06, 5e-05]"},
      {"thresh_area=60000", "threshold_area", "60000.0"},
  };
  for (const auto& c : taken) {
    SCOPED_TRACE(c.setting);
    const RunResult r = run_mpar(dir.path(), {.args = {"--json", "--set", c.setting}});
    ASSERT_EQ(r.exit_status, 0) << r.err;
    // Compares the text of the field, not a number. Infinity and NaN therefore have to carry their
    // quotes, as JSON has no number for them.
    EXPECT_EQ(json_value(r.out, c.field), c.shown);
  }
  // Two names for the same value, row 2 and column 3, both counted from one. The pattern holds the
  // rows around it too, so a value that landed in the wrong place would be noticed.
  for (const char* one_value : {"hydraulic_geometry[2][3]=0.33", "hg2_3=0.33"}) {
    SCOPED_TRACE(one_value);
    const RunResult r = run_mpar(dir.path(), {.args = {"--json", "--set", one_value}});
    ASSERT_EQ(r.exit_status, 0) << r.err;
    EXPECT_THAT(r.out, HasSubstr("[0.3, 0.5, 0.4, 0.3], [0.25, 0.45, 0.33, 0.3], [0.2,"));
  }
}

TEST(json, special_values_integers_ranges_and_the_geometry) {
  TempDir dir;
  put_file(dir / "ryn.in", example_file());
  // The spellings "nan" and "inf" are accepted on input, but the output must use the one form for
  // each. The integer is the lowest that 32 bits can hold, where a reader that negates after
  // converting would overflow.
  const RunResult r = run_mpar(
      dir.path(), {.args = {"--json", "--set", "grid_spacing_x=nan", "--set", "grid_spacing_y=inf",
                            "--set", "time_resolution=-inf", "--set", "dem_size_x=-2147483648",
                            "--set", "residual_water_content_range=-0.5 0.5"}});
  ASSERT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(json_value(r.out, "grid_spacing_x"), "\"NaN\"");
  EXPECT_EQ(json_value(r.out, "grid_spacing_y"), "\"Infinity\"");
  EXPECT_EQ(json_value(r.out, "time_resolution"), "\"-Infinity\"");
  EXPECT_EQ(json_value(r.out, "dem_size_x"), "-2147483648");
  EXPECT_THAT(r.out, HasSubstr("\"residual_water_content_range\": [-0.5, 0.5]"));
  EXPECT_THAT(r.out, HasSubstr("\"hydraulic_geometry\": [[0.3, 0.5, 0.4, 0.3], [0.25, 0.45, "
                               "0.35, 0.3], [0.2, 0.4, 0.3, 0.25], [0.15, 0.35, 0.3, 0.2], [0.1, "
                               "0.3, 0.25, 0.2], [0.05, 0.25, 0.2, 0.15]]"));
  // Every one of the 42 names, once.
  EXPECT_EQ(std::count(r.out.begin(), r.out.end(), ':'), 3 + 42);
  EXPECT_THAT(r.out,
              ::testing::EndsWith("\"channel_soil_conductivity_range\": [5e-06, 5e-05]}}\n"));
}

}  // namespace
}  // namespace mpar::testing

namespace mpar::testing {
namespace {

// --- PATH "-": standard input in, the canonical text out --------------------

TEST(standard_input, is_a_filter_that_touches_nothing_on_disk) {
  // The records of the example with LF in place of CR LF. The values are the same, yet the file is
  // not canonical, so --check must report it.
  std::string lf_file;
  for (const std::string& r : split_records(example_file())) lf_file += r + "\n";
  const std::string refused = example_with_record(23, "Threshold area = 1e8");
  const struct {
    const char* name;
    std::vector<std::string> args;
    std::string input;
    int status;
    // For input that cannot be read or written this is the input itself: an editor that replaces
    // its buffer with the output must not lose the text when the run fails. The --json case leaves
    // it empty, as it is checked in another way.
    std::string out;
    std::string err;
  } cases[] = {
      {"canonical in, the same out", {"-"}, example_file(), 0, example_file(), ""},
      {"LF line ends in, canonical out", {"-"}, lf_file, 0, example_file(), ""},
      {"--set on the way through",
       {"--set", "threshold_area=50000", "-"},
       untidy_file(),
       0,
       example_file(),
       ""},
      {"unreadable: given back, and why",
       {"-"},
       "nothing here\n",
       1,
       "nothing here\n",
       std::string(read_error) +
           "<stdin>:2: end of file: the file ends inside the header of STRUCTURAL "
           "PARAMETERS\n"},
      {"refused value: given back, and why",
       {"--stdin-filename", "catchment/ryn.in", "-"},
       refused,
       12,
       refused,
       "Value does not fit its field in record 23 (unit=12).\n"
       "catchment/ryn.in:23: Threshold area: 1e+08 does not fit F10.2\n"},
      {"--check of a file that is not canonical",
       {"--check", "-"},
       lf_file,
       3,
       "",
       "<stdin>: would be rewritten\n"},
      {"--check of a canonical file", {"--check", "-"}, example_file(), 0, "", ""},
      {"--diff names it as asked",
       {"--diff", "--stdin-filename", "a/ryn.in", "-"},
       untidy_file(),
       3,
       untidy_diff("a/ryn.in"),
       "a/ryn.in: would be rewritten\n"},
      {"--json names it as asked",
       {"--json", "--stdin-filename=a b.in", "-"},
       example_file(),
       0,
       "",
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    // The directory is left empty on purpose: all input comes through `stdin_bytes`, and the name
    // given by --stdin-filename may appear in messages but must not be looked for or created on
    // disk.
    const RunResult r = run_mpar(dir.path(), {.args = c.args, .stdin_bytes = c.input});
    EXPECT_EQ(r.exit_status, c.status);
    // The complete JSON text is not repeated in the table, so this case checks just the beginning,
    // where the name with a blank in it has to stand. It is recognised by its first argument.
    if (c.args.front() == "--json") {
      EXPECT_THAT(r.out, StartsWith("{\"format\": \"mpar-parameters/1\", \"file\": \"a b.in\","));
    } else {
      EXPECT_EQ(r.out, c.out);
    }
    EXPECT_EQ(r.err, c.err);
    EXPECT_TRUE(fs::is_empty(dir.path())) << "a file was created";
  }
}

// An editor's filter hands over its buffer through a pipe, a shell through
// a file, and a user may type it; a terminal gives it line by line.
TEST(standard_input, may_be_a_pipe_a_file_or_a_terminal) {
  const struct {
    const char* name;
    StdinVia via;
  } ways[] = {
    {"pipe", StdinVia::pipe},
    {"file", StdinVia::file},
#if !defined(_WIN32)  // a pseudo-terminal
    {"terminal", StdinVia::terminal},
#endif
  };
  // One input that succeeds and one that fails go through every way, so that the bytes given back
  // after an error are checked for each of them too.
  const std::string unreadable = example_with_record(23, "Threshold area = 5OOOO.00");
  for (const auto& w : ways) {
    SCOPED_TRACE(w.name);
    TempDir dir;
    const RunResult tidied =
        run_mpar(dir.path(), {.args = {"-"}, .stdin_bytes = untidy_file(), .stdin_via = w.via});
    EXPECT_EQ(tidied.exit_status, 0);
    EXPECT_EQ(tidied.out, example_file());
    EXPECT_EQ(tidied.err, "");
    const RunResult kept =
        run_mpar(dir.path(), {.args = {"-"}, .stdin_bytes = unreadable, .stdin_via = w.via});
    EXPECT_EQ(kept.exit_status, 1);
    // The input must return byte for byte, with the mistake still in it, even though the status is
    // 1.
    EXPECT_EQ(kept.out, unreadable);
    EXPECT_EQ(kept.err, std::string(read_error) +
                            "<stdin>:23: Threshold area: \"5OOOO.00\" is not a number\n");
    EXPECT_TRUE(fs::is_empty(dir.path())) << "a file was created";
  }
}

}  // namespace
}  // namespace mpar::testing

namespace mpar::testing {
namespace {

// --- CI annotations ------------------------------------------------------------

// A GitHub Actions workflow command, read as the runner reads one:
//   ::NAME KEY=VALUE,KEY=VALUE::MESSAGE
// where "%25", "%0D" and "%0A" stand for "%", CR and LF, and in a value
// also "%3A" and "%2C" for ":" and ",".
struct WorkflowCommand {
  // Holds decoded text: parse_workflow_command() has already turned the escapes of the values and
  // the message back into the characters they stand for.
  std::string name;
  std::map<std::string, std::string> properties;
  std::string message;
};

// Decodes strictly and gives nothing for any "%" that does not begin a known code. "a%2Cb" becomes
// "a,b" in a property but is refused in a message, where the comma needs no escape.
std::optional<std::string> unescaped(std::string_view s, bool property) {
  std::map<std::string_view, char> codes = {{"%25", '%'}, {"%0D", '\r'}, {"%0A", '\n'}};
  if (property) codes.insert({{"%3A", ':'}, {"%2C", ','}});
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') {
      out += s[i];
      continue;
    }
    // Near the end of the text the piece is shorter than three characters, matches no code and is
    // refused, so a cut-off escape needs no check of its own.
    const auto code = codes.find(s.substr(i, 3));
    if (code == codes.end()) return std::nullopt;  // a "%" that stands for itself is no command
    out += code->second;
    // The loop adds the third step. The decoded character is not examined again, so "%2525" gives
    // "%25" and not "%".
    i += 2;
  }
  return out;
}

// Returns nothing for a line that breaks the format, so the test can tell a malformed command from
// one with the wrong content.
std::optional<WorkflowCommand> parse_workflow_command(std::string_view line) {
  if (!line.starts_with("::")) return std::nullopt;
  line.remove_prefix(2);
  // The first "::" after the prefix ends the head. This relies on colons in property values being
  // escaped: a raw "::" in a file name would end the head too early, and the test would see a
  // wrong file.
  const std::size_t end = line.find("::");
  if (end == std::string_view::npos) return std::nullopt;
  std::string_view head = line.substr(0, end);
  WorkflowCommand c;
  const std::optional<std::string> message = unescaped(line.substr(end + 2), false);
  if (!message) return std::nullopt;
  c.message = *message;
  const std::size_t blank = head.find(' ');
  c.name = head.substr(0, blank);
  // A command without properties is valid; its whole head has then been taken as the name.
  if (blank == std::string_view::npos) return c;
  head.remove_prefix(blank + 1);
  while (!head.empty()) {
    const std::string_view item = head.substr(0, head.find(','));
    // The last item has no comma behind it, so its size plus one would exceed what is left, and
    // remove_prefix() must not go past the end. The minimum makes the head empty and ends the
    // loop.
    head.remove_prefix(std::min(head.size(), item.size() + 1));
    const std::size_t eq = item.find('=');
    if (eq == std::string_view::npos) return std::nullopt;
    const std::optional<std::string> value = unescaped(item.substr(eq + 1), true);
    if (!value) return std::nullopt;
    // Keys are taken as they stand. If one came twice, the later value would win.
    c.properties[std::string(item.substr(0, eq))] = *value;
  }
  return c;
}

// A name with every character that the format must escape: the commands
// still name the file and the line, one per problem, and a canonical file
// gives none.
TEST(annotations, github_lines_are_workflow_commands_that_name_file_and_line) {
  TempDir dir;
  // Windows allows no colon and no line end in a name.
  const std::string odd = on_windows ? "a,b c%25d" : "a,b:c%25d\re\nf";
  fs::create_directory(dir / odd);
  put_file(dir / odd / "ryn.in", example_with_record(23, "Threshold area = 5OOOO.00"));
  put_file(dir / "untidy.in", untidy_file());
  put_file(dir / "ryn.in", example_file());
  // The canonical file comes first and must leave no command, which is why the first of the two
  // commands is expected to belong to the odd name.
  const RunResult r =
      run_mpar(dir.path(), {.args = {"--check", "--format=github", "ryn.in", odd, "untidy.in"}});
  EXPECT_EQ(r.exit_status, 3);
  ASSERT_TRUE(r.out.ends_with('\n'));
  std::vector<WorkflowCommand> commands;
  std::istringstream lines(r.out);
  // The output is split at LF, so a line end in the file name that was not escaped would break the
  // command in two, and its pieces would fail to parse or add to the count.
  for (std::string line; std::getline(lines, line);) {
    SCOPED_TRACE(line);
    const std::optional<WorkflowCommand> c = parse_workflow_command(line);
    ASSERT_TRUE(c) << "not a workflow command";
    commands.push_back(*c);
  }
  ASSERT_EQ(commands.size(), 2U);
  for (const WorkflowCommand& c : commands) {
    EXPECT_EQ(c.name, "error");
    EXPECT_EQ(c.properties.at("title"), "mpar");
  }
  EXPECT_EQ(commands[0].properties.at("file"), odd + "/ryn.in");
  EXPECT_EQ(commands[0].properties.at("line"), "23");
  EXPECT_EQ(commands[0].message, "Threshold area: \"5OOOO.00\" is not a number");
  EXPECT_EQ(commands[1].properties.at("file"), "untidy.in");
  // That a file would be rewritten concerns the file as a whole, so the command must leave the
  // line out instead of naming an invented one.
  EXPECT_EQ(commands[1].properties.count("line"), 0U);
  EXPECT_EQ(commands[1].message, "would be rewritten");
}

// --help is printed from the program's one table of options; the README and
// the man page must name each of them.
TEST(command_line, every_option_of_help_is_in_the_readme_and_the_man_page) {
  TempDir dir;
  const RunResult help = run_mpar(dir.path(), {.args = {"--help"}});
  const std::string readme = read_file(fs::path(MPAR_SOURCE_DIR) / "README.md");
  const std::string man = read_file(fs::path(MPAR_SOURCE_DIR) / "man/mpar.1");
  std::istringstream lines(help.out);
  int options = 0;
  for (std::string line; std::getline(lines, line);) {
    const std::size_t dashes = line.find("--");
    // Keeps the lines that introduce an option: indented by two blanks, with the long name
    // starting at column 6 at the latest, as in "  -c, --check". An option mentioned later in a
    // line of explanation is skipped.
    if (!line.starts_with("  ") || dashes == std::string::npos || dashes > 6) continue;
    // The name ends at a blank, "=" or "[". If none follows, the computed length is huge and
    // substr() simply takes the rest of the line.
    const std::string name =
        line.substr(dashes + 2, line.find_first_of(" =[", dashes) - dashes - 2);
    SCOPED_TRACE(name);
    ++options;
    EXPECT_THAT(readme, HasSubstr("`--" + name)) << "README.md does not name it";
    // The man page is roff source, where hyphens of an option are written as "\-". For
    // stdin-filename the text searched for is "\-\-stdin\-filename".
    std::string roff = "\\-\\-";
    for (const char c : name) roff += c == '-' ? std::string("\\-") : std::string(1, c);
    EXPECT_THAT(man, HasSubstr(roff)) << "man/mpar.1 does not name it";
  }
  // Without this the test would pass without checking anything if the layout of --help changed and
  // no line matched any more.
  EXPECT_GT(options, 0) << "no option found in --help";
}

}  // namespace
}  // namespace mpar::testing
