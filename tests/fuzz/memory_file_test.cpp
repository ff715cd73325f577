// The fuzz targets' file in memory against the kernel: each script of calls
// runs once through the real calls on a scratch file and once through the
// memory file, and both must give the same results, the same errors and the
// same bytes. What a fuzz target finds on the memory file is then what a run
// would meet on disk.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "memory_file.hpp"
#include "support/run_program.hpp"
#include "textio/record_file.hpp"
#include "textio/system_calls.hpp"

namespace mpar::testing {
namespace {

namespace memory = fuzz::memory;
using textio::SystemCalls;

// Runs calls through one table on one path and writes down what each gave.
class Script {
 public:
  // On the file "ryn.in" in `directory`. `meanwhile`, if given, is done
  // right before the first lock of the file, as another program would.
  Script(const SystemCalls& calls, std::string directory, std::function<void()> meanwhile = {})
      : calls_(calls),
        directory_(std::move(directory)),
        path_(directory_ + "/ryn.in"),
        meanwhile_(std::move(meanwhile)) {}

  // Opens the file; later calls name the descriptor by its number in order
  // of opening (0 for the first).
  void open(int flags) { add("open", calls_.open(path_.c_str(), flags, 0666)); }
  // The directory goes into the same numbered list as the file, so an open of either kind takes
  // the next number.
  void open_directory(int flags) { add("open", calls_.open(directory_.c_str(), flags, 0)); }
  // The second argument is the lowest number the copy may take, which keeps it clear of the
  // standard streams 0 to 2. The copy gets a script number of its own but shares the open file
  // description, and so the lock, of descriptor k.
  void duplicate(int k) { add("fcntl", calls_.duplicate(fds_.at(k), 3)); }
  // The number is marked closed even when the call fails, because Linux lets go of a descriptor
  // whose close reports an error such as EIO; finish() must not close it again.
  void close(int k) {
    note("close", calls_.close(fds_.at(k)));
    closed_.push_back(fds_.at(k));
  }
  void fstat(int k) {
    struct stat st {};
    // note_stat takes st by reference, so it sees what the call filled in, whichever argument is
    // evaluated first.
    note_stat("fstat", calls_.fstat(fds_.at(k), &st), st);
  }
  void flock(int k, int operation) {
    // The hook is taken out of meanwhile_ before it runs, so it happens once only. By then the
    // script has opened the file, so its descriptor still holds the old file while the name may
    // already stand for another or for none.
    if (meanwhile_) std::exchange(meanwhile_, {})();
    note("flock", calls_.flock(fds_.at(k), operation));
  }
  // Looks the file's name up, or the directory's.
  void stat() {
    struct stat st {};
    note_stat("stat", calls_.stat(path_.c_str(), &st), st);
  }
  void stat_directory() {
    struct stat st {};
    note_stat("stat", calls_.stat(directory_.c_str(), &st), st);
  }
  // Whether the name stands for the file open on descriptor k.
  void names_file_of(int k) {
    struct stat named {};
    struct stat held {};
    const int result = calls_.stat(path_.c_str(), &named);
    note("stat", result);
    // The comparison only extends the line already noted for stat. The fstat behind it gets no
    // line of its own, and a failed lookup leaves just the error.
    if (result == 0 && calls_.fstat(fds_.at(k), &held) == 0)
      transcript_.back() += textio::identity_of(named) == textio::identity_of(held)
                                ? " the file of descriptor " + std::to_string(k)
                                : " another file";
  }
  void pread(int k, std::size_t count, off_t offset) {
    // Filled with question marks, so that a call which reports more bytes than it stored shows up
    // in the transcript.
    std::string buffer(count, '?');
    const ssize_t n = calls_.pread(fds_.at(k), buffer.data(), count, offset);
    note("pread", n);
    if (n > 0) transcript_.back() += " '" + buffer.substr(0, static_cast<std::size_t>(n)) + "'";
  }
  // Unlike pread, this moves the descriptor's own offset, so repeated calls walk through the file
  // until one gives 0.
  void read(int k, std::size_t count) {
    std::string buffer(count, '?');
    const ssize_t n = calls_.read(fds_.at(k), buffer.data(), count);
    note("read", n);
    if (n > 0) transcript_.back() += " '" + buffer.substr(0, static_cast<std::size_t>(n)) + "'";
  }
  void pwrite(int k, std::string_view bytes, off_t offset) {
    note("pwrite", calls_.pwrite(fds_.at(k), bytes.data(), bytes.size(), offset));
  }
  void fallocate(int k, int mode, off_t offset, off_t length) {
    note("fallocate", calls_.fallocate(fds_.at(k), mode, offset, length));
  }
  void ftruncate(int k, off_t length) { note("ftruncate", calls_.ftruncate(fds_.at(k), length)); }
  void file_size_limit() {
    struct rlimit limit {};
    note("getrlimit", calls_.file_size_limit(&limit));
    // Only the soft limit is written down. The hard limit belongs to the machine the test runs on
    // and would differ between the two runs.
    transcript_.back() += " " + std::to_string(limit.rlim_cur);
  }
  // Closes what is still open, unrecorded.
  void finish() {
    // Failed opens stand in the list as -1 and are skipped. Descriptors the script closed itself
    // are skipped too, since the memory file logs a call on a closed descriptor as misuse.
    for (const int fd : fds_)
      if (fd >= 0 && std::find(closed_.begin(), closed_.end(), fd) == closed_.end())
        (void)calls_.close(fd);
  }

