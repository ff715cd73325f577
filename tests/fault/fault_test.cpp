// The real program with one file call made to fail at a time. A first run of
// each file lists every call that the fault library counts; then every call
// of that list is made to fail in turn, and each run must still end in one of
// the program's documented ways.
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/run_program.hpp"

namespace mpar::testing {
namespace {

constexpr const char* read_error_line = "error when reading the parameter file\n";

// One line of standard error that names the failed call and its error
// number, or a refusal without a call ("Permission denied (unit=12).").
const std::regex failure_line(
    R"(([A-Z][^\n]*) \((?:([a-z_0-9]+), errno=([0-9]+), )?unit=12\)\.\n)");

struct FaultKind {
  const char* name;  // as the fault library takes it
  int error;         // the error number reported, 0 for a short transfer
};

// Faults the program must get past: the call is retried or continued.
constexpr FaultKind passing_faults[] = {{"EINTR", EINTR}, {"short", 0}};
// Faults that end the run.
constexpr FaultKind ending_faults[] = {{"EIO", EIO}, {"ENOSPC", ENOSPC}};

struct Scenario {
  const char* name;
  std::optional<std::string> before;  // nothing: there is no file at all
  bool read_only = false;             // no write permission bit for anyone
  // What a complete run leaves; nothing: the file must never be written.
  std::optional<std::string> rewritten = std::nullopt;
};

// The example's records with LF line ends, a run of comments long enough
// that the reader needs several blocks, and an old tail that the rewrite
// must cut off.
std::string long_file() {
  std::vector<std::string> records = split_records(example_file());
  records.insert(records.begin() + 14, 1400, std::string(50, '#'));  // over one 64 KiB block
  for (int i = 0; i < 100; ++i) records.push_back("old tail record " + std::to_string(i));
  std::string bytes;
  for (const std::string& r : records) bytes += r + "\n";
  return bytes;
}

// Only the value texts, so that the rewrite makes the file grow.
std::string short_file() {
  std::vector<std::string> records = split_records(example_file());
  for (std::string& r : records) r = r.find('=') == std::string::npos ? "-" : r.substr(r.find('='));
  return join_records(records);
}

std::vector<Scenario> scenarios() {
  return {
      {"long_file_with_an_old_tail", long_file(), false, example_file()},
      {"short_file_that_grows", short_file(), false, example_file()},
      {"read_only_file", long_file(), true},
      {"missing_file", std::nullopt},
  };
}

struct LoggedCall {
  std::string name;
  bool injected;
};

struct Observed {
  RunResult run;
  std::optional<std::string> after;  // nothing: no file left
  std::vector<LoggedCall> calls;
  [[nodiscard]] const LoggedCall* injected() const {
    for (const LoggedCall& c : calls)
      if (c.injected) return &c;
    return nullptr;
  }
};

std::vector<LoggedCall> read_log(const std::filesystem::path& log) {
  std::vector<LoggedCall> calls;
  std::ifstream in(log);
  long number = 0;
  std::string name;
  std::string rest;
  while (in >> number >> name) {
    std::getline(in, rest);
    calls.push_back({name, rest == " injected"});
  }
  return calls;
}

// The sanitizers' runtime wants to come first among the loaded libraries;
// the fault library must come before it.
std::string sanitizer_options() {
  const char* given = std::getenv("ASAN_OPTIONS");
  return std::string("ASAN_OPTIONS=") + (given != nullptr ? std::string(given) + ":" : "") +
         "verify_asan_link_order=0";
}

Observed run_with_fault(const Scenario& s, const char* kind, long at) {
  TempDir dir;
  TempDir log_dir;
  const auto file = dir / "ryn.in";
  if (s.before) write_file(file, *s.before);
  if (s.read_only) {
    using std::filesystem::perms;
    std::filesystem::permissions(file, perms::owner_read | perms::group_read | perms::others_read);
  }
  RunOptions options{
      .env = {"LD_PRELOAD=" MPAR_FAULT_LIBRARY, sanitizer_options(),
              "MPAR_FAULT_LOG=" + (log_dir / "calls").string(),
              "MPAR_FAULT_AT=" + std::to_string(at), std::string("MPAR_FAULT_KIND=") + kind},
      .time_limit_seconds = 60};
  Observed o{run_program(MPAR_DYNAMIC_EXECUTABLE, dir.path(), options), std::nullopt,
             read_log(log_dir / "calls")};
  if (std::filesystem::exists(file)) o.after = read_file(file);
  return o;
}

// Sizes rather than bytes: a failed check must not print whole files.
std::string sizes(const std::optional<std::string>& got, const std::optional<std::string>& want) {
  auto size = [](const std::optional<std::string>& f) {
    return f ? std::to_string(f->size()) + " bytes" : "no file";
  };
  return "left " + size(got) + ", expected " + size(want);
}

std::string describe(const Observed& o) {
  std::string d = "status " + std::to_string(o.run.exit_status) + ", stderr \"" + o.run.err + "\"";
  if (const LoggedCall* c = o.injected()) d += ", failed call " + c->name;
  return d;
}

// Exactly one of: the complete new file and status 0; the reader's line,
// status 1 and the file as it was; one failure line, status 12 and the file
// as it was or beginning with the complete new content.
void expect_documented_ending(const Scenario& s, const FaultKind& kind, const Observed& o) {
  SCOPED_TRACE(describe(o));
  ASSERT_EQ(o.run.signal, 0) << "the program was ended by a signal";
  EXPECT_EQ(o.run.out, "");
  const bool unchanged = s.before ? o.after == s.before : !o.after || o.after->empty();
  switch (o.run.exit_status) {
    case 0:
      EXPECT_EQ(o.run.err, "");
      ASSERT_TRUE(s.rewritten) << "a file that may not be written was accepted as rewritten";
      EXPECT_TRUE(o.after == s.rewritten)
          << "status 0, but the file is not the complete new content: "
          << sizes(o.after, s.rewritten);
      break;
    case 1:
      // The reader's line, then where it stopped.
      EXPECT_TRUE(o.run.err.starts_with(read_error_line) &&
                  std::count(o.run.err.begin(), o.run.err.end(), '\n') == 2)
          << "not the reader's line and one located line";
      EXPECT_TRUE(unchanged) << "the reader stopped, yet the file changed: "
                             << sizes(o.after, s.before);
      break;
    case 12: {
      std::smatch line;
      ASSERT_TRUE(std::regex_match(o.run.err, line, failure_line)) << "not one failure line";
      const LoggedCall* failed = o.injected();
      if (failed != nullptr && line[2] == failed->name) {
        EXPECT_EQ(line[3], std::to_string(kind.error))
            << "the failure line gives another error number";
      }
      if (unchanged) break;
      ASSERT_TRUE(s.rewritten && o.after) << "a file that may not be written was changed";
      EXPECT_TRUE(o.after->starts_with(*s.rewritten))
          << "the file was left half-written: " << sizes(o.after, s.rewritten);
      if (o.after->size() > s.rewritten->size()) {
        // Only a failed cut may leave the old tail behind the new content.
        EXPECT_TRUE(line[2] == "ftruncate" || line[2] == "fstat")
            << "an old tail is left, but the cut did not fail";
      }
      break;
    }
    default:
      ADD_FAILURE() << "undocumented exit status";
  }
}

TEST(fault_injection, every_failing_call_ends_the_run_in_a_documented_way) {
  for (const Scenario& s : scenarios()) {
    SCOPED_TRACE(s.name);
    const Observed clean = run_with_fault(s, "none", 0);
    ASSERT_FALSE(clean.calls.empty()) << "the fault library was not loaded";
    if (s.rewritten) {
      ASSERT_EQ(clean.run.exit_status, 0) << clean.run.err;
      ASSERT_EQ(clean.after, s.rewritten);
    }
    int injected = 0;
    for (const FaultKind& kind : ending_faults) {
      SCOPED_TRACE(kind.name);
      for (long at = 1; at <= static_cast<long>(clean.calls.size()); ++at) {
        SCOPED_TRACE("call " + std::to_string(at) + " of " + std::to_string(clean.calls.size()));
        const Observed o = run_with_fault(s, kind.name, at);
        if (o.injected() != nullptr) ++injected;
        expect_documented_ending(s, kind, o);
      }
    }
    std::cout << s.name << ": " << injected << " faults injected over " << clean.calls.size()
              << " calls\n";
  }
}

TEST(fault_injection, interrupted_and_short_calls_are_retried_or_continued) {
  for (const Scenario& s : scenarios()) {
    SCOPED_TRACE(s.name);
    const Observed clean = run_with_fault(s, "none", 0);
    ASSERT_FALSE(clean.calls.empty()) << "the fault library was not loaded";
    int injected = 0;
    for (const FaultKind& kind : passing_faults) {
      SCOPED_TRACE(kind.name);
      for (long at = 1; at <= static_cast<long>(clean.calls.size()); ++at) {
        SCOPED_TRACE("call " + std::to_string(at) + " of " + std::to_string(clean.calls.size()));
        const Observed o = run_with_fault(s, kind.name, at);
        if (o.injected() == nullptr) continue;
        ++injected;
        SCOPED_TRACE(describe(o));
        // The run must end exactly as the run without the fault.
        EXPECT_EQ(o.run.exit_status, clean.run.exit_status);
        EXPECT_EQ(o.run.err, clean.run.err);
        EXPECT_TRUE(o.after == clean.after)
            << "the file differs from the run without the fault: " << sizes(o.after, clean.after);
      }
    }
    std::cout << s.name << ": " << injected << " faults injected over " << clean.calls.size()
              << " calls\n";
  }
}

}  // namespace
}  // namespace mpar::testing
