/*
 * Checks write_message by what it leaves outside its own process. Each test runs it in a child
 * through write_and_exit, which turns the returned bool into an exit status, and the parent then
 * looks at that status and, where text should arrive, at the captured output. The cases cover a
 * working standard error, one that takes nothing, and a console that takes its place.
 */
#include "cli/messages.hpp"

#include <unistd.h>

#include <cerrno>
#include <string>

#include <gtest/gtest.h>

#include "support/run_program.hpp"

namespace mpar::cli {
namespace {

using mpar::testing::run_in_child;
using mpar::testing::RunResult;
using mpar::testing::StderrMode;

constexpr std::string_view reader_message = "error when reading the parameter file";

// The child's status tells what write_message returned: 0 true, 1 false.
void write_and_exit(std::string_view lines) {
  // _exit skips the exit handlers and the flushing of stdio buffers, so neither can add to the
  // output that the tests compare.
  _exit(write_message(lines) ? 0 : 1);
}

TEST(write_message, writes_the_lines_as_they_are_in_one_write) {
  const std::string two_lines =
      std::string(reader_message) + "\nryn.in:23: Threshold area: \"5OOOO.00\" is not a number\n";
  const struct {
    const char* name;
    std::string lines;
  } cases[] = {
      {"the reader's message and its located line", two_lines},
      {"no case conversion", "Error IN File UNIT=\n"},
      {"a long line whole", std::string(4000, 'b') + "\n"},
      {"nothing", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const RunResult r = run_in_child([&] { write_and_exit(c.lines); });
    EXPECT_EQ(r.err, c.lines);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.exit_status, 0);
  }
}

TEST(write_message, fails_when_neither_standard_error_nor_console_takes_it) {
  for (const StderrMode mode : {StderrMode::closed, StderrMode::dev_full}) {
    SCOPED_TRACE(mode == StderrMode::closed ? "closed" : "full");
    // A new session has no controlling terminal, so the console cannot take the line that standard
    // error refuses.
    const RunResult r = run_in_child([] { write_and_exit(std::string(reader_message) + "\n"); },
                                     {.stderr_mode = mode, .new_session = true});
    EXPECT_EQ(r.exit_status, 1);
  }
}

TEST(write_message, falls_back_to_the_console) {
  const RunResult r = run_in_child([] { write_and_exit(std::string(reader_message) + "\n"); },
                                   {.stderr_mode = StderrMode::closed, .pty_console = true});
  EXPECT_EQ(r.exit_status, 0);
  // The terminal turns the line's LF into CR LF on its way to the screen.
  EXPECT_EQ(r.console, std::string(reader_message) + "\r\n");
}

}  // namespace
}  // namespace mpar::cli
