// The program's own command line, in process, with one system call made to
// fail at a time. A first run of each mode and scenario counts the calls;
// then every call of that run is made to fail in turn, with each kind of
// fault that the call can meet, and killed at. No run may end outside the
// program's documented endings, damage the file, leave a descriptor open or
// wait for its own lock.
//
// On Windows the calls fail as the Win32 calls behind them do (with their
// codes, named in the failure lines); Windows has no EINTR, and a kill
// needs a forked child, so those faults are made on POSIX alone.
#if defined(_WIN32)
#define NOMINMAX
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <optional>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "cli/cli.hpp"
#include "mpar/mpar.hpp"
#include "support/run_program.hpp"
#include "textio/record_file.hpp"
#include "textio/system_calls.hpp"

namespace mpar::testing {
namespace {

namespace seam = textio;

// `filling_up`: half of the bytes go, then the next write finds the disk
// full, as when another process takes the last free space meanwhile.
// `leaking_close`: close reports a failure and keeps the descriptor, which
// Linux never does, but a run must not depend on that.
enum class Fault {
  none,
  io_error,
  no_space,
  interrupted,
  short_transfer,
  filling_up,
  leaking_close,
  kill
};

constexpr const char* fault_names[] = {
    "none", "EIO", "ENOSPC", "EINTR", "short", "short, then ENOSPC", "close keeps the descriptor",
    "kill"};

const char* name_of(Fault f) {
  return fault_names[static_cast<int>(f)];
}

// What a call can meet in real life; only those faults are made. Every call
// can be killed (on POSIX).
struct CallTraits {
  bool interruptible;
  bool fills_disk;
  bool moves_bytes;
  bool closes = false;
};

// The fault to make, the calls counted so far, and what the run printed.
struct Injector {
  bool armed = false;
  long fail_at = 0;
  Fault fault = Fault::none;
  std::vector<const char*> calls;
  const char* injected = nullptr;  // the call that was made to fail
  bool disk_full = false;          // set by filling_up: the next write fails
  std::vector<int> leaked;         // descriptors a leaking close kept open
  std::string out;
  std::string err;
};

Injector injector;

// A file that another program puts in the place of the run's, by a rename
// of a copy, right before the run's first lock of it: the run then holds a
// file that the name no longer stands for, and must open the name again.
std::optional<std::filesystem::path> replace_at_first_lock;

void replace_if_asked() {
  if (!replace_at_first_lock) return;
  const std::filesystem::path path = *std::exchange(replace_at_first_lock, std::nullopt);
  std::filesystem::copy_file(path, path.string() + ".copy");
  ASSERT_TRUE(replace_file(path, path.string() + ".copy"));
}

#if defined(_WIN32)
constexpr bool interrupts = false;  // no Win32 call is interrupted by a signal
#else
constexpr bool interrupts = true;
#endif

// Counts one call and decides its fault.
Fault decide(const char* call, CallTraits traits) {
  if (!injector.armed) return Fault::none;
  injector.calls.push_back(call);
  if (static_cast<long>(injector.calls.size()) != injector.fail_at) return Fault::none;
  const Fault f = injector.fault;
  if ((f == Fault::interrupted && !(traits.interruptible && interrupts)) ||
      (f == Fault::no_space && !traits.fills_disk) ||
      (f == Fault::short_transfer && !traits.moves_bytes) ||
      (f == Fault::filling_up && !(traits.moves_bytes && traits.fills_disk)) ||
      (f == Fault::leaking_close && !traits.closes))
    return Fault::none;
#if !defined(_WIN32)
  if (f == Fault::kill) raise(SIGKILL);
#endif
  injector.injected = call;
  return f;
}

#if defined(_WIN32)
// The Win32 call that each entry of the table fails in, as its failure line
// names it.
const char* win32_call(const char* call) {
  constexpr std::pair<std::string_view, const char*> names[] = {
      {"open", "CreateFile"},   {"close", "CloseHandle"}, {"fstat", "GetFileInformationByHandle"},
      {"stat", "CreateFile"},   {"flock", "LockFileEx"},  {"fcntl", "DuplicateHandle"},
      {"pread", "ReadFile"},    {"pwrite", "WriteFile"},  {"ftruncate", "SetEndOfFile"},
      {"unlink", "DeleteFile"},
  };
  for (const auto& [entry, name] : names) {
    if (entry == call) return name;
  }
  return call;
}

// The Win32 code of a fault: a failing disk (a CRC error), a full disk.
unsigned long code_of(Fault f) {
  return f == Fault::no_space || f == Fault::filling_up ? ERROR_DISK_FULL : ERROR_CRC;
}

// The call fails as its Win32 call does.
int fail_with(Fault f) {
  return seam::fail_as_windows(win32_call(injector.injected), code_of(f));
}

// What the failure line gives as the number of an injected fault, and as
// the name of the call.
int number_of(Fault f) {
  return static_cast<int>(code_of(f));
}

const char* named_in_lines(const char* call) {
  return win32_call(call);
}
#else

int error_of(Fault f) {
  switch (f) {
    case Fault::io_error:
    case Fault::leaking_close:
      return EIO;
    case Fault::no_space:
    case Fault::filling_up:
      return ENOSPC;
    case Fault::interrupted:
      return EINTR;
    default:
      return 0;
  }
}

int fail_with(Fault f) {
  errno = error_of(f);
  return -1;
}

int number_of(Fault f) {
  return error_of(f);
}

const char* named_in_lines(const char* call) {
  return call;
}
#endif

// A call that returns -1 and sets errno, or does what the real one does.
template <typename Real>
int simple(const char* call, CallTraits traits, Real&& real) {
  const Fault f = decide(call, traits);
  if (f == Fault::none) return real();
  return fail_with(f);
}

// Reads and writes: an error, or half of the transfer.
template <typename Real>
ssize_t transfer(const char* call, bool fills_disk, std::size_t count, Real&& real) {
  if (fills_disk && injector.disk_full) {
    injector.disk_full = false;
    return fail_with(Fault::no_space);
  }
  const Fault f = decide(call, {true, fills_disk, count >= 2});
  if (f == Fault::none) return real(count);
  if (f == Fault::short_transfer) return real(count / 2);
  if (f == Fault::filling_up) {
    injector.disk_full = true;
    return real(count / 2);
  }
  return fail_with(f);
}

const seam::SystemCalls& real() {
  return seam::real_system_calls();
}

// A file system that makes no file without a name (O_TMPFILE).
bool names_every_file = false;

constexpr seam::SystemCalls faulty_calls = {
    .open =
        [](const char* path, int flags, mode_t mode) {
          // No console here: a message that standard error cannot take
          // reaches nobody.
          if (std::strcmp(path, seam::console_name) == 0) {
            errno = ENXIO;
            return -1;
          }
          if (names_every_file && (flags & O_TMPFILE) == O_TMPFILE) {
            errno = EOPNOTSUPP;
            return -1;
          }
          return simple("open", {true, (flags & O_CREAT) != 0, false},
                        [&] { return real().open(path, flags, mode); });
        },
    // Linux lets the descriptor go even when close reports an error.
    .close =
        [](int fd) {
          const Fault f = decide("close", {true, true, false, true});
          if (f == Fault::leaking_close) {
            injector.leaked.push_back(fd);
            return fail_with(Fault::io_error);
          }
          const int result = real().close(fd);
          if (f == Fault::none) return result;
          return fail_with(f);
        },
    .fstat =
        [](int fd, seam::FileStatus* st) {
          return simple("fstat", {false, false, false}, [&] { return real().fstat(fd, st); });
        },
    .stat =
        [](const char* path, seam::FileStatus* st) {
          return simple("stat", {false, false, false}, [&] { return real().stat(path, st); });
        },
    .flock =
        [](int fd, int operation) {
          if (operation != LOCK_UN) replace_if_asked();
          return simple("flock", {true, false, false}, [&] { return real().flock(fd, operation); });
        },
    .duplicate =
        [](int fd, int lowest) {
          return simple("fcntl", {true, false, false},
                        [&] { return real().duplicate(fd, lowest); });
        },
    .read = [](int fd, void* buffer, std::size_t count) { return real().read(fd, buffer, count); },
    // What the run prints is kept, not printed.
    .write = [](int fd, const void* buffer, std::size_t count) -> ssize_t {
      if (fd == 1 || fd == 2) {
        (fd == 1 ? injector.out : injector.err).append(static_cast<const char*>(buffer), count);
        return static_cast<ssize_t>(count);
      }
      return real().write(fd, buffer, count);
    },
    .pread =
        [](int fd, void* buffer, std::size_t count, seam::FileOffset offset) {
          return transfer("pread", false, count,
                          [&](std::size_t n) { return real().pread(fd, buffer, n, offset); });
        },
    .pwrite =
        [](int fd, const void* buffer, std::size_t count, seam::FileOffset offset) {
          return transfer("pwrite", true, count,
                          [&](std::size_t n) { return real().pwrite(fd, buffer, n, offset); });
        },
    .fallocate =
        [](int fd, int mode, seam::FileOffset offset, seam::FileOffset length) {
          return simple("fallocate", {true, true, false},
                        [&] { return real().fallocate(fd, mode, offset, length); });
        },
    .ftruncate =
        [](int fd, seam::FileOffset length) {
          return simple("ftruncate", {true, false, false},
                        [&] { return real().ftruncate(fd, length); });
        },
    .file_size_limit =
        [](struct rlimit* limit) {
          return simple("getrlimit", {false, false, false},
                        [&] { return real().file_size_limit(limit); });
        },
    .unlink =
        [](const char* path) {
          return simple("unlink", {true, false, false}, [&] { return real().unlink(path); });
        },
    // Asked only while a run waits for a lock, which no run here does.
    .isatty = [](int fd) { return real().isatty(fd); },
};

// Puts the faulty table in place for the life of the object.
struct FaultyCalls {
  FaultyCalls() { seam::system_calls = faulty_calls; }
  ~FaultyCalls() { seam::system_calls = real(); }
  FaultyCalls(const FaultyCalls&) = delete;
  FaultyCalls& operator=(const FaultyCalls&) = delete;
};

// How a run ended: its status and what it printed.
struct Ending {
  int status = 0;
  std::string out;
  std::string err;
};

// A mode of the command line. `names_the_file`: the file is given as PATH
// (twice when `twice`), else the run takes "ryn.in" in its directory.
struct Mode {
  const char* name;
  std::vector<std::string> options;
  bool writes;
};

const std::vector<Mode>& modes() {
  static const std::vector<Mode> all = {
      {"plain", {}, true},
      {"--set", {"--set", "threshold_area=60000"}, true},
      {"--check", {"--check"}, false},
      {"--diff", {"--diff"}, false},
      {"--json", {"--json"}, false},
  };
  return all;
}

// Runs the command line in `dir`, with `options` and then `paths`.
Ending run_in(const std::filesystem::path& dir, const std::vector<std::string>& options,
              const std::vector<std::string>& paths) {
  std::vector<std::string> args = {"mpar"};
  args.insert(args.end(), options.begin(), options.end());
  args.insert(args.end(), paths.begin(), paths.end());
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const std::filesystem::path before = std::filesystem::current_path();
  std::filesystem::current_path(dir);
  injector.out.clear();
  injector.err.clear();
  Ending e;
  e.status = cli::run(static_cast<int>(args.size()), argv.data());
  e.out = injector.out;
  e.err = injector.err;
  std::filesystem::current_path(before);
  return e;
}

std::size_t open_descriptors() {
#if defined(_WIN32)
  DWORD handles = 0;
  GetProcessHandleCount(GetCurrentProcess(), &handles);
  return handles;
#else
  std::size_t n = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    (void)entry;
    ++n;
  }
  return n;
#endif
}

struct Scenario {
  const char* name;
  std::optional<std::string> before;  // nothing: there is no file at all
  bool read_only = false;             // no write permission bit for anyone
  bool replaced = false;              // by a copy, while the run waits for its lock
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
      {"long file with an old tail", long_file()},
      {"short file that grows", short_file()},
      {"canonical file", example_file()},
      {"read-only file", long_file(), true},
      {"missing file", std::nullopt},
      {"file replaced while its lock was waited for", long_file(), false, true},
  };
}

