// Inputs of any length on the real executable: standard input far past what
// memory keeps of it, a values file past its bound, endless inputs, and
// memory that runs out. Nothing may end with a signal of its own (an abort),
// grow without bound, or lose what the filter must give back.
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/run_program.hpp"
#if defined(_WIN32)
#include "textio/system_calls.hpp"
#endif

namespace mpar::testing {
namespace {

namespace fs = std::filesystem;
using Records = std::vector<std::string>;
using ::testing::StartsWith;

constexpr std::string_view read_error = "error when reading the parameter file\n";

// Far past the 8 MiB of standard input that memory holds.
constexpr std::size_t large = std::size_t{20} << 20;

// A process under RLIMIT_AS cannot hold the shadow memory of the address
// sanitizer: those runs are for the build without it.
#ifdef MPAR_SANITIZED
constexpr bool sanitized = true;
#else
constexpr bool sanitized = false;
#endif

// The example with `count` comment lines of 100 bytes after record 14 (or
// after its last record when `at_end`), and record 23 replaced by `record`
// when given: `line` learns where record 23 stands then.
std::string commented(std::size_t count, bool at_end, const std::string& record = {},
                      std::size_t* line = nullptr) {
  Records r = split_records(example_file());
  const std::size_t at = at_end ? r.size() : 14;
  r.insert(r.begin() + static_cast<std::ptrdiff_t>(at), count, std::string(98, '#'));
  const std::size_t record_23 = at_end ? 22 : 22 + count;
  if (!record.empty()) r[record_23] = record;
  if (line != nullptr) *line = record_23 + 1;
  return join_records(r);
}

std::string random_bytes(std::size_t size) {
  std::mt19937_64 random(20240601);
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i + 8 <= size; i += 8) {
    const std::uint64_t x = random();
    for (std::size_t k = 0; k < 8; ++k) bytes[i + k] = static_cast<char>(x >> (8 * k));
  }
  return bytes;
}

std::string sizes(const std::string& got, const std::string& want) {
  return "got " + std::to_string(got.size()) + " bytes, expected " + std::to_string(want.size());
}

// --- The filter gives back what it cannot read, however long ----------------

TEST(large_standard_input, comes_back_byte_for_byte_when_it_cannot_be_read) {
  std::size_t line = 0;
  const std::size_t count = large / 100;
  const std::string late_bad = commented(count, false, "Threshold area = 5OOOO.00", &line);
  const std::string late_refused = commented(count, false, "Threshold area = 1e8");
  const std::string at = "<stdin>:" + std::to_string(line) + ": Threshold area: ";
  const struct {
    const char* name;
    std::string input;
    int status;
    std::string err;  // its start
  } cases[] = {
      {"unreadable at its end, after 20 MiB of comments", late_bad, 1,
       std::string(read_error) + at + "\"5OOOO.00\" is not a number\n"},
      {"a value that does not fit, after 20 MiB of comments", late_refused, 12,
       "Value does not fit its field in record 23 (unit=12).\n" + at +
           "1e+08 does not fit F10.2\n"},
      {"20 MiB of random bytes, unreadable at once", random_bytes(large), 1,
       std::string(read_error)},
  };
  for (const auto& c : cases) {
    for (const StdinVia via : {StdinVia::pipe, StdinVia::file}) {
      SCOPED_TRACE(std::string(c.name) + (via == StdinVia::pipe ? ", pipe" : ", file"));
      TempDir dir;
      TempDir spill;
      const RunResult r = run_mpar(dir.path(), {.args = {"-"},
                                                .env = {"TMPDIR=" + spill.path().string()},
                                                .stdin_bytes = c.input,
                                                .stdin_via = via});
      EXPECT_EQ(r.exit_status, c.status);
      EXPECT_TRUE(r.out == c.input) << sizes(r.out, c.input);
      EXPECT_THAT(r.err, StartsWith(c.err));
      EXPECT_EQ(r.err.find("given back"), std::string::npos) << r.err;
      EXPECT_TRUE(fs::is_empty(dir.path())) << "a file was created";
      EXPECT_TRUE(fs::is_empty(spill.path())) << "a temporary file was left behind";
    }
  }
}

// Past memory the input waits in a temporary file; where none can be made
// or it cannot hold the input, nothing comes back, and the run says so
// rather than hand an editor a part of its buffer.
TEST(large_standard_input, says_so_when_it_cannot_be_given_back) {
  std::size_t line = 0;
  const std::string input = commented(large / 100, false, "Threshold area = 5OOOO.00", &line);
  const std::string reason = std::string(read_error) + "<stdin>:" + std::to_string(line) +
                             ": Threshold area: \"5OOOO.00\" is not a number\n";
  const struct {
    const char* name;
    const char* tmpdir;  // under the run's directory
    long file_size_limit;
    std::string line;
  } cases[] = {
#if defined(_WIN32)
    {"no directory for it", "missing", -1,
     "<stdin>: the input could not be given back: " + textio::windows_error_text(3) +
         " (CreateFile)\n"},
#else
    {"no directory for it", "missing", -1,
     "<stdin>: the input could not be given back: No such file or directory (open)\n"},
    {"past the file size limit", ".", 1 << 20,
     "<stdin>: the input could not be given back: File too large (pwrite)\n"},
#endif
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const RunResult r = run_mpar(dir.path(), {.args = {"-"},
                                              .env = {"TMPDIR=" + (dir / c.tmpdir).string()},
                                              .file_size_limit = c.file_size_limit,
                                              .stdin_bytes = input});
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_EQ(r.out.size(), 0U);
    EXPECT_EQ(r.err, reason + c.line);
    EXPECT_TRUE(fs::is_empty(dir.path())) << "a file was left behind";
  }
}

// --diff holds the whole input to show it, so it takes standard input only
// up to the bound that memory keeps, wherever the input goes past it: in
// the commentary that the reader passes over, or after the last record.
TEST(large_standard_input, diff_takes_it_up_to_its_bound_and_says_so_past_it) {
  const std::size_t mib = (std::size_t{1} << 20) / 100;  // comment lines
  const std::string too_long = std::string(read_error) +
                               "<stdin>: longer than 8 MiB: --diff shows standard input only "
                               "up to that size\n";
  const struct {
    const char* name;
    std::string input;
    int status;
    std::string err;
  } cases[] = {
      {"9 MiB of comments among the records", commented(9 * mib, false), 1, too_long},
      {"9 MiB of comments after them", commented(9 * mib, true), 1, too_long},
      {"7 MiB of comments after them", commented(7 * mib, true), 3,
       "<stdin>: would be rewritten\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const RunResult r = run_mpar(dir.path(), {.args = {"--diff", "-"}, .stdin_bytes = c.input});
    EXPECT_EQ(r.exit_status, c.status);
    EXPECT_EQ(r.err, c.err);
    if (c.status == 3) {
      EXPECT_THAT(r.out, StartsWith("--- <stdin>\t\n+++ <stdin>\t\n@@ "));
      EXPECT_GT(r.out.size(), c.input.size());
    } else {
      EXPECT_EQ(r.out, "");
    }
    // --check needs no more of it than the canonical text: no bound.
    const RunResult check =
        run_mpar(dir.path(), {.args = {"--check", "-"}, .stdin_bytes = c.input});
    EXPECT_EQ(check.exit_status, 3);
  }
}

// --- A values file has a bound --------------------------------------------------

TEST(values_file, larger_than_64_mib_is_a_usage_error_that_names_it) {
  const std::string object = "{\"threshold_area\": 40000}";
  const std::size_t bound = std::size_t{64} << 20;
  auto padded = [&](std::size_t size) {
    return object + std::string(size - object.size() - 1, ' ') + "\n";
  };
  const std::string refused =
      ": larger than 64 MiB, the most it may hold\n"
      "Try 'mpar --help' for more information.\n";
  const struct {
    const char* name;
    std::optional<std::string> bytes;  // of "values.json"; nothing: the path is a device
    std::string path;
    int status;
    std::string err;
  } cases[] = {
    {"exactly the bound", padded(bound), "values.json", 0, ""},
    {"a byte more", padded(bound + 1), "values.json", 2, "mpar: --values values.json" + refused},
#if !defined(_WIN32)  // devices of POSIX
    {"endless zeros", std::nullopt, "/dev/zero", 2, "mpar: --values /dev/zero" + refused},
    {"endless random bytes", std::nullopt, "/dev/urandom", 2,
     "mpar: --values /dev/urandom" + refused},
#endif
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    write_file(dir / "ryn.in", example_file());
    if (c.bytes) write_file(dir / "values.json", *c.bytes);
    const RunResult r = run_mpar(dir.path(), {.args = {"--values", c.path}});
    EXPECT_EQ(r.exit_status, c.status);
    EXPECT_EQ(r.err, c.err);
    const std::string after = read_file(dir / "ryn.in");
    EXPECT_EQ(after.find("40000.00") != std::string::npos, c.status == 0);
  }
}

#if !defined(_WIN32)  // endless devices, ulimit -v and -f
// --- Endless input, and memory that runs out ----------------------------------

// What a user's `ulimit -v` may well be; every mode must live within it.
constexpr long address_space = 512L << 20;

struct EndlessCase {
  const char* name;
  std::vector<std::string> args;
  const char* input;          // standard input
  std::optional<int> status;  // nothing: it reads on until it is stopped
  std::string err;            // its start
  long most_kib;              // the largest resident set allowed
};

void run_endless(const EndlessCase& c) {
  SCOPED_TRACE(c.name);
  TempDir dir;
  write_file(dir / "ryn.in", example_file());
  // A spill that could fill the disk meets a file size limit first.
  const RunResult r = run_mpar(dir.path(), {.args = c.args,
                                            .env = {"TMPDIR=" + dir.path().string()},
                                            .file_size_limit = 64L << 20,
                                            .address_space_limit = address_space,
                                            .time_limit_seconds = c.status ? 30U : 1U,
                                            .stdout_path = "/dev/null",
                                            .stdin_path = c.input});
  if (c.status) {
    EXPECT_EQ(r.signal, 0) << "no ending of its own";
    EXPECT_EQ(r.exit_status, *c.status);
    EXPECT_THAT(r.err, StartsWith(c.err));
  } else {
    EXPECT_EQ(r.signal, SIGALRM) << "it ended by itself, status " << r.exit_status << ": " << r.err;
  }
  EXPECT_LE(r.peak_memory_kib, c.most_kib);
  EXPECT_EQ(read_file(dir / "ryn.in"), example_file());
}

// Modes that must read all of an endless input to know what it holds read
// it in bounded memory (and with a bounded spill) until they are stopped.
TEST(endless_input, runs_in_bounded_memory_until_stopped) {
  if (sanitized) GTEST_SKIP() << "no address-space limit under the address sanitizer";
  constexpr long most = 32L << 10;  // KiB: the 8 MiB kept, the program and its blocks
  const EndlessCase cases[] = {
      {"- of /dev/zero", {"-"}, "/dev/zero", std::nullopt, "", most},
      {"--check - of /dev/zero", {"--check", "-"}, "/dev/zero", std::nullopt, "", most},
      {"--json - of /dev/zero", {"--json", "-"}, "/dev/zero", std::nullopt, "", most},
      {"--template - of /dev/zero", {"--template", "-"}, "/dev/zero", std::nullopt, "", most},
  };
  for (const EndlessCase& c : cases) run_endless(c);
}

// The others end at once, with a message.
TEST(endless_input, ends_with_a_message_where_it_can) {
  if (sanitized) GTEST_SKIP() << "no address-space limit under the address sanitizer";
  constexpr long most = 32L << 10;
  const std::string values_bound = ": larger than 64 MiB, the most it may hold\n";
  const EndlessCase cases[] = {
      {"- of /dev/urandom: more than the temporary file may hold",
       {"-"},
       "/dev/urandom",
       1,
       std::string(read_error),
       most},
      {"--diff - of /dev/zero",
       {"--diff", "-"},
       "/dev/zero",
       1,
       std::string(read_error) + "<stdin>: longer than 8 MiB",
       most},
      {"--diff - of /dev/urandom",
       {"--diff", "-"},
       "/dev/urandom",
       1,
       std::string(read_error),
       most},
      {"--check - of /dev/urandom",
       {"--check", "-"},
       "/dev/urandom",
       1,
       std::string(read_error),
       most},
      {"--json - of /dev/urandom",
       {"--json", "-"},
       "/dev/urandom",
       1,
       std::string(read_error),
       most},
      {"--template - of /dev/urandom",
       {"--template", "-"},
       "/dev/urandom",
       1,
       std::string(read_error),
       most},
      {"--values /dev/zero",
       {"--values", "/dev/zero"},
       "/dev/null",
       2,
       "mpar: --values /dev/zero" + values_bound,
       160L << 10},
      {"--values /dev/urandom",
       {"--values", "/dev/urandom"},
       "/dev/null",
       2,
       "mpar: --values /dev/urandom" + values_bound,
       160L << 10},
      {"--values - of /dev/zero",
       {"--values", "-"},
       "/dev/zero",
       2,
       "mpar: --values -" + values_bound,
       160L << 10},
  };
  for (const EndlessCase& c : cases) run_endless(c);
}

// Memory that runs out in a step ends the run as the step ends when it
// fails, with one line that says what stopped what, and the file as it was.
TEST(memory_that_runs_out, ends_the_step_with_its_status_and_one_line) {
  if (sanitized) GTEST_SKIP() << "no address-space limit under the address sanitizer";
  TempDir dir;
  write_file(dir / "ryn.in", example_file());
  // Within the bound, but far more cells than the memory holds.
  std::string table = "threshold_area\n";
  for (int i = 0; i < 30'000'000; ++i) table += "1\n";
  write_file(dir / "many.csv", table);
  table.clear();
  table.shrink_to_fit();
  // A file that --diff must hold whole: a long run of NUL bytes after the
  // records, which costs no disk.
  write_file(dir / "long.in", example_file());
  fs::resize_file(dir / "long.in", std::uintmax_t{300} << 20);
  const struct {
    const char* name;
    std::vector<std::string> args;
    long limit;
    int status;
    std::string err;
  } cases[] = {
      {"a values table of many rows",
       {"--values", "many.csv", "--row", "3"},
       256L << 20,
       2,
       "mpar: out of memory while reading the values file many.csv\n"},
      {"a diff of a long file",
       {"--diff", "long.in"},
       128L << 20,
       1,
       "mpar: out of memory while reading long.in\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const RunResult r = run_mpar(
        dir.path(), {.args = c.args, .address_space_limit = c.limit, .stdout_path = "/dev/null"});
    EXPECT_EQ(r.signal, 0) << "no ending of its own";
    EXPECT_EQ(r.exit_status, c.status);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(read_file(dir / "ryn.in"), example_file());
  }
}

#endif

}  // namespace
}  // namespace mpar::testing
