// The child-process runner that the other tests build on.
#include "support/run_program.hpp"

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

}  // namespace
}  // namespace mpar::testing
