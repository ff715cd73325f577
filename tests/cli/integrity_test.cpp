// The real program against a hostile world: streams closed, limits set,
// signals at their defaults, other runs at the same time, special files in
// the place of "ryn.in". Whatever happens, the run ends in one of its
// documented ways and the file is never damaged.
#if defined(_WIN32)
#define NOMINMAX
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/run_program.hpp"

namespace mpar::testing {
namespace {

constexpr const char* read_error_line = "error when reading the parameter file\n";
constexpr std::size_t canonical_size = 4384;

// A valid file with `comment_lines` comment lines before record `before` (1
// to 71): a reader has to pass them all before it has every value.
std::string file_with_comments(std::size_t comment_lines, int before = 70) {
  std::vector<std::string> records = split_records(example_file());
  records.insert(records.begin() + (before - 1), comment_lines, std::string(50, '#'));
  return join_records(records);
}

// --- Closed standard error, file size limits, signals ----------------------

TEST(integrity, closed_standard_error_never_takes_the_file) {
  // The file would get descriptor 2, and the failure line would be written
  // into it.
  TempDir dir;
  const std::string before = short_lf_file();
#if !defined(_WIN32)  // a file size limit
  ASSERT_LT(before.size(), 2000U);
  write_file(dir / "ryn.in", before);
  const RunResult r =
      run_mpar(dir.path(),
               {.stderr_mode = StderrMode::closed, .new_session = true, .file_size_limit = 2000});
  EXPECT_EQ(r.signal, 0);
  EXPECT_EQ(r.exit_status, 12);
  EXPECT_EQ(read_file(dir / "ryn.in"), before);
#endif

  write_file(dir / "ryn.in", before);
  const RunResult ok = run_mpar(dir.path(), {.stderr_mode = StderrMode::closed});
  EXPECT_EQ(ok.exit_status, 0);
  EXPECT_EQ(read_file(dir / "ryn.in"), example_file());
}

#if !defined(_WIN32)  // a file size limit
TEST(integrity, file_size_limit_ends_with_a_line_and_leaves_the_old_bytes) {
  const std::string long_file = file_with_comments(200);
  ASSERT_GT(long_file.size(), 2 * canonical_size);
  const struct {
    const char* name;
    std::string before;
    long limit;
  } cases[] = {
      {"shorter file, limit below the new length", short_lf_file(), 2000},
      {"longer file, limit below the new length", long_file, 2000},
      {"longer file, limit below its own length", long_file, canonical_size + 100},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    write_file(dir / "ryn.in", c.before);
    const RunResult r = run_mpar(dir.path(), {.file_size_limit = c.limit});
    ASSERT_EQ(r.signal, 0) << "killed by a signal";
    if (c.limit >= static_cast<long>(canonical_size)) {
      // The new content fits under the limit, and the cut is no write.
      EXPECT_EQ(r.exit_status, 0) << r.err;
      EXPECT_EQ(read_file(dir / "ryn.in"), example_file());
      continue;
    }
    EXPECT_EQ(r.exit_status, 12);
    EXPECT_EQ(r.err,
              "File too large (pwrite, errno=27, unit=12).\nryn.in: File too large (pwrite)\n");
    EXPECT_EQ(read_file(dir / "ryn.in"), c.before);
  }
}
#endif

TEST(integrity, standard_error_that_nobody_reads) {
  TempDir dir;
  // The reader's message falls back to the console: none here, so status 16.
  write_file(dir / "ryn.in", "");
  const RunResult no_console =
      run_mpar(dir.path(), {.stderr_mode = StderrMode::unread_pipe, .new_session = true});
  EXPECT_EQ(no_console.signal, 0) << "killed by SIGPIPE";
  EXPECT_EQ(no_console.exit_status, 16);

#if !defined(_WIN32)  // a pseudo-terminal
  const RunResult console = run_mpar(
      dir.path(),
      {.stderr_mode = StderrMode::unread_pipe, .pty_console = true, .time_limit_seconds = 20});
  EXPECT_EQ(console.signal, 0);
  EXPECT_EQ(console.exit_status, 1);
  EXPECT_EQ(
      console.console,
      "error when reading the parameter file\r\nryn.in:1: end of file: the file is empty\r\n");
#endif

  // A failure line that cannot be written still ends with its status.
  write_file(dir / "ryn.in", example_file());
  std::filesystem::permissions(dir / "ryn.in", std::filesystem::perms::owner_read);
  const RunResult failure = run_mpar(dir.path(), {.stderr_mode = StderrMode::unread_pipe});
  EXPECT_EQ(failure.signal, 0);
  EXPECT_EQ(failure.exit_status, 12);
  EXPECT_EQ(read_file(dir / "ryn.in"), example_file());
}

// --- Special files in the place of the parameter file ------------------------

#if defined(_WIN32)
// A device or a named pipe named as the file: neither is read or written,
// and a pipe that nobody writes to holds nothing up.
TEST(integrity, only_a_regular_file_is_read_or_written) {
  const std::string pipe = "\\\\.\\pipe\\mpar-test-" + std::to_string(GetCurrentProcessId());
  // An instance of the pipe for each run to connect to.
  std::vector<HANDLE> instances;
  for (int i = 0; i < 4; ++i) {
    instances.push_back(CreateNamedPipeA(pipe.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE,
                                         PIPE_UNLIMITED_INSTANCES, 4096, 4096, 0, nullptr));
    ASSERT_NE(instances.back(), INVALID_HANDLE_VALUE);
  }
  const struct {
    const char* name;
    std::string path;
    const char* what;  // as the located line calls it
  } cases[] = {
      {"the null device", "NUL", "a device"},
      {"a named pipe", pipe, "a FIFO"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const std::vector<std::string>& options :
         {std::vector<std::string>{}, std::vector<std::string>{"--set", "threshold_area=1"}}) {
      TempDir dir;
      std::vector<std::string> args = options;
      args.push_back(c.path);
      const RunResult r = run_mpar(dir.path(), {.args = args, .time_limit_seconds = 10});
      EXPECT_EQ(r.signal, 0) << "did not end by itself";
      EXPECT_EQ(r.exit_status, 1);
      EXPECT_EQ(r.err, std::string(read_error_line) + c.path + ": is " + c.what +
                           ", not a regular file\n");
    }
  }
  for (const HANDLE h : instances) CloseHandle(h);
}
#else
TEST(integrity, only_a_regular_file_is_read_or_written) {
  // No block device here: a regression would overwrite it. The rule that
  // turns these away is the one that would turn it away.
  const struct {
    const char* name;
    const char* target;  // symbolic link to it; nullptr: a FIFO
    const char* what;    // as the located line calls it
  } cases[] = {
      {"FIFO", nullptr, "a FIFO"},
      {"link to /dev/zero", "/dev/zero", "a device"},
      {"link to /dev/full", "/dev/full", "a device"},
      {"link to /dev/null", "/dev/null", "a device"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const auto path = dir / "ryn.in";
    if (c.target == nullptr) {
      ASSERT_EQ(mkfifo(path.c_str(), 0644), 0);
    } else {
      std::filesystem::create_symlink(c.target, path);
    }
    const RunResult r = run_mpar(dir.path(), {.time_limit_seconds = 10});
    EXPECT_EQ(r.signal, 0) << "did not end by itself";
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_EQ(r.err,
              std::string(read_error_line) + "ryn.in: is " + c.what + ", not a regular file\n");
    if (c.target == nullptr) {
      EXPECT_TRUE(std::filesystem::is_fifo(path));
    } else {
      EXPECT_EQ(std::filesystem::read_symlink(path), c.target);
    }
  }
}

#endif

// --- A read-only file system -------------------------------------------------

#if !defined(_WIN32)  // a mount namespace

// Runs the program on `bytes` in a directory that is a read-only file system
// of its own, in a mount namespace of its own that ends with the child.
// Returns the run's status and standard error, or nothing when this system
// lets no test mount anything.
std::optional<RunResult> run_on_read_only_mount(const std::string& bytes, std::string& after) {
  TempDir outside;
  TempDir mount_point;
  const auto report = outside / "report";
  const pid_t pid = fork();
  if (pid == 0) {
    if (unshare(CLONE_NEWNS) != 0 ||
        mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount("tmpfs", mount_point.path().c_str(), "tmpfs", 0, "size=1m") != 0)
      _exit(77);
    write_file(mount_point / "ryn.in", bytes);
    if (mount(nullptr, mount_point.path().c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) != 0)
      _exit(77);
    const RunResult r = run_mpar(mount_point.path());
    write_file(report, std::to_string(r.exit_status) + "\n" + r.err);
    write_file(outside / "after", read_file(mount_point / "ryn.in"));
    _exit(0);
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  const std::string text = read_file(report);
  RunResult r;
  r.exit_status = std::stoi(text.substr(0, text.find('\n')));
  r.err = text.substr(text.find('\n') + 1);
  after = read_file(outside / "after");
  return r;
}

TEST(integrity, read_only_file_system_names_the_open) {
  // A canonical file too: the read-only open decides before the comparison
  // that would leave it alone.
  for (const std::string& before : {short_lf_file(), example_file()}) {
    std::string after;
    const std::optional<RunResult> r = run_on_read_only_mount(before, after);
    if (!r) GTEST_SKIP() << "no mount namespace for tests here";
    EXPECT_EQ(r->exit_status, 12);
    EXPECT_EQ(
        r->err,
        "Read-only file system (open, errno=30, unit=12).\nryn.in: Read-only file system (open)\n");
    EXPECT_EQ(after, before);
  }
}

#endif

// --- Runs at the same time ---------------------------------------------------

TEST(integrity, sixteen_runs_at_once_all_succeed) {
  // 2 MiB of comments before the last records: a reader is long at work
  // while another run may be rewriting the file.
  const std::string before = file_with_comments(2 * 1024 * 1024 / 51);
  constexpr int runs = 16;
  constexpr int rounds = 10;
  for (int round = 0; round < rounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    TempDir dir;
    write_file(dir / "ryn.in", before);
    std::vector<RunResult> results(runs);
    std::vector<std::thread> threads;
    for (int i = 0; i < runs; ++i)
      threads.emplace_back(
          [&, i] { results[i] = run_mpar(dir.path(), {.time_limit_seconds = 60}); });
    for (std::thread& t : threads) t.join();
    for (int i = 0; i < runs; ++i) {
      SCOPED_TRACE("run " + std::to_string(i));
      EXPECT_EQ(results[i].exit_status, 0) << results[i].err;
      EXPECT_EQ(results[i].err, "");
    }
    EXPECT_EQ(read_file(dir / "ryn.in"), example_file());
  }
}

TEST(integrity, edits_at_the_same_time_lose_no_change) {
  // Eight runs set eight parameters at once, and two plain runs rewrite the
  // file meanwhile; every change must be in the file afterwards. A run that
  // read the file before another's rewrite and wrote after it would undo it.
  const std::string before = file_with_comments(2 * 1024 * 1024 / 51);
  const std::vector<std::string>& names = counter_names();
  constexpr int rounds = 8;
  for (int round = 0; round < rounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    std::vector<std::string> settings;
    for (std::size_t i = 0; i < names.size(); ++i)
      settings.push_back(names[i] + "=" + std::to_string(1000 + 10 * round + static_cast<int>(i)));
    TempDir expected_dir;
    write_file(expected_dir / "ryn.in", before);
    std::vector<std::string> all;
    for (const std::string& s : settings) all.insert(all.end(), {"--set", s});
    ASSERT_EQ(run_mpar(expected_dir.path(), {.args = all}).exit_status, 0);

    TempDir dir;
    write_file(dir / "ryn.in", before);
    std::vector<RunResult> results(settings.size() + 2);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < results.size(); ++i) {
      threads.emplace_back([&, i] {
        RunOptions o{.time_limit_seconds = 60};
        if (i < settings.size()) o.args = {"--set", settings[i]};
        results[i] = run_mpar(dir.path(), o);
      });
    }
    for (std::thread& t : threads) t.join();
    for (std::size_t i = 0; i < results.size(); ++i) {
      SCOPED_TRACE("run " + std::to_string(i));
      EXPECT_EQ(results[i].exit_status, 0) << results[i].err;
    }
    EXPECT_EQ(read_file(dir / "ryn.in"), read_file(expected_dir / "ryn.in")) << "a change was lost";
  }
}

// --- The canonical file is left as it is --------------------------------------

TEST(integrity, canonical_file_keeps_its_bytes_and_its_time) {
  TempDir dir;
  const auto path = dir / "ryn.in";
  write_file(path, example_file());
  // Long ago: any write would move it to now.
  const auto old_time =
      std::filesystem::file_time_type::clock::now() - std::chrono::hours(24 * 400);
  std::filesystem::last_write_time(path, old_time);
  const auto before = std::filesystem::last_write_time(path);
  const RunResult r = run_mpar(dir.path());
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(read_file(path), example_file());
  EXPECT_EQ(std::filesystem::last_write_time(path), before) << "the file was written";
}

}  // namespace
}  // namespace mpar::testing