  [[nodiscard]] const std::vector<std::string>& transcript() const { return transcript_; }
  [[nodiscard]] int fd(int k) const { return fds_.at(k); }

 private:
  // Writes 0 for success instead of the descriptor, because the kernel and the memory file may
  // hand out different numbers. A failed open is stored as well and uses up a number: after one
  // that fails, the next open is descriptor 1.
  void add(const char* call, int fd) {
    note(call, fd < 0 ? -1 : 0);
    fds_.push_back(fd);
  }
  // Reads errno, so it must come directly after the call it records, before anything else can
  // change errno. A failure reads like "close -> -1 EIO".
  void note(const char* call, long result) {
    std::string line = std::string(call) + " -> " + std::to_string(result);
    if (result < 0) line += " " + std::string(strerrorname_np(errno));
    transcript_.push_back(std::move(line));
  }
  void note_stat(const char* call, int result, const struct stat& st) {
    note(call, result);
    if (result != 0) return;
    const char* type = S_ISREG(st.st_mode)    ? "file"
                       : S_ISDIR(st.st_mode)  ? "directory"
                       : S_ISFIFO(st.st_mode) ? "fifo"
                                              : "other";
    // The permission bits are printed in decimal, so 0644 appears as 420 and 0755 as 493.
    transcript_.back() += std::string(" ") + type + " " + std::to_string(st.st_mode & 07777);
    // The size is given for regular files only; what a directory reports as its size depends on
    // the file system.
    if (S_ISREG(st.st_mode)) transcript_.back() += " " + std::to_string(st.st_size) + " bytes";
    if (S_ISREG(st.st_mode) && st.st_nlink == 0) transcript_.back() += " linked nowhere";
  }

