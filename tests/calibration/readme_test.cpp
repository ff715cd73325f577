// The calibration commands of README.md, run as a user types them: each
// block that follows the line naming this test is a session of "$ "
// commands and the lines they print, run one after the other by bash in a
// scratch directory that holds the example file and what the calibration
// tools would have written (case.par, an ensemble, a sweep). A command of a
// program that this machine lacks (jq) is skipped.
#include <algorithm>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/run_program.hpp"

namespace mpar::testing {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view marker =
    "<!-- The commands of this section run in tests/calibration/readme_test.cpp. -->";

struct Command {
  std::string text;
  std::string output;  // the lines shown after it, each with its LF
  std::size_t line = 0;
};

// The commands of the blocks after each marker, their indentation dropped.
std::vector<Command> readme_commands(const std::string& readme) {
  std::vector<Command> commands;
  std::vector<std::string> lines;
  for (std::size_t at = 0; at < readme.size();) {
    const std::size_t lf = std::min(readme.find('\n', at), readme.size());
    lines.push_back(readme.substr(at, lf - at));
    at = lf + 1;
  }
  for (std::size_t n = 0; n < lines.size(); ++n) {
    if (lines[n].find(marker) == std::string::npos) continue;
    std::size_t open = n + 1;
    while (open < lines.size() && lines[open].find("```") == std::string::npos) ++open;
    const std::size_t indent = lines[open].find("```");
    for (std::size_t k = open + 1; k < lines.size(); ++k) {
      const std::string line = lines[k].substr(std::min(indent, lines[k].size()));
      if (line.starts_with("```")) break;
      if (line.starts_with("$ ")) {
        commands.push_back({line.substr(2), "", k + 1});
      } else if (!commands.empty()) {
        commands.back().output += line + "\n";
      }
    }
  }
  return commands;
}

// The programs that `command` starts: the first word of each of its parts
// between a "|" or "&&" outside quotes.
std::vector<std::string> programs_of(const std::string& command) {
  std::vector<std::string> parts(1);
  char quote = '\0';
  for (const char c : command) {
    if (quote == '\0' && (c == '|' || c == '&')) {
      if (!parts.back().empty()) parts.emplace_back();
      continue;
    }
    if (quote == '\0' && (c == '\'' || c == '"')) {
      quote = c;
    } else if (c == quote) {
      quote = '\0';
    }
    parts.back() += c;
  }
  std::vector<std::string> programs;
  for (const std::string& part : parts) {
    const std::size_t first = part.find_first_not_of(' ');
    if (first == std::string::npos) continue;
    programs.push_back(part.substr(first, part.find(' ', first) - first));
  }
  return programs;
}

// Whether every program that `command` starts is on the PATH of `options`.
bool runnable(const std::string& command, const fs::path& dir, const RunOptions& options) {
  for (const std::string& p : programs_of(command)) {
    RunOptions check = options;
    check.args = {"-c", "command -v " + p};
    if (run_program("/bin/bash", dir, check).exit_status != 0) return false;
  }
  return true;
}

// What PEST++, pestpp-ies and pestpp-swp write for the parameters of the
// README's session: PEST++'s best values, an ensemble of iteration 3 and a
// sweep, each with the doubles' digits.
void write_tool_files(const fs::path& dir) {
  write_file(
      dir / "case.par",
      "single point\n"
      "   thresh_area      5.212345678901234E+04    1.000000000000000    0.000000000000000\n"
      "    div_thresh     -6.000000000000000E-02    1.000000000000000    0.000000000000000\n"
      "       ksat_lo      1.100000000000000E-06    1.000000000000000    0.000000000000000\n"
      "       ksat_hi      4.800000000000000E-05    1.000000000000000    0.000000000000000\n");
  write_file(dir / "case.3.par.csv",
             "real_name,thresh_area,div_thresh,ksat_lo,ksat_hi\n"
             "base,50000.00000000001,-0.05,1e-06,5.000000000000001e-05\n"
             "12,61234.56789012345,-0.04123456789,1.3e-06,7.2e-05\n");
  write_file(dir / "sweep.csv",
             "run_id,thresh_area,div_thresh,ksat_lo,ksat_hi\n"
             "40,50000,-0.05,1e-06,5e-05\n"
             "41,55000,-0.05,1.25e-06,6e-05\n");
}

TEST(readme, the_calibration_commands_print_what_it_shows) {
  const std::string readme = read_file(fs::path(MPAR_SOURCE_DIR) / "README.md");
  const std::vector<Command> commands = readme_commands(readme);
  ASSERT_GE(commands.size(), 10U) << "the README lost the blocks this test runs";
  TempDir dir;
  write_file(dir / "ryn.in", example_file());
  fs::create_directory(dir / "catchment");
  write_file(dir / "catchment" / "ryn.in", example_file());
  write_tool_files(dir.path());
  RunOptions options;
  options.env = {"PATH=" + fs::path(MPAR_EXECUTABLE).parent_path().string() + ":/usr/bin:/bin"};
  for (const Command& c : commands) {
    SCOPED_TRACE("README.md:" + std::to_string(c.line) + ": " + c.text);
    if (!runnable(c.text, dir.path(), options)) {
      std::cout << "skipped, a program is missing: " << c.text << "\n";
      continue;
    }
    RunOptions run = options;
    run.args = {"-c", c.text + " 2>&1"};
    const RunResult r = run_program("/bin/bash", dir.path(), run);
    std::string out = r.out;
    for (std::size_t cr; (cr = out.find("\r\n")) != std::string::npos;) out.erase(cr, 1);
    EXPECT_EQ(out, c.output);
    if (c.output.empty()) {
      EXPECT_EQ(r.exit_status, 0);
    }
  }
  // The session leaves what it says it makes.
  EXPECT_TRUE(fs::exists(dir / "real12" / "ryn.in"));
  EXPECT_NE(read_file(dir / "ryn.in"), example_file()) << "case.par went into ryn.in";
}

}  // namespace
}  // namespace mpar::testing
