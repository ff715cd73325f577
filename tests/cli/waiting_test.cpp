// The real program while another program holds the file's lock: what that
// program (or an editor, or git) does to the file meanwhile, Ctrl-C, a lock
// on the directory, a wait that takes long; and a missing file that a
// symbolic link stands for, or that two runs create at once. Whatever
// happens, no change that a run reports as done is lost.
#if !defined(_WIN32)
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/run_program.hpp"
#include "textio/system_calls.hpp"

namespace mpar::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

constexpr const char* read_error_line = "error when reading the parameter file\n";

// The example with a value of its own for the ASk threshold.
std::string example_with_ask_threshold(const std::string& value) {
  return example_with_record(24, "Threshold for the ASk function =               " + value);
}

// A lock that the test holds on `path` as another program would, through a
// descriptor of its own (the system's own calls), until it is released or
// goes.
class HeldLock {
 public:
  explicit HeldLock(const fs::path& path, int operation = LOCK_EX)
      : fd_(os().open(path.string().c_str(), O_RDONLY | O_CLOEXEC, 0)) {
    if (fd_ < 0 || os().flock(fd_, operation) != 0) ADD_FAILURE() << "cannot lock " << path;
  }
  ~HeldLock() { release(); }
  HeldLock(const HeldLock&) = delete;
  HeldLock& operator=(const HeldLock&) = delete;
  void release() {
    if (fd_ >= 0) (void)os().close(fd_);
    fd_ = -1;
  }
  // The file's bytes, read through the lock's own descriptor: Windows lets
  // no other descriptor read what a lock of its holds.
  [[nodiscard]] std::string bytes() const {
    std::string all;
    char block[65536];
    for (ssize_t n; (n = os().pread(fd_, block, sizeof block,
                                    static_cast<textio::FileOffset>(all.size()))) > 0;)
      all.append(block, static_cast<std::size_t>(n));
    return all;
  }

 private:
  static const textio::SystemCalls& os() { return textio::real_system_calls(); }
  int fd_;
};