// What a complete run of a writing mode leaves.
std::string rewritten(const Mode& m) {
  if (m.options.empty()) return example_file();
  ParameterSet set;
  const std::filesystem::path example = MPAR_EXAMPLE_FILE;
  EXPECT_EQ(mpar::read_file(example, set).status, 0);
  set.threshold_area = 60000.0F;
  std::string text;
  EXPECT_EQ(canonical_text(set, text).status, 0);
  return text;
}

struct Prepared {
  TempDir dir;
  std::filesystem::path path;
  explicit Prepared(const Scenario& s) : path(dir / "ryn.in") {
    if (s.before) write_file(path, *s.before);
    replace_at_first_lock.reset();
    if (s.replaced) replace_at_first_lock = path;
    if (s.read_only) {
      using std::filesystem::perms;
      std::filesystem::permissions(path,
                                   perms::owner_read | perms::group_read | perms::others_read);
    }
  }
  [[nodiscard]] std::optional<std::string> after() const {
    if (!std::filesystem::exists(path)) return std::nullopt;
    return read_file(path);
  }
};

// The file is as it was: the same bytes, or (no file before) none or an
// empty one.
bool unchanged(const Scenario& s, const std::optional<std::string>& after) {
  return s.before ? after == s.before : !after || after->empty();
}

