// The program's whole job (read, then rewrite) with one system call of the
// record files made to fail at a time. A first run of each scenario counts
// the calls; then every call of that run is made to fail in turn, with each
// kind of fault that the call can meet, and with a kill at the call. No run
// may end outside the program's documented endings or damage the file.
#include <dirent.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <filesystem>
#include <iostream>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "mpar/mpar.hpp"
#include "mpar/reader.hpp"
#include "stop/stop.hpp"
#include "support/run_program.hpp"
#include "textio/record_file.hpp"
#include "wpar/writer.hpp"

namespace mpar::testing {
namespace {

namespace seam = textio::detail;

// `filling_up`: half of the bytes go, then the next write finds the disk
// full, as when another process takes the last free space meanwhile (the
// write after that, over space the file already had, works again).
enum class Fault { none, io_error, no_space, interrupted, short_transfer, filling_up, kill };

// Names of the faults, in the order of the enumeration.
constexpr const char* fault_names[] = {
    "none", "EIO", "ENOSPC", "EINTR", "short", "short, then ENOSPC", "kill"};

const char* name_of(Fault f) {
  return fault_names[static_cast<int>(f)];
}

// What a call can meet in real life; only those faults are made. Every call
// can be killed.
struct CallTraits {
  bool interruptible;
  bool fills_disk;
  bool moves_bytes;
};

// The fault to make, and the calls counted so far.
struct Injector {
  bool armed = false;
  long fail_at = 0;
  Fault fault = Fault::none;
  std::vector<const char*> calls;
  const char* injected = nullptr;  // the call that was made to fail
  bool disk_full = false;          // set by filling_up: the next write fails
};

Injector injector;

// Counts one call and decides its fault.
Fault decide(const char* call, CallTraits traits) {
  if (!injector.armed) return Fault::none;
  injector.calls.push_back(call);
  if (static_cast<long>(injector.calls.size()) != injector.fail_at) return Fault::none;
  const Fault f = injector.fault;
  if ((f == Fault::interrupted && !traits.interruptible) ||
      (f == Fault::no_space && !traits.fills_disk) ||
      (f == Fault::short_transfer && !traits.moves_bytes) ||
      (f == Fault::filling_up && !(traits.moves_bytes && traits.fills_disk)))
    return Fault::none;
  if (f == Fault::kill) raise(SIGKILL);
  injector.injected = call;
  return f;
}

int error_of(Fault f) {
  switch (f) {
    case Fault::io_error:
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

// A call that returns -1 and sets errno, or does what the real one does.
template <typename Real>
int simple(const char* call, CallTraits traits, Real&& real) {
  const Fault f = decide(call, traits);
  if (f == Fault::none) return real();
  errno = error_of(f);
  return -1;
}

// Reads and writes: an error, or half of the transfer.
template <typename Real>
ssize_t transfer(const char* call, bool fills_disk, std::size_t count, Real&& real) {
  if (fills_disk && injector.disk_full) {
    injector.disk_full = false;
    errno = ENOSPC;
    return -1;
  }
  const Fault f = decide(call, {true, fills_disk, count >= 2});
  if (f == Fault::none) return real(count);
  if (f == Fault::short_transfer) return real(count / 2);
  if (f == Fault::filling_up) {
    injector.disk_full = true;
    return real(count / 2);
  }
  errno = error_of(f);
  return -1;
}

const seam::SystemCalls& real() {
  return seam::real_system_calls();
}

constexpr seam::SystemCalls faulty_calls = {
    .open =
        [](const char* path, int flags, mode_t mode) {
          return simple("open", {true, (flags & O_CREAT) != 0, false},
                        [&] { return real().open(path, flags, mode); });
        },
    // Linux lets the descriptor go even when close reports an error.
    .close =
        [](int fd) {
          const Fault f = decide("close", {true, true, false});
          const int result = real().close(fd);
          if (f == Fault::none) return result;
          errno = error_of(f);
          return -1;
        },
    .stat =
        [](const char* path, struct stat* st) {
          return simple("stat", {false, false, false}, [&] { return real().stat(path, st); });
        },
    .fstat =
        [](int fd, struct stat* st) {
          return simple("fstat", {false, false, false}, [&] { return real().fstat(fd, st); });
        },
    .flock =
        [](int fd, int operation) {
          return simple("flock", {true, false, false}, [&] { return real().flock(fd, operation); });
        },
    .pread =
        [](int fd, void* buffer, std::size_t count, off_t offset) {
          return transfer("pread", false, count,
                          [&](std::size_t n) { return real().pread(fd, buffer, n, offset); });
        },
    .pwrite =
        [](int fd, const void* buffer, std::size_t count, off_t offset) {
          return transfer("pwrite", true, count,
                          [&](std::size_t n) { return real().pwrite(fd, buffer, n, offset); });
        },
    .fallocate =
        [](int fd, int mode, off_t offset, off_t length) {
          return simple("fallocate", {true, true, false},
                        [&] { return real().fallocate(fd, mode, offset, length); });
        },
    .ftruncate =
        [](int fd, off_t length) {
          return simple("ftruncate", {true, false, false},
                        [&] { return real().ftruncate(fd, length); });
        },
    .file_size_limit =
        [](struct rlimit* limit) {
          return simple("getrlimit", {false, false, false},
                        [&] { return real().file_size_limit(limit); });
        },
};

// Puts the faulty table in place for the life of the object.
struct FaultyCalls {
  FaultyCalls() { seam::system_calls = faulty_calls; }
  ~FaultyCalls() { seam::system_calls = real(); }
  FaultyCalls(const FaultyCalls&) = delete;
  FaultyCalls& operator=(const FaultyCalls&) = delete;
};

// How the program would end: its status and its one line.
struct Ending {
  int status = 0;
  std::string line;
};

// The program's job, as its driver runs it.
Ending run_job(const std::string& path) {
  params::ParameterSet set;
  const ReadResult read = read_parameter_file(path, set);
  if (read.failure) return {12, stop::failure_line(parameter_file_unit, *read.failure)};
  if (read.unreadable) return {1, std::string(read_error_message)};
  if (const auto failure = wpar::write_parameter_file(path, set))
    return {12, stop::failure_line(parameter_file_unit, *failure)};
  return {0, ""};
}

std::size_t open_descriptors() {
  std::size_t n = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    (void)entry;
    ++n;
  }
  return n;
}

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

struct Prepared {
  TempDir dir;
  std::string path;
  explicit Prepared(const Scenario& s) : path((dir / "ryn.in").string()) {
    if (s.before) write_file(path, *s.before);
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
bool reads_to_the_new_values(const Scenario& s, const std::string& path) {
  if (!s.rewritten) return false;
  ParameterSet set;
  if (mpar::read_file(path, set).status != 0) return false;
  std::string text;
  return canonical_text(set, text).status == 0 && text == *s.rewritten;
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
    R"(([A-Z][^\n]*) \((?:([a-z_0-9]+), errno=([0-9]+), )?unit=12\)\.)");

// Exactly one of: status 0 and the complete new file; status 1, the reader's
// line and the old bytes; status 12, one failure line and the old bytes or
// a file that reads to the same values.
void expect_documented_ending(const Scenario& s, const Prepared& p, const Ending& e) {
  SCOPED_TRACE("status " + std::to_string(e.status) + ", line \"" + e.line + "\"");
  const std::optional<std::string> after = p.after();
  switch (e.status) {
    case 0:
      ASSERT_TRUE(s.rewritten) << "a file that may not be written was accepted as rewritten";
      EXPECT_TRUE(after == s.rewritten)
          << "status 0, but the file is not the new content: " << sizes(after, s.rewritten);
      break;
    case 1:
      EXPECT_EQ(e.line, read_error_message);
      EXPECT_TRUE(unchanged(s, after)) << "the reader stopped, yet the file changed";
      break;
    case 12: {
      std::smatch m;
      ASSERT_TRUE(std::regex_match(e.line, m, failure_line_pattern)) << "not a failure line";
      if (injector.injected != nullptr && m[2] == injector.injected) {
        EXPECT_EQ(m[3], std::to_string(error_of(injector.fault)))
            << "the failure line gives another error number";
      }
      if (unchanged(s, after)) break;
      EXPECT_TRUE(reads_to_the_new_values(s, p.path))
          << "the file was damaged: " << sizes(after, s.before);
      break;
    }
    default:
      ADD_FAILURE() << "undocumented ending";
  }
}

// Runs the job with call `at` made to fail with `fault`.
Ending run_with_fault(const std::string& path, Fault fault, long at) {
  injector = {true, at, fault, {}, nullptr, false};
  const Ending e = run_job(path);
  injector.armed = false;
  return e;
}

std::vector<const char*> counted_calls(const Scenario& s) {
  const Prepared p(s);
  const FaultyCalls faulty;
  (void)run_with_fault(p.path, Fault::none, 0);
  return injector.calls;
}

constexpr Fault ending_faults[] = {Fault::io_error, Fault::no_space, Fault::filling_up};
constexpr Fault passing_faults[] = {Fault::interrupted, Fault::short_transfer};

TEST(fault_injection, every_failing_call_ends_the_job_in_a_documented_way) {
  for (const Scenario& s : scenarios()) {
    SCOPED_TRACE(s.name);
    const std::size_t calls = counted_calls(s).size();
    ASSERT_GT(calls, 3U);
    int injected = 0;
    for (const Fault fault : ending_faults) {
      SCOPED_TRACE(name_of(fault));
      for (long at = 1; at <= static_cast<long>(calls); ++at) {
        SCOPED_TRACE("call " + std::to_string(at) + " of " + std::to_string(calls));
        const Prepared p(s);
        const std::size_t descriptors = open_descriptors();
        Ending e;
        {
          const FaultyCalls faulty;
          e = run_with_fault(p.path, fault, at);
        }
        if (injector.injected != nullptr) ++injected;
        SCOPED_TRACE(injector.injected != nullptr ? injector.injected : "nothing injected");
        EXPECT_EQ(open_descriptors(), descriptors) << "a file was left open";
        expect_documented_ending(s, p, e);
      }
    }
    std::cout << s.name << ": " << injected << " faults over " << calls << " calls\n";
  }
}

TEST(fault_injection, interrupted_and_short_calls_are_retried_or_continued) {
  for (const Scenario& s : scenarios()) {
    SCOPED_TRACE(s.name);
    const Prepared clean_run(s);
    const Ending clean = run_job(clean_run.path);
    const std::size_t calls = counted_calls(s).size();
    for (const Fault fault : passing_faults) {
      SCOPED_TRACE(name_of(fault));
      for (long at = 1; at <= static_cast<long>(calls); ++at) {
        SCOPED_TRACE("call " + std::to_string(at) + " of " + std::to_string(calls));
        const Prepared p(s);
        Ending e;
        {
          const FaultyCalls faulty;
          e = run_with_fault(p.path, fault, at);
        }
        if (injector.injected == nullptr) continue;
        SCOPED_TRACE(injector.injected);
        EXPECT_EQ(e.status, clean.status);
        EXPECT_EQ(e.line, clean.line);
        EXPECT_TRUE(p.after() == clean_run.after())
            << "the file differs from the run without the fault";
      }
    }
  }
}

TEST(fault_injection, a_kill_at_any_call_leaves_a_file_that_reads_the_same) {
  for (const Scenario& s : scenarios()) {
    SCOPED_TRACE(s.name);
    const std::size_t calls = counted_calls(s).size();
    for (long at = 1; at <= static_cast<long>(calls); ++at) {
      SCOPED_TRACE("killed at call " + std::to_string(at) + " of " + std::to_string(calls));
      const Prepared p(s);
      std::fflush(nullptr);
      const pid_t pid = fork();
      ASSERT_GE(pid, 0);
      if (pid == 0) {
        const FaultyCalls faulty;
        (void)run_with_fault(p.path, Fault::kill, at);
        _exit(0);
      }
      int status = 0;
      while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the kill did not come";
      const std::optional<std::string> after = p.after();
      if (unchanged(s, after)) continue;
      ASSERT_FALSE(s.read_only) << "a file that may not be written was changed";
      EXPECT_TRUE(reads_to_the_new_values(s, p.path))
          << "the file was damaged: " << sizes(after, s.before);
    }
  }
}

// When the read-write open itself fails, its error is the cause the user
// sees, and nothing is written.
TEST(read_write_open, its_own_failure_is_reported) {
  const struct {
    const char* name;
    int error;
    const char* line;
  } cases[] = {
      {"read-only file system", EROFS, "Read-only file system (open, errno=30, unit=12)."},
      {"immutable file", EPERM, "Operation not permitted (open, errno=1, unit=12)."},
      {"owned by another user", EACCES, "Permission denied (open, errno=13, unit=12)."},
  };
  static int refused_error = 0;
  seam::SystemCalls calls = real();
  calls.open = [](const char* path, int flags, mode_t mode) {
    if ((flags & O_ACCMODE) == O_RDWR) {
      errno = refused_error;
      return -1;
    }
    return real().open(path, flags, mode);
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string path = (dir / "ryn.in").string();
    const std::string before = short_file();
    write_file(path, before);
    refused_error = c.error;
    seam::system_calls = calls;
    const Ending e = run_job(path);
    seam::system_calls = real();
    EXPECT_EQ(e.status, 12);
    EXPECT_EQ(e.line, c.line);
    EXPECT_EQ(read_file(path), before);
  }
}

}  // namespace
}  // namespace mpar::testing
