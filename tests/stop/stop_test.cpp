/*
 * Tests the text built for a failed operation, and how a finished message reaches standard error
 * or, failing that, the console. The text is compared directly in the test process. The writer
 * runs in forked children, because its outcome depends on descriptor 2 and the controlling
 * terminal, which a child can replace without disturbing the test runner. A child reports the
 * writer's result through its exit status, while the parent collects the output from pipes, or
 * from a pseudo-terminal in the console test, before it reaps the child.
 */
#include "stop/stop.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

namespace mpar::stop {
namespace {

// What the child's standard error is.
enum class ErrorStream { pipe, closed, full };

struct ChildOptions {
  ErrorStream error_stream = ErrorStream::pipe;
  bool new_session = false;  // setsid(): no console to fall back on
};

struct ChildResult {
  int exit_status = -1;  // -1 unless the child exited
  std::string out;
  std::string err;
};

// Reads both pipes as the child fills them, so that a child that writes
// more than a pipe holds cannot stall the test.
void drain(int out_fd, int err_fd, ChildResult& result) {
  std::array<pollfd, 2> fds{{{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}}};
  std::array<std::string*, 2> into{&result.out, &result.err};
  std::array<char, 4096> chunk{};
  // Ends once both descriptors are marked -1, that is, after end of file or a read error on each.
  // There is no time limit, so a body that never ends holds the test here.
  while (fds[0].fd >= 0 || fds[1].fd >= 0) {
    if (poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    for (std::size_t i = 0; i < fds.size(); ++i) {
      // Tests for any event, not just POLLIN: a closed write end may raise only POLLHUP, and the
      // read that returns 0 is what retires the descriptor.
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      const ssize_t n = read(fds[i].fd, chunk.data(), chunk.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        fds[i].fd = -1;  // poll skips negative descriptors
      } else {
        into[i]->append(chunk.data(), static_cast<std::size_t>(n));
      }
    }
  }
}

int wait_for(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // A child killed by a signal gives -1, which no real exit status (0 to 255) can equal.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Runs `body` in a child process, which it must end itself, and collects
// what the child printed.
template <typename Body>
ChildResult run_in_child(Body body, ChildOptions options = {}) {
  int out[2];
  int err[2];
  if (pipe(out) != 0 || pipe(err) != 0) std::abort();
  // fork copies unwritten stdio buffers, so they are emptied first; a body that flushes stdio
  // would otherwise print the parent's text again.
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    if (options.new_session) setsid();
    dup2(out[1], 1);
    switch (options.error_stream) {
      case ErrorStream::pipe:
        dup2(err[1], 2);
        break;
      case ErrorStream::closed:
        close(2);
        break;
      case ErrorStream::full:
        dup2(open("/dev/full", O_WRONLY), 2);
        break;
    }
    // Only the duplicates on 1 and 2 stay open. With standard error closed or full, nothing then
    // holds the error pipe's write end in the child, and the parent reads an empty `err`.
    for (const int fd : {out[0], out[1], err[0], err[1]}) close(fd);
    body();
    _exit(99);  // the body was to end the process itself
  }
  // The parent must give up its own write ends, or drain would never see end of file.
  close(out[1]);
  close(err[1]);
  ChildResult result;
  drain(out[0], err[0], result);
  close(out[0]);
  close(err[0]);
  // Reaped only after draining: a child blocked on a full pipe could not exit.
  result.exit_status = wait_for(pid);
  return result;
}

constexpr std::string_view reader_message = "error when reading the parameter file";

TEST(failure_line, is_built_from_what_failed) {
  using textio::FailureKind;
  using textio::os_failure;
  using textio::refusal;
  const struct {
    const char* name;
    std::int32_t unit;
    textio::Failure failure;
    std::string expected;
  } cases[] = {
      {"call keeps its spelling, the text its first capital only", 12,
       os_failure({"posix_fallocate", EROFS}),
       "Read-only file system (posix_fallocate, errno=30, unit=12)."},
      {"text of the system lowered", 12, os_failure({"open", ENOENT}),
       "No such file or directory (open, errno=2, unit=12)."},
      {"permission", 12, refusal(FailureKind::permission_denied), "Permission denied (unit=12)."},
      {"not connected", 12, refusal(FailureKind::not_connected), "Bad file descriptor (unit=12)."},
      {"negative unit", -3, refusal(FailureKind::permission_denied),
       "Permission denied (unit=-3)."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(failure_line(c.unit, c.failure), c.expected);
  }
  EXPECT_EQ(refusal_line(12, 23), "Value does not fit its field in record 23 (unit=12).");
}

// The child's status tells what write_message returned: 0 true, 1 false.
void write_and_exit(std::string_view lines) {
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
    const ChildResult r = run_in_child([&] { write_and_exit(c.lines); });
    EXPECT_EQ(r.err, c.lines);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.exit_status, 0);
  }
}

TEST(write_message, fails_when_neither_standard_error_nor_console_takes_it) {
  for (const ErrorStream stream : {ErrorStream::closed, ErrorStream::full}) {
    SCOPED_TRACE(stream == ErrorStream::closed ? "closed" : "full");
    // Without a new session the child would keep the terminal of whoever runs the tests, and the
    // fallback could succeed there.
    const ChildResult r = run_in_child([] { write_and_exit(std::string(reader_message) + "\n"); },
                                       {.error_stream = stream, .new_session = true});
    EXPECT_EQ(r.exit_status, 1);
  }
}

TEST(write_message, falls_back_to_the_console) {
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  const std::string terminal = ptsname(master);
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    setsid();
    // The first terminal a session leader opens becomes its console.
    const int tty = open(terminal.c_str(), O_RDWR);
    termios mode{};
    tcgetattr(tty, &mode);
    cfmakeraw(&mode);  // no LF to CR LF on the way to the master
    tcsetattr(tty, TCSANOW, &mode);
    close(master);
    // With descriptor 2 gone, the message can reach the master only through the console.
    close(2);
    write_and_exit(std::string(reader_message) + "\n");
  }
  std::string shown;
  std::array<char, 512> chunk{};
  pollfd ready{master, POLLIN, 0};
  // The 5 seconds limit each wait for output, not the whole loop.
  while (poll(&ready, 1, 5000) > 0) {
    const ssize_t n = read(master, chunk.data(), chunk.size());
    if (n <= 0) break;  // EIO once the child has gone
    shown.append(chunk.data(), static_cast<std::size_t>(n));
  }
  close(master);
  EXPECT_EQ(wait_for(pid), 0);
  EXPECT_EQ(shown, std::string(reader_message) + "\n");
}

}  // namespace
}  // namespace mpar::stop