// The file reads to the values of the complete new content.
bool reads_to(const std::string& text, const std::filesystem::path& path) {
  ParameterSet set;
  if (mpar::read_file(path, set).status != 0) return false;
  std::string again;
  return canonical_text(set, again).status == 0 && again == text;
}

std::string sizes(const std::optional<std::string>& got, const std::optional<std::string>& want) {
  auto size = [](const std::optional<std::string>& f) {
    return f ? std::to_string(f->size()) + " bytes" : "no file";
  };
  return "left " + size(got) + ", expected " + size(want);
}

// One failure line that names a call and its error number, or a refusal
// without a call ("Permission denied (unit=12).").
const std::regex failure_line_pattern(
    R"(([A-Z][^\n]*) \((?:([A-Za-z_0-9]+), errno=([0-9]+), )?unit=12\)\.\n(.*\n)?)");

constexpr std::string_view reader_line = "error when reading the parameter file\n";

// Exactly one of: status 0 and the complete new file; status 1, the reader's
// line and the old bytes; status 12, one failure line and the old bytes or
// a file that reads to the same values; for a mode that only reads, status 3
// for a file that is not canonical, and never a change to the file.
void expect_documented_ending(const Mode& m, const std::string& wanted, const Scenario& s,
                              const Prepared& p, const Ending& e) {
  SCOPED_TRACE("status " + std::to_string(e.status) + ", stderr \"" + e.err + "\"");
  const std::optional<std::string> after = p.after();
  if (!m.writes) {
    EXPECT_TRUE(unchanged(s, after)) << "a mode that only reads changed the file";
  }
  // Every failure has its located line, and it names the file.
  if (e.status == 1 || e.status == 3 || e.status == 12) {
    const std::size_t first_end = e.err.find('\n');
    ASSERT_NE(first_end, std::string::npos) << "no line at all";
    EXPECT_TRUE(e.err.compare(e.status == 3 ? 0 : first_end + 1, 7, "ryn.in:") == 0)
        << "no located line naming the file";
  }
  // A failed read is the reader's ending; a failed write, a failure line.
  if (const char* call = injector.injected) {
    const std::string_view c = call;
    if (c == "pread" || c == "fstat" || c == "stat" || c == "fcntl") {
      EXPECT_EQ(e.status, 1) << call;
    }
    if (c == "pwrite" || c == "fallocate" || c == "ftruncate" || c == "getrlimit") {
      EXPECT_EQ(e.status, 12) << call;
    }
  }
  switch (e.status) {
    case 0:
      EXPECT_EQ(e.err, "");
      if (m.writes) {
        EXPECT_TRUE(after == wanted)
            << "status 0, but not the new content: " << sizes(after, wanted);
      }
      break;
    case 1:
      EXPECT_EQ(e.err.substr(0, reader_line.size()), reader_line);
      EXPECT_TRUE(unchanged(s, after)) << "the reader stopped, yet the file changed";
      break;
    case 3:
      EXPECT_FALSE(m.writes);
      EXPECT_NE(e.err.find("would be rewritten"), std::string::npos);
      break;
    case 12: {
      EXPECT_TRUE(m.writes);
      std::smatch m12;
      ASSERT_TRUE(std::regex_match(e.err, m12, failure_line_pattern)) << "not a failure line";
      if (injector.injected != nullptr && m12[2] == named_in_lines(injector.injected)) {
        EXPECT_EQ(m12[3], std::to_string(number_of(injector.fault)))
            << "the failure line gives another error number";
      }
      if (unchanged(s, after)) break;
      EXPECT_TRUE(reads_to(wanted, p.path)) << "the file was damaged: " << sizes(after, s.before);
      break;
    }
    default:
      ADD_FAILURE() << "undocumented ending";
  }
}

