// The stop message when standard error cannot take it: it goes straight to
// the terminal the program runs in.
#include <string>

#include <gtest/gtest.h>

#include "support/run_program.hpp"

namespace mpar::testing {
namespace {

TEST(stop_message_console, reaches_the_terminal_when_stderr_cannot_take_it) {
  for (StderrMode mode : {StderrMode::closed, StderrMode::dev_full}) {
    SCOPED_TRACE(mode == StderrMode::closed ? "stderr closed" : "stderr on /dev/full");
    TempDir dir;
    write_file(dir / "ryn.in", "");  // the reader stops at its first header read
    const RunResult r =
        run_mpar(dir.path(), {.stderr_mode = mode, .pty_console = true, .time_limit_seconds = 20});
    EXPECT_EQ(r.exit_status, 1);
    // The terminal's output processing turns each LF into CR LF.
    EXPECT_EQ(r.console,
              "error when reading the parameter file\r\nryn.in:1: end of file: the file is "
              "empty\r\n");
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(read_file(dir / "ryn.in"), "");
  }
}

TEST(stop_message_console, is_not_doubled_on_the_terminal_when_stderr_works) {
  TempDir dir;
  write_file(dir / "ryn.in", "");
  const RunResult r = run_mpar(dir.path(), {.pty_console = true, .time_limit_seconds = 20});
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_EQ(r.err,
            "error when reading the parameter file\nryn.in:1: end of file: the file is empty\n");
  EXPECT_EQ(r.console, "");
}

}  // namespace
}  // namespace mpar::testing