  // Held by reference: the table must outlive the script.
  const SystemCalls& calls_;
  // Must stay declared before path_, which is built from it in the constructor's initializer list.
  std::string directory_;
  std::string path_;
  std::function<void()> meanwhile_;
  // Indexed by the script's number k. Entries are never removed, so later numbers do not shift
  // after a close.
  std::vector<int> fds_;
  std::vector<int> closed_;
  std::vector<std::string> transcript_;
};

// One script with the file it starts from. on_disk() and in_memory() each build that start for
// themselves, so a new member has to be honoured in both.
struct Case {
  const char* name;
  memory::Node node;
  std::string_view bytes;
  // Nothing leaves the limit alone: the process's own on disk, the image's default in memory.
  std::optional<rlim_t> size_limit;
  // A plain function pointer, so the lambdas cannot capture; the two runs can share no state
  // through the script.
  void (*script)(Script&);
  memory::Meanwhile meanwhile = memory::Meanwhile::nothing;
  std::string_view replacement = {};
};

// The table holds no expected results: the kernel's answer is the expectation. The numbers in the
// calls count opens and duplicates from 0, failed ones included.
const Case cases[] = {
    {"a missing file is created once", memory::Node::missing, "", std::nullopt,
     [](Script& s) {
       s.open(O_RDONLY);
       s.open(O_RDWR | O_CREAT | O_EXCL);
       s.open(O_RDWR | O_CREAT | O_EXCL);
       s.pwrite(1, "abc", 0);
       s.fstat(1);
       s.open(O_RDONLY | O_CREAT);
       // Descriptor 3 is the fourth open: the first failed for want of a file, the second created
       // it, the third failed with EEXIST. It reads the "abc" written through descriptor 1.
       s.pread(3, 10, 0);
     }},
    {"reads at any offset, never writes on a read-only descriptor", memory::Node::regular,
     "hello\nworld\n", std::nullopt,
     [](Script& s) {
       s.open(O_RDONLY);
       s.read(0, 3);
       // The read before took "hel", so 9 of the 12 bytes are left and this one comes back short;
       // the next gives 0.
       s.read(0, 100);
       s.read(0, 100);
       // Starts at offset 0 although the reads above have reached the end, since pread ignores the
       // descriptor's offset.
       s.pread(0, 5, 0);
       s.pread(0, 100, 6);
       s.pread(0, 10, 100);
       s.pread(0, 1, -1);
       s.pwrite(0, "x", 0);
       s.ftruncate(0, 0);
       s.fallocate(0, FALLOC_FL_KEEP_SIZE, 0, 10);
       s.open(O_WRONLY);
       s.pread(1, 5, 0);
     }},
    {"writes past the end fill the gap with zeros; cuts and reservations", memory::Node::regular,
     "abc", std::nullopt,
     [](Script& s) {
       s.open(O_RDWR);
       // Two bytes at offset 5 of a 3-byte file leave 7 bytes: "abc", two NULs, "xy".
       s.pwrite(0, "xy", 5);
       s.pread(0, 10, 0);
       s.ftruncate(0, 4);
       // Growing from 4 to 6 must bring NULs, not the "xy" that the cut before took away.
       s.ftruncate(0, 6);
       // Reserves space without changing the size, so the fstat below must still see 6 bytes. The
       // next reservation, of length 0, is an error.
       s.fallocate(0, FALLOC_FL_KEEP_SIZE, 0, 100);
       s.fallocate(0, FALLOC_FL_KEEP_SIZE, 0, 0);
       s.fstat(0);
       s.pread(0, 10, 0);
     }},
    {"locks belong to the open file description", memory::Node::regular, "x", std::nullopt,
     [](Script& s) {
       s.open(O_RDONLY);
       s.open(O_RDWR);
       s.open(O_RDONLY);
       s.flock(0, LOCK_SH);
       s.flock(1, LOCK_SH | LOCK_NB);
       // The upgrade is refused while descriptor 0 still has its shared lock; once that is given
       // up, the same call succeeds.
       s.flock(1, LOCK_EX | LOCK_NB);
       s.flock(0, LOCK_UN);
       s.flock(1, LOCK_EX | LOCK_NB);
       s.flock(2, LOCK_SH | LOCK_NB);
       s.close(1);
       s.flock(2, LOCK_SH | LOCK_NB);
       s.flock(0, LOCK_EX | LOCK_NB);
       // Becomes descriptor 3, on the same open file description as 2. Its exclusive request
       // therefore converts the shared lock instead of clashing with it, and the lock outlives the
       // close of 2, so descriptor 0 is still refused at the end.
       s.duplicate(2);
       s.flock(3, LOCK_EX | LOCK_NB);
       s.close(2);
       s.flock(3, LOCK_EX | LOCK_NB);
       s.flock(0, LOCK_SH | LOCK_NB);
     }},
    {"a closed descriptor is gone", memory::Node::regular, "x", std::nullopt,
     [](Script& s) {
       s.open(O_RDONLY);
       s.close(0);
       s.close(0);
       s.pread(0, 1, 0);
       s.fstat(0);
     }},
    {"a directory opens for reading only and reads nothing", memory::Node::directory, "",
     std::nullopt,
     [](Script& s) {
       s.open(O_RDONLY | O_NONBLOCK);
       s.fstat(0);
       s.pread(0, 10, 0);
       s.read(0, 10);
       s.open(O_RDWR);
       s.open(O_RDONLY | O_CREAT);
       // With O_EXCL the name's mere existence decides, giving EEXIST where the open before it
       // gave EISDIR.
       s.open(O_RDONLY | O_CREAT | O_EXCL);
     }},
    {"a FIFO opens without a writer and reads nothing at an offset", memory::Node::fifo, "",
     std::nullopt,
     [](Script& s) {
       // Without O_NONBLOCK the kernel would hold this open until a writer came, and the test
       // would hang.
       s.open(O_RDONLY | O_NONBLOCK);
       s.fstat(0);
       s.pread(0, 10, 0);
       // Succeeds only because descriptor 0 has the FIFO open for reading; with no reader the
       // kernel answers ENXIO.
       s.open(O_WRONLY | O_NONBLOCK);
       s.open(O_RDONLY | O_DIRECTORY);
     }},
    {"the directory that holds the file", memory::Node::regular, "x", std::nullopt,
     [](Script& s) {
       s.open_directory(O_RDONLY);
       s.fstat(0);
       s.flock(0, LOCK_SH);
       s.open_directory(O_RDWR);
       s.open_directory(O_RDONLY | O_CREAT);
       s.open(O_RDONLY);
       s.flock(1, LOCK_EX | LOCK_NB);
       s.pread(0, 1, 0);
     }},
    {"a symbolic link to a missing file is neither followed nor created through",
     memory::Node::dangling_link, "", std::nullopt,
     [](Script& s) {
       s.open(O_RDONLY);
       // O_EXCL finds the link itself and fails with EEXIST. The next open, without O_CREAT, fails
       // with ELOOP because of O_NOFOLLOW.
       s.open(O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW);
       s.open(O_RDWR | O_NOFOLLOW);
       s.stat();
     }},
    {"the name is looked up, and stands for the file open", memory::Node::regular, "abc",
     std::nullopt,
     [](Script& s) {
       s.stat();
       s.stat_directory();
       s.open(O_RDONLY);
       s.names_file_of(0);
     }},
    {"a missing file is looked up", memory::Node::missing, "", std::nullopt,
     [](Script& s) { s.stat(); }},
    {"another file put in the file's place while its lock was waited for", memory::Node::regular,
     "old", std::nullopt,
     [](Script& s) {
       s.open(O_RDWR);
       // The other file takes the name just before this lock. Descriptor 0 goes on holding "old",
       // now linked nowhere, while the open below gets "new!"; the two locks do not clash because
       // they are on different files.
       s.flock(0, LOCK_EX);
       s.fstat(0);
       s.names_file_of(0);
       s.pread(0, 10, 0);
       s.open(O_RDWR);
       s.flock(1, LOCK_EX | LOCK_NB);
       s.names_file_of(1);
       s.fstat(1);
       s.pread(1, 10, 0);
     },
     memory::Meanwhile::replaced, "new!"},
    {"the file removed while its lock was waited for", memory::Node::regular, "old", std::nullopt,
     [](Script& s) {
       s.open(O_RDWR);
       s.flock(0, LOCK_SH);
       s.fstat(0);
       s.stat();
       s.pread(0, 10, 0);
       s.open(O_RDWR);
     },
     memory::Meanwhile::removed},
    {"the file size limit", memory::Node::regular, "", 10,
     [](Script& s) {
       s.file_size_limit();
       s.open(O_RDWR);
       s.pwrite(0, "12345678", 0);
       // Starts at 8 with the limit at 10, so only "ab" fits and the call returns 2. The write at
       // offset 10 then has no room at all and fails with EFBIG.
       s.pwrite(0, "abcdefgh", 8);
       s.pwrite(0, "z", 10);
       s.ftruncate(0, 20);
       s.ftruncate(0, 5);
       s.fallocate(0, FALLOC_FL_KEEP_SIZE, 0, 100);
       // Mode 0 would raise the file's size to 100, past the limit, so it must fail and leave the
       // 5 bytes that the cut left.
       s.fallocate(0, 0, 0, 100);
       s.pread(0, 20, 0);
     }},
};

// The file as it is left: missing, or its type and bytes.
std::string state_of(const std::filesystem::path& path) {
  struct stat st {};
  // lstat, not stat: a dangling link must count as "not a file", whereas stat would follow it and
  // report it missing.
  if (::lstat(path.c_str(), &st) != 0) return "missing";
  if (!S_ISREG(st.st_mode)) return "not a file";
  return "file '" + read_file(path) + "'";
}

// Must use the same words as the overload for a path, since the two strings are compared.
std::string state_of(const memory::Image& image) {
  if (image.node == memory::Node::missing) return "missing";
  if (image.node != memory::Node::regular) return "not a file";
  return "file '" + image.bytes + "'";
}

struct Outcome {
  std::vector<std::string> transcript;
  std::string state;
};

Outcome on_disk(const Case& c) {
  TempDir dir;
  // Fixed because the transcript shows the directory's permission bits, and in_memory() has to
  // match them.
  std::filesystem::permissions(dir.path(), std::filesystem::perms(0755));
  const std::string path = (dir / "ryn.in").string();
  switch (c.node) {
    case memory::Node::regular:
      write_file(path, c.bytes);
      break;
    case memory::Node::directory:
      std::filesystem::create_directory(path);
      break;
    case memory::Node::fifo:
      EXPECT_EQ(::mkfifo(path.c_str(), 0644), 0);
      break;
    case memory::Node::dangling_link:
      std::filesystem::create_symlink("missing", path);
      break;
    case memory::Node::missing:
      break;
  }
  struct rlimit saved {};
  (void)::getrlimit(RLIMIT_FSIZE, &saved);
  if (c.size_limit) {
    // Only the soft limit is lowered. With the hard limit kept, the saved value can be put back
    // without privileges.
    const struct rlimit limit = {*c.size_limit, saved.rlim_max};
    EXPECT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
  }
  // What another program does: a rename onto the name, or a removal.
  std::function<void()> meanwhile;
  if (c.meanwhile == memory::Meanwhile::replaced) {
    // The new file is written under another name and renamed, so the name passes to it in one step
    // and the old file lives on behind the open descriptor. The captured references stay valid
    // because the script ends before dir and path do.
    meanwhile = [&] {
      write_file(dir / "new", c.replacement);
      std::filesystem::rename(dir / "new", path);
    };
  } else if (c.meanwhile == memory::Meanwhile::removed) {
    meanwhile = [&] { std::filesystem::remove(path); };
  }
  Script s(textio::real_system_calls(), dir.path().string(), meanwhile);
  c.script(s);
  s.finish();
  (void)::setrlimit(RLIMIT_FSIZE, &saved);
  return {s.transcript(), state_of(path)};
}

Outcome in_memory(const Case& c) {
  const std::string path = "/memory";
  memory::set_names(path);
  memory::Image image;
  image.node = c.node;
  // The bits the disk run gives its files: 0755 for a directory, 0644 for the rest under the umask
  // that the test sets.
  image.permissions = c.node == memory::Node::directory ? 0755 : 0644;
  image.bytes = c.bytes;
  if (c.size_limit) image.size_limit = *c.size_limit;
  image.meanwhile = c.meanwhile;
  image.replacement = c.replacement;
  memory::reset(image);
  memory::install();
  Script s(textio::system_calls, path);
  c.script(s);
  // Before uninstall(), so that what is left open is closed through the memory file and not
  // through the real calls.
  s.finish();
  memory::uninstall();
  return {s.transcript(), state_of(memory::image())};
}

TEST(memory_file, behaves_as_the_kernel_does) {
  // A write past the size limit fails with EFBIG instead of ending the test.
  const auto previous = std::signal(SIGXFSZ, SIG_IGN);
  // Turns the 0666 that Script::open asks for into 0644 whatever the user's own umask is; the bits
  // appear in the transcript.
  const mode_t mask = ::umask(022);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome disk = on_disk(c);
    const Outcome mem = in_memory(c);
    EXPECT_EQ(mem.transcript, disk.transcript);
    EXPECT_EQ(mem.state, disk.state);
  }
  ::umask(mask);
  std::signal(SIGXFSZ, previous);
}

// A file holding "0123456789", or what stands at its name instead, and what
// is done to it while its lock is waited for.
memory::Image numbered(memory::Node node = memory::Node::regular,
                       memory::Meanwhile meanwhile = memory::Meanwhile::nothing) {
  memory::Image image;
  image.node = node;
  image.bytes = "0123456789";
  image.meanwhile = meanwhile;
  return image;
}

// Runs `script` on `image`, with `faults`.
std::vector<std::string> with_faults(std::span<const memory::Fault> faults, void (*script)(Script&),
                                     const memory::Image& image = numbered()) {
  memory::set_names("/memory");
  // The log read by the tests after this function returns is that of the run started here, so they
  // must look at it before the next reset.
  memory::reset(image, faults);
  memory::install();
  Script s(textio::system_calls, "/memory");
  script(s);
  s.finish();
  memory::uninstall();
  return s.transcript();
}

// A run that keeps its lock and takes a second one would wait for ever; the
// memory file says so instead of waiting.
TEST(memory_file, names_what_a_correct_run_never_does) {
  struct {
    const char* name;
    void (*script)(Script&);
    // The text expected in the log, or null for a run that must be found correct.
    const char* misuse;
    memory::Node node = memory::Node::regular;
    memory::Meanwhile meanwhile = memory::Meanwhile::nothing;
  } rows[] = {
      {"a read without a lock",
       [](Script& s) {
         s.open(O_RDONLY);
         s.pread(0, 1, 0);
       },
       "a read without a lock"},
      {"a write under a shared lock",
       [](Script& s) {
         s.open(O_RDWR);
         s.flock(0, LOCK_SH);
         s.pwrite(0, "x", 0);
       },
       "a write without the exclusive lock"},
      {"a second lock of its own",
       [](Script& s) {
         s.open(O_RDONLY);
         s.flock(0, LOCK_SH);
         s.open(O_RDWR);
         // No LOCK_NB here: descriptor 0 keeps its shared lock, so on the kernel this call would
         // never return.
         s.flock(1, LOCK_EX);
       },
       "a wait for a lock that the run holds itself, which never ends"},
      {"a descriptor closed twice",
       [](Script& s) {
         s.open(O_RDONLY);
         s.close(0);
         s.close(0);
       },
       "a call on a descriptor that is not open"},
      {"a write under the exclusive lock",
       [](Script& s) {
         s.open(O_RDWR);
         s.flock(0, LOCK_EX);
         s.pwrite(0, "x", 0);
         s.close(0);
       },
       nullptr},
      {"a file created through a symbolic link", [](Script& s) { s.open(O_RDWR | O_CREAT); },
       "a file created through a symbolic link", memory::Node::dangling_link},
      {"a write to a file that another took the place of",
       [](Script& s) {
         s.open(O_RDWR);
         s.flock(0, LOCK_EX);
         s.pwrite(0, "x", 0);
       },
       "a change of a file that another took the place of, or that was removed",
       memory::Node::regular, memory::Meanwhile::replaced},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    (void)with_faults({}, row.script, numbered(row.node, row.meanwhile));
    // EXPECT_STREQ takes null pointers and holds two of them equal, which the row without misuse
    // relies on.
    EXPECT_STREQ(memory::log().misuse, row.misuse);
    EXPECT_EQ(memory::open_descriptors(), 0U);
  }
}

// Faults are met by the call they number, and only where they can happen.
TEST(memory_file, faults_meet_the_calls_they_number_where_they_can_happen) {
  using memory::FaultKind;
  {
    SCOPED_TRACE("EINTR for fstat, a short transfer for flock: neither can be");
    // Calls are numbered from 1: open, fstat, flock, pread. Both faults name calls that do take
    // place but cannot fail in that way, so they are passed over and not counted as met.
    const memory::Fault faults[] = {{2, FaultKind::error, EINTR}, {3, FaultKind::short_transfer}};
    const auto t = with_faults(faults, [](Script& s) {
      s.open(O_RDONLY);
      s.fstat(0);
      s.flock(0, LOCK_SH);
      s.pread(0, 10, 0);
    });
    EXPECT_EQ(t.back(), "pread -> 10 '0123456789'");
    EXPECT_EQ(memory::log().met_count, 0U);
  }
  {
    SCOPED_TRACE("a short read, then nothing for a read that cannot move nothing");
    const memory::Fault faults[] = {{3, FaultKind::short_transfer}, {4, FaultKind::no_transfer}};
    const auto t = with_faults(faults, [](Script& s) {
      s.open(O_RDONLY);
      s.flock(0, LOCK_SH);
      s.pread(0, 10, 0);
      s.pread(0, 10, 5);
    });
    EXPECT_EQ(t[2], "pread -> 5 '01234'");
    // These 5 bytes are no short transfer: 10 were asked for at offset 5, where only 5 are left.
    // The fault meant for this call was not applied, so one fault is counted, not two.
    EXPECT_EQ(t[3], "pread -> 5 '56789'");
    ASSERT_EQ(memory::log().met_count, 1U);
    EXPECT_STREQ(memory::log().met[0].call, "pread");
    EXPECT_FALSE(memory::log().ending_fault_met());
  }
  {
    SCOPED_TRACE("a write that moves nothing, a close that fails but lets go");
    const memory::Fault faults[] = {{3, FaultKind::no_transfer}, {4, FaultKind::error, EIO}};
    const auto t = with_faults(faults, [](Script& s) {
      s.open(O_RDWR);
      s.flock(0, LOCK_EX);
      s.pwrite(0, "abc", 0);
      s.close(0);
    });
    EXPECT_EQ(t[2], "pwrite -> 0");
    EXPECT_EQ(t[3], "close -> -1 EIO");
    EXPECT_TRUE(memory::log().ending_fault_met());
    EXPECT_EQ(memory::open_descriptors(), 0U);
    EXPECT_EQ(memory::image().bytes, "0123456789");
  }
}

// The standard streams: standard input is read in order, what is written on
// standard output and standard error is kept, and a closed stream's number
// goes to the next file opened, which may move above the three.
TEST(memory_file, holds_the_standard_streams) {
  memory::set_names("/memory");
  memory::Image image;
  image.bytes = "0123456789";
  image.standard_input = "abcdef";
  // Caps each read at 4 bytes, so the 6 bytes of input arrive as 4, then 2, then 0 at the end.
  image.read_chunk = 4;
  // Standard error starts out closed: the write to 2 fails and is logged as lost output, and the
  // first open gets number 2.
  image.closed_stream = 2;
  memory::reset(image);
  memory::install();
  const SystemCalls& os = textio::system_calls;
  char buffer[16] = {};
  EXPECT_EQ(os.read(0, buffer, sizeof buffer), 4);
  EXPECT_EQ(os.read(0, buffer + 4, sizeof buffer), 2);
  EXPECT_EQ(os.read(0, buffer, sizeof buffer), 0);
  EXPECT_EQ(std::string_view(buffer, 6), "abcdef");
  EXPECT_EQ(os.write(1, "out", 3), 3);
  EXPECT_EQ(os.write(2, "err", 3), -1);
  EXPECT_TRUE(memory::log().output_lost);
  Script s(os, "/memory");
  s.open(O_RDONLY);
  EXPECT_EQ(s.fd(0), 2);
  s.duplicate(0);
  EXPECT_GT(s.fd(1), 2);
  s.close(0);
  EXPECT_EQ(os.open("/dev/tty", O_WRONLY, 0), -1);
  s.finish();
  memory::uninstall();
  EXPECT_EQ(memory::log().standard_output, "out");
  EXPECT_EQ(memory::log().standard_error, "");
  EXPECT_EQ(memory::log().misuse, nullptr);
  EXPECT_EQ(memory::open_descriptors(), 0U);
}

}  // namespace
}  // namespace mpar::testing