// Runs the mode with call `at` made to fail with `fault`.
Ending run_with_fault(const Mode& m, const Prepared& p, Fault fault, long at) {
  injector = {true, at, fault, {}, nullptr, false, {}, {}, {}};
  const FaultyCalls faulty;
  const Ending e = run_in(p.dir.path(), m.options, {});
  injector.armed = false;
  return e;
}

std::size_t counted_calls(const Mode& m, const Scenario& s) {
  const Prepared p(s);
  (void)run_with_fault(m, p, Fault::none, 0);
  return injector.calls.size();
}

constexpr Fault ending_faults[] = {Fault::io_error, Fault::no_space, Fault::filling_up};
constexpr Fault passing_faults[] = {Fault::interrupted, Fault::short_transfer};

TEST(fault_injection, every_failing_call_ends_every_mode_in_a_documented_way) {
  for (const Mode& m : modes()) {
    SCOPED_TRACE(m.name);
    const std::string wanted = rewritten(m);
    for (const Scenario& s : scenarios()) {
      SCOPED_TRACE(s.name);
      const std::size_t calls = counted_calls(m, s);
      ASSERT_GT(calls, 0U);
      int injected = 0;
      for (const Fault fault : ending_faults) {
        SCOPED_TRACE(name_of(fault));
        for (long at = 1; at <= static_cast<long>(calls); ++at) {
          SCOPED_TRACE("call " + std::to_string(at) + " of " + std::to_string(calls));
          const Prepared p(s);
          const std::size_t descriptors = open_descriptors();
          const Ending e = run_with_fault(m, p, fault, at);
          if (injector.injected != nullptr) ++injected;
          SCOPED_TRACE(injector.injected != nullptr ? injector.injected : "nothing injected");
          EXPECT_EQ(open_descriptors(), descriptors) << "a file was left open";
          expect_documented_ending(m, wanted, s, p, e);
        }
      }
      std::cout << m.name << ", " << s.name << ": " << injected << " faults over " << calls
                << " calls\n";
    }
  }
}

