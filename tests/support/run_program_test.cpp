// The child-process runner that the other tests build on.
#include "support/run_program.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

namespace mpar::testing {
namespace {

void write_all(int fd, const std::string& bytes) {
  for (std::size_t done = 0; done < bytes.size();) {
    const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n <= 0) _exit(3);
    done += static_cast<std::size_t>(n);
  }
}

// A child that fills standard error far beyond what a pipe holds before it
// writes a byte to standard output: a runner that read the streams one after
// the other would wait for ever (here: until the alarm ends the child).
TEST(run_in_child, reads_both_streams_as_the_child_writes_them) {
  const std::string err(1 << 20, 'e');
  const std::string out(1 << 20, 'o');
  const RunResult r = run_in_child(
      [&] {
        write_all(2, err);
        write_all(1, out);
        _exit(0);
      },
      {.time_limit_seconds = 20});
  EXPECT_EQ(r.signal, 0);
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_EQ(r.err.size(), err.size());
  EXPECT_EQ(r.out, out);
}

// The bytes of standard input arrive whole, CR LF and a last line without
// its end included, whichever way they come.
TEST(run_in_child, gives_standard_input_through_a_pipe_a_file_or_a_terminal) {
  const std::string bytes = "first = 1\r\nsecond = 2\r\nno line end";
  const struct {
    StdinVia via;
    const char* kind;
  } ways[] = {{StdinVia::pipe, "fifo"}, {StdinVia::file, "file"}, {StdinVia::terminal, "tty"}};
  for (const auto& w : ways) {
    SCOPED_TRACE(w.kind);
    const RunResult r = run_in_child(
        [] {
          struct stat s {};
          if (fstat(0, &s) != 0) _exit(2);
          const char* kind = isatty(0) != 0        ? "tty"
                             : S_ISFIFO(s.st_mode) ? "fifo"
                             : S_ISREG(s.st_mode)  ? "file"
                                                   : "other";
          std::string in = std::string(kind) + ":";
          char block[256];
          for (ssize_t n; (n = read(0, block, sizeof block)) > 0;)
            in.append(block, static_cast<std::size_t>(n));
          write_all(1, in);
          _exit(0);
        },
        {.time_limit_seconds = 20, .stdin_bytes = bytes, .stdin_via = w.via});
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_EQ(r.out, std::string(w.kind) + ":" + bytes);
  }
}

}  // namespace
}  // namespace mpar::testing