#if !defined(_WIN32)
// The process that waits for a lock on the file of inode `inode`, as the
// kernel lists it in /proc/locks ("1: -> FLOCK  ADVISORY  WRITE 4242
// 00:2d:1234 0 EOF"), once one does; nothing after 20 s.
std::optional<pid_t> waiter_of(ino_t inode) {
  const std::string device_and_inode_end = ":" + std::to_string(inode);
  for (int tries = 0; tries < 2000; ++tries) {
    std::ifstream locks("/proc/locks");
    for (std::string line; std::getline(locks, line);) {
      std::istringstream fields(line);
      std::string number, arrow, kind, advisory, mode, id;
      long pid = 0;
      if (!(fields >> number >> arrow >> kind >> advisory >> mode >> pid >> id)) continue;
      if (arrow == "->" && id.ends_with(device_and_inode_end)) return static_cast<pid_t>(pid);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return std::nullopt;
}

std::optional<pid_t> waiter_of(const fs::path& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return std::nullopt;
  return waiter_of(st.st_ino);
}
#endif

// A run of the program in a thread of its own, so that the test can act on
// the file while the run waits.
class Background {
 public:
  Background(const fs::path& dir, RunOptions options)
      : thread_([this, dir, options] {
          result_ = run_mpar(dir, options);
          finished_ = true;
        }) {}
  ~Background() {
    if (thread_.joinable()) thread_.join();
  }
  Background(const Background&) = delete;
  Background& operator=(const Background&) = delete;
  const RunResult& result() {
    if (thread_.joinable()) thread_.join();
    return result_;
  }
  [[nodiscard]] bool running() const { return !finished_; }

 private:
  RunResult result_;
  std::atomic<bool> finished_{false};
  std::thread thread_;
};

// Whether `run` waits for the lock of `path`. Linux lists the waiters of a
// lock; Windows does not, so there a run that has not ended a second after
// it started, while the lock is held, is taken to wait (a run starts in a
// twentieth of that under Wine).
bool waits(const Background& run, const fs::path& path) {
#if defined(_WIN32)
  (void)path;
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  return run.running();
#else
  (void)run;
  return waiter_of(path).has_value();
#endif
}

// --- Another program replaces or removes the file while a run waits ---------

// What another program does to the file: `mv` of a copy onto its name (an
// editor's save), what `git checkout` does to a changed file (removes it and
// creates it anew), or `rm`. On Windows a file that a program holds open
// cannot be removed and created anew meanwhile, as a checkout does.
enum class Meanwhile { moved_onto, checked_out, removed };

// `held` is the test's lock on the file. False when the system refused it.
bool act(Meanwhile what, const fs::path& path, const HeldLock& held) {
  const std::string bytes = held.bytes();
  switch (what) {
    case Meanwhile::moved_onto:
      write_file(path.parent_path() / "copy", bytes);
      return replace_file(path, path.parent_path() / "copy");
    case Meanwhile::checked_out:
      fs::remove(path);
      write_file(path, bytes);
      return true;
    case Meanwhile::removed:
      return fs::remove(path);
  }
  return false;
}

TEST(waiting, a_file_replaced_or_removed_during_the_wait_loses_no_change) {
  const struct {
    const char* name;
    std::vector<std::string> args;
    std::string before;
    std::string after;         // what the file holds after a replacement
    std::string removed_line;  // the located line after a removal
  } modes[] = {
      {"--set",
       {"--set", "ask_threshold=333", "ryn.in"},
       example_file(),
       example_with_ask_threshold("333.00"),
       "ryn.in: " + missing_file_reason()},
      {"plain run",
       {},
       short_lf_file(),
       example_file(),
       "ryn.in: No such file or directory (left behind empty)"},
      {"--values",
       {"--values", "v.json", "ryn.in"},
       example_file(),
       example_with_ask_threshold("333.00"),
       "ryn.in: " + missing_file_reason()},
  };
  const struct {
    const char* name;
    Meanwhile what;
  } ways[] = {
    {"mv", Meanwhile::moved_onto},
#if !defined(_WIN32)
    {"git checkout", Meanwhile::checked_out},
#endif
    {"rm", Meanwhile::removed},
  };
  for (const auto& m : modes) {
    for (const auto& w : ways) {
      SCOPED_TRACE(std::string(m.name) + ", " + w.name);
      TempDir dir;
      const fs::path path = dir / "ryn.in";
      write_file(path, m.before);
      write_file(dir / "v.json", "{\"ask_threshold\": 333}\n");
      // Wine tells no program that a file it holds open has been removed
      // (Windows does): a run there would write into the removed file.
      if (w.what == Meanwhile::removed && under_wine()) continue;
      HeldLock held(path);
      Background run(dir.path(), {.args = m.args, .time_limit_seconds = 20});
      ASSERT_TRUE(waits(run, path)) << "the run never waited for the lock";
      ASSERT_TRUE(act(w.what, path, held));
      held.release();
      const RunResult& r = run.result();
      if (w.what == Meanwhile::removed) {
        EXPECT_EQ(r.exit_status, 1);
        EXPECT_EQ(r.err, std::string(read_error_line) + m.removed_line + "\n");
        continue;
      }
      EXPECT_EQ(r.exit_status, 0) << r.err;
      EXPECT_EQ(r.err, "");
      EXPECT_EQ(read_file(path), m.after) << "the change went into the file replaced";
    }
  }
}

TEST(waiting, edits_lose_no_change_while_another_program_keeps_replacing_the_file) {
  // Eight runs set eight parameters at once while another program replaces
  // the file every few milliseconds, as a tool that saves by a rename does,
  // holding the lock while it copies (without it, its copy could undo a
  // change by itself). Every change reported as done must be in the file.
  // ReplaceFile of Windows leaves the name missing for a moment, where a
  // rename is atomic: there the runs name the file, so that none creates
  // it in that moment, and one that finds it missing says so.
  const std::vector<std::string>& names = counter_names();
  constexpr int rounds = 6;
  for (int round = 0; round < rounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    TempDir dir;
    const fs::path path = dir / "ryn.in";
    write_file(path, example_file());
    std::atomic<bool> done{false};
    int replaced = 0;
    std::thread replacer([&] {
      while (!done) {
        {
          // A save that the system refuses now is tried again, as an
          // editor's is.
          const HeldLock held(path);
          if (act(Meanwhile::moved_onto, path, held)) ++replaced;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
    });
    std::vector<RunResult> results(names.size());
    std::vector<std::thread> runs;
    for (std::size_t i = 0; i < names.size(); ++i) {
      runs.emplace_back([&, i] {
        const std::string setting = names[i] + "=" + std::to_string(1000 + 10 * round + i);
        std::vector<std::string> args = {"--set", setting};
        if (on_windows) args.emplace_back("ryn.in");
        results[i] = run_mpar(dir.path(), {.args = args, .time_limit_seconds = 60});
      });
    }
    for (std::thread& t : runs) t.join();
    done = true;
    replacer.join();
    EXPECT_GT(replaced, 0);
    const RunResult shown = run_mpar(dir.path(), {.args = {"--json"}});
    for (std::size_t i = 0; i < names.size(); ++i) {
      SCOPED_TRACE(names[i]);
      if (results[i].exit_status != 0) {
        // A run may give up on a file replaced each time its lock comes,
        // and says so; it must not claim a change it did not make.
        EXPECT_EQ(results[i].exit_status, 1) << results[i].err;
        if (on_windows && results[i].err.find(missing_file_reason()) != std::string::npos) continue;
        EXPECT_THAT(results[i].err, HasSubstr("replaced by another file each time"));
        continue;
      }
      EXPECT_EQ(json_value(shown.out, names[i]), std::to_string(1000 + 10 * round + i))
          << "a change reported as done was lost";
    }
  }
}

#if !defined(_WIN32)  // signals, a pseudo-terminal and flock(1)
// --- Ctrl-C and long waits ------------------------------------------------------

TEST(waiting, ctrl_c_ends_a_waiting_run_at_once_and_leaves_the_file) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--set", "ask_threshold=333"}, std::vector<std::string>{}}) {
    SCOPED_TRACE(args.empty() ? "plain run" : "--set");
    TempDir dir;
    const fs::path path = dir / "ryn.in";
    write_file(path, short_lf_file());
    HeldLock held(path);
    Background run(dir.path(), {.args = args, .time_limit_seconds = 20});
    const std::optional<pid_t> waiter = waiter_of(path);
    ASSERT_TRUE(waiter) << "the run never waited for the lock";
    ASSERT_EQ(kill(*waiter, SIGINT), 0);
    // Still under the test's lock: the run ends by the signal or not at all.
    const RunResult& r = run.result();
    EXPECT_EQ(r.signal, SIGINT);
    EXPECT_EQ(r.err, "");
    held.release();
    EXPECT_EQ(read_file(path), short_lf_file());
  }
}

TEST(waiting, a_long_wait_says_so_on_a_terminal_only) {
  TempDir dir;
  const fs::path path = dir / "ryn.in";
  for (const StderrMode stderr_mode : {StderrMode::terminal, StderrMode::pipe}) {
    const bool terminal = stderr_mode == StderrMode::terminal;
    SCOPED_TRACE(terminal ? "standard error on a terminal" : "standard error on a pipe");
    write_file(path, example_file());
    HeldLock held(path);
    Background run(dir.path(), {.args = {"--set", "ask_threshold=333"},
                                .stderr_mode = stderr_mode,
                                .time_limit_seconds = 20});
    ASSERT_TRUE(waiter_of(path));
    // The line comes after about a second of waiting.
    std::this_thread::sleep_for(std::chrono::milliseconds(2000));
    held.release();
    const RunResult& r = run.result();
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.console, terminal ? "mpar: waiting for ryn.in, which another program has locked "
                                    "(Ctrl-C leaves it as it is)\r\n"
                                  : "");
    EXPECT_EQ(read_file(path), example_with_ask_threshold("333.00"));
  }
}

// --- A lock on the directory ------------------------------------------------------

TEST(waiting, a_lock_on_a_directory_named_as_path_holds_no_run_up) {
  // `flock DIR command`, a common job wrapper, holds the directory's lock;
  // only ryn.in in it is the run's.
  TempDir dir;
  const fs::path catchment = dir / "catchment";
  fs::create_directory(catchment);
  const struct {
    const char* name;
    std::vector<std::string> args;
  } modes[] = {
      {"--check", {"--check", "catchment"}},
      {"--json", {"--json", "catchment"}},
      {"--template", {"--template", "catchment"}},
      {"--pest-par", {"--pest-par", "catchment"}},
      {"plain run", {"catchment"}},
  };
  for (const auto& m : modes) {
    SCOPED_TRACE(m.name);
    write_file(catchment / "ryn.in", example_file());
    HeldLock held(catchment);
    const RunResult r = run_mpar(dir.path(), {.args = m.args, .time_limit_seconds = 10});
    EXPECT_EQ(r.signal, 0) << "the run waited for the directory's lock";
    EXPECT_EQ(r.exit_status, 0) << r.err;
  }
}

#endif

// --- A missing file ------------------------------------------------------------

#if !defined(_WIN32)  // std::filesystem makes no symbolic link on Windows
TEST(waiting, a_missing_file_is_never_created_through_a_symbolic_link) {
  TempDir elsewhere;
  const struct {
    const char* name;
    std::string target;
  } links[] = {
      {"relative target", "created-here"},
      {"absolute target", (elsewhere / "created-elsewhere").string()},
  };
  for (const auto& l : links) {
    SCOPED_TRACE(l.name);
    TempDir dir;
    fs::create_symlink(l.target, dir / "ryn.in");
    const RunResult r = run_mpar(dir.path());
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_EQ(r.err,
              std::string(read_error_line) + "ryn.in: a symbolic link to a missing file (open)\n");
    EXPECT_FALSE(fs::exists(dir / "created-here"));
    EXPECT_TRUE(fs::is_empty(elsewhere.path()));
    EXPECT_EQ(fs::read_symlink(dir / "ryn.in"), l.target);
  }
}

TEST(waiting, a_file_behind_a_symbolic_link_is_read_and_rewritten_through_it) {
  TempDir dir;
  write_file(dir / "real.in", short_lf_file());
  fs::create_symlink("real.in", dir / "ryn.in");
  const RunResult r = run_mpar(dir.path());
  EXPECT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(read_file(dir / "real.in"), example_file());
  EXPECT_TRUE(fs::is_symlink(dir / "ryn.in"));
}
#endif

TEST(waiting, runs_that_create_a_missing_file_at_once_leave_one_empty_file) {
  // Each run finds the file missing and creates it, or finds the one that
  // another has just created: either way the reader meets an empty file.
  constexpr int rounds = 20;
  constexpr int runs = 4;
  for (int round = 0; round < rounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    TempDir dir;
    std::vector<RunResult> results(runs);
    std::vector<std::thread> threads;
    for (int i = 0; i < runs; ++i)
      threads.emplace_back([&, i] { results[i] = run_mpar(dir.path()); });
    for (std::thread& t : threads) t.join();
    for (const RunResult& r : results) {
      EXPECT_EQ(r.exit_status, 1);
      EXPECT_THAT(r.err, ::testing::AnyOf(HasSubstr("ryn.in: No such file or directory (left "
                                                    "behind empty)"),
                                          HasSubstr("ryn.in:1: end of file: the file is empty")))
          << r.err;
    }
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
    EXPECT_EQ(fs::file_size(dir / "ryn.in"), 0U);
  }
}

}  // namespace
}  // namespace mpar::testing