TEST(fault_injection, interrupted_and_short_calls_are_retried_or_continued) {
  for (const Mode& m : modes()) {
    SCOPED_TRACE(m.name);
    for (const Scenario& s : scenarios()) {
      SCOPED_TRACE(s.name);
      const Prepared clean_run(s);
      const Ending clean = run_with_fault(m, clean_run, Fault::none, 0);
      const std::size_t calls = injector.calls.size();
      for (const Fault fault : passing_faults) {
        SCOPED_TRACE(name_of(fault));
        for (long at = 1; at <= static_cast<long>(calls); ++at) {
          SCOPED_TRACE("call " + std::to_string(at) + " of " + std::to_string(calls));
          const Prepared p(s);
          const Ending e = run_with_fault(m, p, fault, at);
          if (injector.injected == nullptr) continue;
          SCOPED_TRACE(injector.injected);
          EXPECT_EQ(e.status, clean.status);
          EXPECT_EQ(e.out, clean.out);
          EXPECT_EQ(e.err, clean.err);
          EXPECT_TRUE(p.after() == clean_run.after())
              << "the file differs from the run without the fault";
        }
      }
    }
  }
}

#if !defined(_WIN32)  // a forked child to kill
TEST(fault_injection, a_kill_at_any_call_leaves_a_file_that_reads_the_same) {
  for (const Mode& m : modes()) {
    SCOPED_TRACE(m.name);
    for (const Scenario& s : scenarios()) {
      SCOPED_TRACE(s.name);
      const std::size_t calls = counted_calls(m, s);
      const std::string wanted = rewritten(m);
      for (long at = 1; at <= static_cast<long>(calls); ++at) {
        SCOPED_TRACE("killed at call " + std::to_string(at) + " of " + std::to_string(calls));
        const Prepared p(s);
        std::fflush(nullptr);
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
          (void)run_with_fault(m, p, Fault::kill, at);
          _exit(0);
        }
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the kill did not come";
        const std::optional<std::string> after = p.after();
        if (unchanged(s, after)) continue;
        ASSERT_TRUE(m.writes) << "a mode that only reads changed the file";
        ASSERT_FALSE(s.read_only) << "a file that may not be written was changed";
        EXPECT_TRUE(reads_to(wanted, p.path)) << "the file was damaged: " << sizes(after, s.before);
      }
    }
  }
}
#endif