namespace mpar::testing {
namespace {

// An endless file reads on through `read` as a device does, its bytes over
// and over (NUL bytes when it has none), in whole reads; `pread` and `fstat`
// see its bytes once.
TEST(memory_file, an_endless_file_never_ends_to_read) {
  for (const std::string bytes : {"0123456789", ""}) {
    SCOPED_TRACE(bytes.empty() ? "empty" : "ten bytes");
    memory::set_names("/memory");
    memory::Image image;
    image.bytes = bytes;
    image.endless = true;
    memory::reset(image);
    memory::install();
    const SystemCalls& os = textio::system_calls;
    const int fd = os.open("/memory/ryn.in", O_RDONLY, 0);
    std::string got(25, 'x');
    EXPECT_EQ(os.read(fd, got.data(), 12), 12);
    EXPECT_EQ(os.read(fd, got.data() + 12, 13), 13);
    // The second read begins at offset 12, which is byte 2 of the second round, so 25 bytes make
    // two full rounds and "01234".
    EXPECT_EQ(got, bytes.empty() ? std::string(25, '\0') : "0123456789012345678901234");
    struct stat st {};
    EXPECT_EQ(os.fstat(fd, &st), 0);
    EXPECT_EQ(st.st_size, static_cast<off_t>(bytes.size()));
    // Needed for the pread below, which would be logged as misuse without a lock; the endless
    // reads above need none.
    EXPECT_EQ(os.flock(fd, LOCK_SH), 0);
    EXPECT_EQ(os.pread(fd, got.data(), 25, 0), static_cast<ssize_t>(bytes.size()));
    EXPECT_EQ(os.close(fd), 0);
    memory::uninstall();
    EXPECT_EQ(memory::log().misuse, nullptr);
  }
}

}  // namespace
}  // namespace mpar::testing