// A close that fails and keeps its descriptor, at every close of a run that
// names the same file twice: the second transaction must not wait for the
// first one's lock. On POSIX the run is a forked child that an alarm ends;
// on Windows it runs here, and a wait would hold the test up until ctest
// ends it.
TEST(fault_injection, a_failed_close_never_leaves_the_run_waiting_for_its_own_lock) {
  for (const Mode& m : modes()) {
    SCOPED_TRACE(m.name);
    const Scenario s{"short file", short_file()};
    const Prepared counting(s);
    injector = {true, 0, Fault::none, {}, nullptr, false, {}, {}, {}};
    {
      const FaultyCalls faulty;
      (void)run_in(counting.dir.path(), m.options, {"ryn.in", "ryn.in"});
    }
    injector.armed = false;
    const std::vector<const char*> calls = injector.calls;
    for (std::size_t at = 1; at <= calls.size(); ++at) {
      if (std::strcmp(calls[at - 1], "close") != 0) continue;
      SCOPED_TRACE("close at call " + std::to_string(at));
      const Prepared p(s);
#if defined(_WIN32)
      injector = {true, static_cast<long>(at), Fault::leaking_close, {}, nullptr, false, {}, {},
                  {}};
      {
        const FaultyCalls faulty;
        (void)run_in(p.dir.path(), m.options, {"ryn.in", "ryn.in"});
      }
      injector.armed = false;
      for (const int fd : injector.leaked) (void)real().close(fd);
    }
#else
      std::fflush(nullptr);
      const pid_t pid = fork();
      ASSERT_GE(pid, 0);
      if (pid == 0) {
        alarm(20);  // a run that waits for its own lock never ends by itself
        injector = {true, static_cast<long>(at), Fault::leaking_close, {}, nullptr, false, {}, {},
                    {}};
        const FaultyCalls faulty;
        const Ending e = run_in(p.dir.path(), m.options, {"ryn.in", "ryn.in"});
        _exit(e.status);
      }
      int status = 0;
      while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      EXPECT_TRUE(WIFEXITED(status)) << "the run did not end by itself";
    }
#endif
  }
}

// Standard input is the file `path` for the life of the object.
class StandardInput {
 public:
  explicit StandardInput(const std::filesystem::path& path) {
#if defined(_WIN32)
    saved_ = GetStdHandle(STD_INPUT_HANDLE);
    file_ = CreateFileW(path.wstring().c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                        OPEN_EXISTING, 0, nullptr);
    SetStdHandle(STD_INPUT_HANDLE, file_);
#else
    saved_ = dup(0);
    const int in = open(path.c_str(), O_RDONLY);
    dup2(in, 0);
    close(in);
#endif
  }
  ~StandardInput() {
#if defined(_WIN32)
    SetStdHandle(STD_INPUT_HANDLE, saved_);
    CloseHandle(file_);
#else
    dup2(saved_, 0);
    close(saved_);
#endif
  }
  StandardInput(const StandardInput&) = delete;
  StandardInput& operator=(const StandardInput&) = delete;

 private:
#if defined(_WIN32)
  HANDLE saved_ = nullptr;
  HANDLE file_ = nullptr;
#else
  int saved_ = -1;
#endif
};

// The filter's input, far longer than memory keeps (the rest waits in a
// temporary file), and unreadable at its end: with any call of the spill
// failing, either all of it comes back, or what came back (nothing, or a
// part) is said on a line of its own. No temporary file stays behind.
TEST(fault_injection, the_filter_gives_back_its_input_whole_or_says_what_it_could_not) {
  std::vector<std::string> records = split_records(example_file());
  const std::size_t comments = (std::size_t{9} << 20) / 100;
  records.insert(records.begin() + 14, comments, std::string(98, '#'));
  records[22 + comments] = "Threshold area = 5OOOO.00";
  const std::string input = join_records(records);
  const std::string reason = std::string(reader_line) + "<stdin>:" + std::to_string(23 + comments) +
                             ": Threshold area: \"5OOOO.00\" is not a number\n";
  const TempDir files;
  write_file(files / "input", input);
  const std::filesystem::path spill = files / "spill";
  std::filesystem::create_directory(spill);
  set_environment("TMPDIR", spill.string().c_str());
  auto run_filter = [&](Fault fault, long at) {
    const StandardInput input(files / "input");
    const std::size_t descriptors = open_descriptors();
    injector = {true, at, fault, {}, nullptr, false, {}, {}, {}};
    Ending e;
    {
      const FaultyCalls faulty;
      e = run_in(files.path(), {}, {"-"});
    }
    injector.armed = false;
    EXPECT_EQ(open_descriptors(), descriptors) << "a file was left open";
    return e;
  };
  for (const bool named : {false, true}) {
    SCOPED_TRACE(named ? "a temporary file with a name" : "a temporary file without one");
    names_every_file = named;
    const Ending clean = run_filter(Fault::none, 0);
    const std::size_t calls = injector.calls.size();
    EXPECT_EQ(clean.status, 1);
    EXPECT_TRUE(clean.out == input) << "not given back";
    EXPECT_EQ(clean.err, reason);
    int injected = 0;
    for (const Fault fault : ending_faults) {
      SCOPED_TRACE(name_of(fault));
      for (long at = 1; at <= static_cast<long>(calls); ++at) {
        SCOPED_TRACE("call " + std::to_string(at) + " of " + std::to_string(calls));
        const Ending e = run_filter(fault, at);
        if (injector.injected == nullptr) continue;
        ++injected;
        SCOPED_TRACE(injector.injected);
        EXPECT_EQ(e.status, 1);
        ASSERT_EQ(e.err.substr(0, reason.size()), reason);
        const std::string line = e.err.substr(reason.size());
        if (line.empty()) {
          EXPECT_TRUE(e.out == input) << "status 1 without a word, but not given back";
        } else if (e.out.empty()) {
          EXPECT_THAT(line, ::testing::StartsWith("<stdin>: the input could not be given back: "));
        } else {
          EXPECT_TRUE(e.out.size() < input.size() && input.starts_with(e.out))
              << "not a part of the input";
          EXPECT_THAT(line,
                      ::testing::StartsWith("<stdin>: the input was given back only in part: "));
        }
        // A name that could not be removed is the one thing left.
        if (std::strcmp(injector.injected, "unlink") != 0) {
          EXPECT_TRUE(std::filesystem::is_empty(spill)) << "a temporary file was left behind";
        }
        for (const auto& left : std::filesystem::directory_iterator(spill))
          std::filesystem::remove(left.path());
      }
    }
    std::cout << "the filter, " << (named ? "named" : "unnamed") << " temporary file: " << injected
              << " faults over " << calls << " calls\n";
  }
  names_every_file = false;
  set_environment("TMPDIR", nullptr);
}

// The open that fails as the system fails it with `error`: an errno, or on
// Windows a Win32 code.
int refuse_open(int error) {
#if defined(_WIN32)
  return seam::fail_as_windows("CreateFile", static_cast<unsigned long>(error));
#else
  errno = error;
  return -1;
#endif
}

// When the system refuses the read-write open itself, the file is read
// through a read-only one, and the refusal is the cause the user sees when
// the rewrite needs it (on Windows the Win32 call, with the system's
// message for its code); nothing is written.
TEST(read_write_open, its_own_failure_is_reported) {
  const struct {
    const char* name;
    int error;
    const char* line;  // on Windows, the located line names the call with the system's message
  } cases[] = {
#if defined(_WIN32)
    {"write-protected medium", ERROR_WRITE_PROTECT, nullptr},
    {"another user's file", ERROR_ACCESS_DENIED, nullptr},
    {"a program that lets nobody write it", ERROR_SHARING_VIOLATION, nullptr},
#else
    {"read-only file system", EROFS,
     "Read-only file system (open, errno=30, unit=12).\nryn.in: Read-only file system (open)\n"},
    {"immutable file", EPERM,
     "Operation not permitted (open, errno=1, unit=12).\nryn.in: Operation not permitted "
     "(open)\n"},
    {"owned by another user", EACCES,
     "Permission denied (open, errno=13, unit=12).\nryn.in: Permission denied (open)\n"},
#endif
  };
  static int refused_error = 0;
  seam::SystemCalls calls = faulty_calls;
  calls.open = [](const char* path, int flags, mode_t mode) {
    if ((flags & O_ACCMODE) == O_RDWR) return refuse_open(refused_error);
    return real().open(path, flags, mode);
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Prepared p(Scenario{"short file", short_file()});
    refused_error = c.error;
    injector = {};
    seam::system_calls = calls;
    const Ending plain = run_in(p.dir.path(), {}, {});
    const Ending check = run_in(p.dir.path(), {"--check"}, {});
    seam::system_calls = real();
    EXPECT_EQ(plain.status, 12);
#if defined(_WIN32)
    const std::string located =
        "ryn.in: " + seam::windows_error_text(static_cast<unsigned long>(c.error)) +
        " (CreateFile)\n";
    EXPECT_TRUE(matches(plain.err, "[A-Z][^A-Z\n]* \\(CreateFile, errno=" +
                                       std::to_string(c.error) + ", unit=12\\)\\.\n.*\n"))
        << plain.err;
    EXPECT_TRUE(plain.err.ends_with(located)) << plain.err;
#else
    EXPECT_EQ(plain.err, c.line);
#endif
    EXPECT_EQ(check.status, 3) << "a read-only mode never needs the read-write open";
    EXPECT_EQ(p.after(), short_file());
  }
}

}  // namespace
}  // namespace mpar::testing
