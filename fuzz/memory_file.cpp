#include "memory_file.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <tuple>
#include <type_traits>

#include "textio/record_file.hpp"
#include "textio/system_calls.hpp"

namespace mpar::fuzz::memory {
namespace {

// Far above any descriptor the kernel hands out (its limit is at most 2^20).
constexpr int first_high_descriptor = 1 << 28;
// More than a run ever holds at once, the three standard streams included.
constexpr std::size_t max_descriptors = 12;
// Taken from the log's own array, so that there is room to record every fault of a plan: call
// numbers only rise, hence a fault is met at most once.
constexpr std::size_t max_faults = std::extent_v<decltype(Log::met)>;

// What an open file description stands for.
enum class Target : std::uint8_t { file, directory, input, output, error, console };

enum class Lock : std::uint8_t { none, shared, exclusive };

// An open file description: what one open made, shared by its duplicates.
struct Description {
  unsigned references = 0;
  Target target = Target::file;
  int access = O_RDONLY;
  Lock lock = Lock::none;
  bool lockless = false;     // flock said that the file system keeps no locks
  std::uint64_t offset = 0;  // of read and write
  unsigned generation = 0;   // of the file: 0 before `Image::meanwhile` happened, 1 after
};

struct Descriptor {
  int fd = -1;  // -1: free
  // An index into State::descriptions, meaningful only while fd is not -1.
  std::size_t description = 0;
};

struct State {
  Image image;
  std::array<Fault, max_faults> faults{};
  std::size_t fault_count = 0;
  Log log;
  std::array<Description, max_descriptors> descriptions{};
  std::array<Descriptor, max_descriptors> descriptors{};
  std::string directory;
  std::string file;  // directory + "/ryn.in"
  // `Image::meanwhile`: whether it has happened, and the file that the run's
  // older descriptors still hold (generation 0), linked nowhere.
  unsigned generation = 0;
  bool file_at_reset = false;  // a regular file stood at the name when the run began
  std::string unlinked_bytes;
  mode_t unlinked_permissions = 0;
};

State state;

// Keeps the first message and drops later ones. Only the pointer is stored, so the text must
// outlive the log; the callers pass literals.
void misuse(const char* what) noexcept {
  if (state.log.misuse == nullptr) state.log.misuse = what;
}

int fail(int error) noexcept {
  errno = error;
  return -1;
}

// The console is not counted as a stream, so open_descriptors reports a console left open.
bool is_stream(Target t) noexcept {
  return t == Target::input || t == Target::output || t == Target::error;
}

// The calls of the table, and their names as failure lines spell them.
enum class Call : std::uint8_t {
  open,
  close,
  fstat,
  stat,
  flock,
  fcntl,
  read,
  write,
  pread,
  pwrite,
  fallocate,
  ftruncate,
  getrlimit,
  unlink,
  isatty
};
constexpr std::array<const char*, 15> call_names = {
    "open",  "close",  "fstat",     "stat",      "flock",     "fcntl",  "read",  "write",
    "pread", "pwrite", "fallocate", "ftruncate", "getrlimit", "unlink", "isatty"};
static_assert(std::tuple_size_v<decltype(Log{}.per_call)> == call_names.size());

// Counts one call and returns the fault that it meets, if any. `moving` is
// the number of bytes a transfer asks for.
const Fault* meet(Call call, int fd, bool interruptible, std::size_t moving = 0,
                  bool writing = false) noexcept {
  // Counted before anything can fail, so refused calls take a number too and shift those of the
  // calls after them.
  const unsigned number = ++state.log.calls;
  ++state.log.per_call[static_cast<std::size_t>(call)];
  for (std::size_t i = 0; i < state.fault_count; ++i) {
    const Fault& f = state.faults[i];
    if (f.call != number) continue;
    // EINTR is left to calls that a signal can interrupt. A short transfer needs two bytes, since
    // half of one is 0, which a reader would take for the end of the file; for the same reason
    // no_transfer is for writes only. Calls that pass no byte count can therefore meet nothing but
    // an error, and use f->error without looking at the kind.
    const bool possible = (f.kind == FaultKind::error && (f.error != EINTR || interruptible)) ||
                          (f.kind == FaultKind::short_transfer && moving >= 2) ||
                          (f.kind == FaultKind::no_transfer && writing && moving >= 1);
    // A fault that cannot happen at this call is passed over: it is not logged and does not wait
    // for a later call.
    if (!possible) continue;
    state.log.met[state.log.met_count++] = {call_names[static_cast<std::size_t>(call)], fd, f};
    return &f;
  }
  return nullptr;
}

// The test for fd >= 0 is needed because free slots hold -1: without it a call on -1 would find a
// free slot and take it for an open one.
Descriptor* descriptor_of(int fd) noexcept {
  for (Descriptor& d : state.descriptors)
    if (d.fd == fd && fd >= 0) return &d;
  return nullptr;
}

Description* description_of(int fd) noexcept {
  const Descriptor* d = descriptor_of(fd);
  return d == nullptr ? nullptr : &state.descriptions[d->description];
}

// A call on a descriptor that is not open: a closed standard stream is no
// fault of the run's; any other is.
int bad_descriptor(int fd) noexcept {
  if (fd < 0 || fd > 2) misuse("a call on a descriptor that is not open");
  // Standard input is left out, since a failed call on it loses no output.
  if (fd == 1 || fd == 2) state.log.output_lost = true;
  return fail(EBADF);
}

// The lowest free number from `lowest` on: a closed standard stream's, or
// one far above the real ones.
int free_number(int lowest) noexcept {
  // With standard input closed, the first open gets 0, as the lowest free number, and the next
  // gets 268435456. A `lowest` of 3 or more skips this loop, so a duplicate asked for above the
  // streams never lands on one.
  for (int n = lowest; n <= 2; ++n)
    if (descriptor_of(n) == nullptr) return n;
  // Ends without a bound of its own, because at most max_descriptors numbers can be taken.
  for (int n = std::max(lowest, first_high_descriptor);; ++n)
    if (descriptor_of(n) == nullptr) return n;
}

// A new descriptor on description `d`, numbered from `lowest` on, or -1.
int new_descriptor(std::size_t d, int lowest) noexcept {
  for (Descriptor& slot : state.descriptors) {
    if (slot.fd >= 0) continue;
    slot = {free_number(lowest), d};
    // Counted only once a slot is found, so that a failure with EMFILE leaves the description's
    // count right.
    ++state.descriptions[d].references;
    return slot.fd;
  }
  return fail(EMFILE);
}

// A new description of `target`, and a descriptor on it.
int open_description(Target target, int access) noexcept {
  for (std::size_t d = 0; d < max_descriptors; ++d) {
    if (state.descriptions[d].references != 0) continue;
    state.descriptions[d] = {0, target, access, Lock::none, false, 0, state.generation};
    return new_descriptor(d, 0);
  }
  return fail(ENFILE);
}

// Whether the description holds the file that another took the place of,
// or that was removed.
bool unlinked(const Description& d) noexcept {
  return d.target == Target::file && d.generation != state.generation;
}

// The bytes of the file that the description holds.
std::string& bytes_of(const Description& d) noexcept {
  return unlinked(d) ? state.unlinked_bytes : state.image.bytes;
}

// What another program does while the run waits for its first lock of the
// file that it found (not of one that it created): the run's descriptions
// keep the old file.
void let_meanwhile_happen() {
  Image& im = state.image;
  if (im.meanwhile == Meanwhile::nothing || state.generation != 0) return;
  if (im.node != Node::regular || !state.file_at_reset) return;
  state.generation = 1;
  state.log.meanwhile_happened = true;
  state.unlinked_bytes = im.bytes;
  state.unlinked_permissions = im.permissions;
  if (im.meanwhile == Meanwhile::replaced) {
    im.bytes = im.replacement;
  } else {
    im.node = Node::missing;
    im.bytes.clear();
  }
}

// With two descriptors on a description, the first release leaves lock and offset alone; the
// second clears the description, which drops the lock and frees the slot.
void release(Descriptor& slot) noexcept {
  Description& d = state.descriptions[slot.description];
  slot.fd = -1;
  if (--d.references == 0) d = {};
}

// Either kind of lock will do for reading. A description whose flock was refused for want of lock
// support passes too, as it has no lock to hold.
bool reads_locked(const Description& d) noexcept {
  return d.lock != Lock::none || d.lockless;
}

// Stricter than for reading: a shared lock is not enough.
bool writes_locked(const Description& d) noexcept {
  return d.lock == Lock::exclusive || d.lockless;
}

// Whether another description of the same target holds a lock that `wanted`
// must wait for.
bool must_wait(const Description& mine, Lock wanted) noexcept {
  return std::any_of(state.descriptions.begin(), state.descriptions.end(),
                     [&](const Description& other) {
                       if (&other == &mine || other.references == 0) return false;
                       if (other.target != mine.target) return false;
                       if (other.generation != mine.generation) return false;  // another file
                       return other.lock == Lock::exclusive ||
                              (other.lock == Lock::shared && wanted == Lock::exclusive);
                     });
}

// Whether a description open for reading holds the FIFO open: a writer
// that may not wait needs one.
bool has_reader() noexcept {
  // Anything but O_WRONLY reads, so a descriptor opened with O_RDWR counts as well. The node is
  // not tested here; open asks only when it is a FIFO.
  return std::any_of(state.descriptions.begin(), state.descriptions.end(),
                     [](const Description& d) {
                       return d.references != 0 && d.target == Target::file && d.access != O_WRONLY;
                     });
}

void fill(const Description& d, struct stat& st) noexcept {
  const Image& im = state.image;
  st = {};
  st.st_nlink = 1;
  st.st_blksize = 4096;
  switch (d.target) {
    case Target::file:
      st.st_ino = 10 + d.generation;
      if (unlinked(d)) {
        st.st_nlink = 0;
        st.st_mode = S_IFREG | state.unlinked_permissions;
        st.st_size = static_cast<off_t>(state.unlinked_bytes.size());
      } else {
        st.st_mode = (im.node == Node::directory ? S_IFDIR
                      : im.node == Node::fifo    ? S_IFIFO
                                                 : S_IFREG) |
                     im.permissions;
        st.st_size = im.node == Node::regular ? static_cast<off_t>(im.bytes.size()) : 0;
      }
      st.st_blocks = (st.st_size + 511) / 512;
      break;
    case Target::directory:
      st.st_ino = 2;
      st.st_mode = S_IFDIR | 0755;
      break;
    case Target::console:
      st.st_ino = 3;
      st.st_mode = S_IFCHR | 0620;
      break;
    default:
      st.st_ino = 4 + static_cast<ino_t>(d.target);
      st.st_mode = S_IFIFO | 0600;
      break;
  }
}

// Bytes from `bytes` at the description's offset, at most `count`.
ssize_t read_from(Description& d, std::string_view bytes, void* buffer, std::size_t count) {
  const std::uint64_t at = d.offset;
  // Must come before the subtraction below, which would wrap round for an offset past the end.
  if (at >= bytes.size()) return 0;
  const std::size_t n = std::min<std::size_t>(count, bytes.size() - at);
  std::memcpy(buffer, bytes.data() + at, n);
  d.offset += n;
  return static_cast<ssize_t>(n);
}

// The endless file's bytes at the description's offset: `count` of them, its
// bytes over and over.
ssize_t read_endless(Description& d, std::string_view bytes, void* buffer, std::size_t count) {
  auto* into = static_cast<char*>(buffer);
  if (bytes.empty()) {
    std::memset(into, 0, count);
  } else {
    for (std::size_t done = 0; done < count;) {
      const std::size_t at = static_cast<std::size_t>((d.offset + done) % bytes.size());
      const std::size_t n = std::min(count - done, bytes.size() - at);
      std::memcpy(into + done, bytes.data() + at, n);
      done += n;
    }
  }
  d.offset += count;
  return static_cast<ssize_t>(count);
}

// A change of the file that the description holds: of one that nobody will
// see again, when another took its place or it was removed.
void note_change(const Description& d) noexcept {
  if (unlinked(d)) misuse("a change of a file that another took the place of, or that was removed");
  ++state.log.changes;
}

// Puts `n` bytes into the description's file at `at`, as far as the size
// limit lets them: the number put, or -1 with EFBIG.
ssize_t put(const Description& d, const void* buffer, std::size_t n, std::uint64_t at) {
  const Image& im = state.image;
  std::string& bytes = bytes_of(d);
  if (n == 0) return 0;
  if (at >= im.size_limit) return fail(EFBIG);
  n = static_cast<std::size_t>(std::min<std::uint64_t>(n, im.size_limit - at));
  if (bytes.size() < at + n) bytes.resize(at + n, '\0');
  std::memcpy(bytes.data() + at, buffer, n);
  note_change(d);
  return static_cast<ssize_t>(n);
}

// The calls, one function for each entry of the table.
struct Calls {
  static int open(const char* path, int flags, mode_t mode) noexcept {
    const std::string_view p(path);
    const bool directory = p == state.directory;
    const bool file = p == "ryn.in" || p == state.file;
    if (directory || file) ++state.log.opens;
    if (const Fault* f = meet(Call::open, -1, true)) return fail(f->error);
    const bool create = (flags & O_CREAT) != 0;
    const bool exclusive = create && (flags & O_EXCL) != 0;
    const int access = flags & O_ACCMODE;
    if (p == "/dev/tty")
      return state.image.console ? open_description(Target::console, access) : fail(ENXIO);
    if (directory) {
      if (exclusive) return fail(EEXIST);
      if (access != O_RDONLY || create) return fail(EISDIR);
      return open_description(Target::directory, access);
    }
    if (!file) return fail(ENOENT);
    Image& im = state.image;
    if (im.node == Node::dangling_link) {
      if (exclusive) return fail(EEXIST);  // O_EXCL never follows a link
      if ((flags & O_NOFOLLOW) != 0) return fail(ELOOP);
      if (!create) return fail(ENOENT);
      // The link is followed, and its target created.
      misuse("a file created through a symbolic link");
      im.node = Node::regular;
      im.permissions = static_cast<mode_t>(mode & 0777 & ~0022);
      im.bytes.clear();
    } else if (im.node == Node::missing) {
      if (!create) return fail(ENOENT);
      im.node = Node::regular;
      im.permissions = static_cast<mode_t>(mode & 0777 & ~0022);
      im.bytes.clear();
    } else {
      if (exclusive) return fail(EEXIST);
      if (im.node == Node::directory && (access != O_RDONLY || create)) return fail(EISDIR);
      if ((flags & O_DIRECTORY) != 0 && im.node != Node::directory) return fail(ENOTDIR);
      if (im.node == Node::fifo && access == O_WRONLY && (flags & O_NONBLOCK) != 0 && !has_reader())
        return fail(ENXIO);
      if ((flags & O_TRUNC) != 0 && access != O_RDONLY && im.node == Node::regular) {
        misuse("an open that empties the file before any lock is taken");
        im.bytes.clear();
      }
    }
    return open_description(Target::file, access);
  }

  // Linux lets the descriptor go even when close reports an error.
  static int close(int fd) noexcept {
    // Here and in the functions below, the fault is fetched before the descriptor is looked up, so
    // that a call on a bad descriptor still takes its number. EBADF then goes before the fault's
    // own error.
    const Fault* f = meet(Call::close, fd, true);
    Descriptor* d = descriptor_of(fd);
    if (d == nullptr) return bad_descriptor(fd);
    release(*d);
    return f != nullptr ? fail(f->error) : 0;
  }

  static int fstat(int fd, struct stat* st) noexcept {
    // Not interruptible, so an EINTR planned for this call is passed over.
    const Fault* f = meet(Call::fstat, fd, false);
    const Description* d = description_of(fd);
    if (d == nullptr) return bad_descriptor(fd);
    if (f != nullptr) return fail(f->error);
    fill(*d, *st);
    return 0;
  }

  // The file's name, the directory's, the console's; no other name is there.
  static int stat(const char* path, struct stat* st) noexcept {
    const Fault* f = meet(Call::stat, -1, false);
    if (f != nullptr) return fail(f->error);
    const std::string_view p(path);
    const Node node = state.image.node;
    const bool file =
        (p == "ryn.in" || p == state.file) && node != Node::missing && node != Node::dangling_link;
    Description named{};
    if (p == state.directory) {
      named.target = Target::directory;
    } else if (p == "/dev/tty" && state.image.console) {
      named.target = Target::console;
    } else if (!file) {
      return fail(ENOENT);
    }
    named.generation = state.generation;
    fill(named, *st);
    return 0;
  }

  static int flock(int fd, int operation) noexcept {
    const Fault* f = meet(Call::flock, fd, true);
    Description* d = description_of(fd);
    if (d == nullptr) return bad_descriptor(fd);
    const int op = operation & ~LOCK_NB;
    // Whatever the lock's own outcome.
    if (d->target == Target::file && op != LOCK_UN) let_meanwhile_happen();
    if (f != nullptr) {
      if (f->error == ENOLCK || f->error == EOPNOTSUPP) d->lockless = true;
      return fail(f->error);
    }
    if (op == LOCK_UN) {
      d->lock = Lock::none;
      return 0;
    }
    if (op != LOCK_SH && op != LOCK_EX) return fail(EINVAL);
    const Lock wanted = op == LOCK_SH ? Lock::shared : Lock::exclusive;
    if (must_wait(*d, wanted)) {
      if ((operation & LOCK_NB) != 0) return fail(EWOULDBLOCK);
      misuse("a wait for a lock that the run holds itself, which never ends");
      return fail(EDEADLK);
    }
    d->lock = wanted;
    ++state.log.locks;
    return 0;
  }

  // F_DUPFD never waits, so no signal interrupts it.
  static int duplicate(int fd, int lowest) noexcept {
    const Fault* f = meet(Call::fcntl, fd, false);
    const Descriptor* d = descriptor_of(fd);
    if (d == nullptr) return bad_descriptor(fd);
    if (f != nullptr) return fail(f->error);
    // The new number refers to the same description, so both share lock and offset, and the lock
    // outlives the closing of either one.
    return new_descriptor(d->description, lowest);
  }

  static ssize_t read(int fd, void* buffer, std::size_t count) noexcept {
    const Fault* f = meet(Call::read, fd, true, count);
    Description* d = description_of(fd);
    if (d == nullptr) return bad_descriptor(fd);
    if (f != nullptr && f->kind == FaultKind::error) return fail(f->error);
    std::size_t wanted = f != nullptr ? count / 2 : count;
    if (state.image.read_chunk != 0) wanted = std::min(wanted, state.image.read_chunk);
    switch (d->target) {
      case Target::input:
        return read_from(*d, state.image.standard_input, buffer, wanted);
      case Target::file:
        if (d->access == O_WRONLY) return fail(EBADF);
        if (unlinked(*d)) return read_from(*d, state.unlinked_bytes, buffer, wanted);
        if (state.image.node == Node::directory) return fail(EISDIR);
        if (state.image.node == Node::fifo) return 0;  // no writer: the end at once
        if (state.image.endless) return read_endless(*d, state.image.bytes, buffer, wanted);
        return read_from(*d, state.image.bytes, buffer, wanted);
      case Target::directory:
        return fail(EISDIR);
      default:
        return fail(EBADF);
    }
  }

  static ssize_t write(int fd, const void* buffer, std::size_t count) noexcept {
    const Fault* f = meet(Call::write, fd, true, count, true);
    Description* d = description_of(fd);
    if (d == nullptr) return bad_descriptor(fd);
    const bool stream = d->target == Target::output || d->target == Target::error;
    if (f != nullptr &&
        (f->kind == FaultKind::error ? f->error != EINTR : f->kind == FaultKind::no_transfer)) {
      if (stream) state.log.output_lost = true;
    }
    if (f != nullptr && f->kind == FaultKind::error) return fail(f->error);
    if (f != nullptr && f->kind == FaultKind::no_transfer) return 0;
    const std::size_t n = f != nullptr ? count / 2 : count;
    const auto* bytes = static_cast<const char*>(buffer);
    switch (d->target) {
      case Target::output:
        state.log.standard_output.append(bytes, n);
        return static_cast<ssize_t>(n);
      case Target::error:
        state.log.standard_error.append(bytes, n);
        return static_cast<ssize_t>(n);
      case Target::console:
        state.log.console.append(bytes, n);
        return static_cast<ssize_t>(n);
      case Target::file: {
        // What is printed never belongs in the parameter file.
        misuse("a write() on the parameter file");
        if (d->access == O_RDONLY) return fail(EBADF);
        const ssize_t put_bytes = put(*d, buffer, n, d->offset);
        if (put_bytes > 0) d->offset += static_cast<std::uint64_t>(put_bytes);
        return put_bytes;
      }
      default:
        return fail(EBADF);
    }
  }

  static ssize_t pread(int fd, void* buffer, std::size_t count, off_t offset) noexcept {
    const Fault* f = meet(Call::pread, fd, true, count);
    const Description* d = description_of(fd);
    if (d == nullptr) return bad_descriptor(fd);
    if (f != nullptr && f->kind == FaultKind::error) return fail(f->error);
    const Image& im = state.image;
    if (d->target == Target::directory) return fail(EISDIR);
    const bool gone = unlinked(*d);
    if (d->target != Target::file || (im.node == Node::fifo && !gone)) return fail(ESPIPE);
    if (d->access == O_WRONLY) return fail(EBADF);
    if (im.node == Node::directory && !gone) return fail(EISDIR);
    if (offset < 0) return fail(EINVAL);
    if (!reads_locked(*d)) misuse("a read without a lock");
    std::size_t wanted = f != nullptr ? count / 2 : count;
    if (im.read_chunk != 0) wanted = std::min(wanted, im.read_chunk);
    const std::string& bytes = bytes_of(*d);
    const auto from = static_cast<std::size_t>(offset);
    if (from >= bytes.size()) return 0;
    const std::size_t n = std::min(wanted, bytes.size() - from);
    std::memcpy(buffer, bytes.data() + from, n);
    return static_cast<ssize_t>(n);
  }

  static ssize_t pwrite(int fd, const void* buffer, std::size_t count, off_t offset) noexcept {
    const Fault* f = meet(Call::pwrite, fd, true, count, true);
    const Description* d = description_of(fd);
    if (d == nullptr) return bad_descriptor(fd);
    if (f != nullptr && f->kind == FaultKind::error) return fail(f->error);
    if (d->target == Target::directory) return fail(EBADF);
    if (d->target != Target::file || (state.image.node == Node::fifo && !unlinked(*d)))
      return fail(ESPIPE);
    if (d->access == O_RDONLY) return fail(EBADF);
    if (offset < 0) return fail(EINVAL);
    if (!writes_locked(*d)) misuse("a write without the exclusive lock");
    if (f != nullptr && f->kind == FaultKind::no_transfer) return 0;
    return put(*d, buffer, f != nullptr ? count / 2 : count, static_cast<std::uint64_t>(offset));
  }

  static int fallocate(int fd, int mode, off_t offset, off_t length) noexcept {
    const Fault* f = meet(Call::fallocate, fd, true);
    const Description* d = description_of(fd);
    if (d == nullptr) return bad_descriptor(fd);
    if (f != nullptr) return fail(f->error);
    const Image& im = state.image;
    if (d->access == O_RDONLY || d->target == Target::directory) return fail(EBADF);
    if ((mode & ~FALLOC_FL_KEEP_SIZE) != 0) return fail(EOPNOTSUPP);
    if (offset < 0 || length <= 0) return fail(EINVAL);
    if (d->target != Target::file || (im.node == Node::fifo && !unlinked(*d))) return fail(ESPIPE);
    if (!writes_locked(*d)) misuse("a reservation without the exclusive lock");
    // Only a reservation that makes the file longer meets the size limit.
    std::string& bytes = bytes_of(*d);
    const auto end = static_cast<std::uint64_t>(offset) + static_cast<std::uint64_t>(length);
    if ((mode & FALLOC_FL_KEEP_SIZE) == 0 && end > bytes.size()) {
      if (end > im.size_limit) return fail(EFBIG);
      bytes.resize(end, '\0');
    }
    note_change(*d);
    return 0;
  }

  static int ftruncate(int fd, off_t length) noexcept {
    const Fault* f = meet(Call::ftruncate, fd, true);
    const Description* d = description_of(fd);
    if (d == nullptr) return bad_descriptor(fd);
    if (f != nullptr) return fail(f->error);
    const Image& im = state.image;
    const bool regular = im.node == Node::regular || unlinked(*d);
    if (d->access == O_RDONLY || d->target != Target::file || !regular || length < 0)
      return fail(EINVAL);
    std::string& bytes = bytes_of(*d);
    const auto size = static_cast<std::uint64_t>(length);
    if (size > bytes.size() && size > im.size_limit) return fail(EFBIG);
    if (!writes_locked(*d)) misuse("a cut without the exclusive lock");
    bytes.resize(static_cast<std::size_t>(length), '\0');
    note_change(*d);
    return 0;
  }

  static int file_size_limit(struct rlimit* limit) noexcept {
    if (const Fault* f = meet(Call::getrlimit, -1, false)) return fail(f->error);
    // The same limit that put, fallocate and ftruncate enforce, so what the caller is told agrees
    // with what its writes meet.
    limit->rlim_cur = state.image.size_limit;
    limit->rlim_max = state.image.size_limit;
    return 0;
  }

  // Only a temporary file of the run's own is ever removed; the memory has
  // none.
  static int unlink(const char* path) noexcept {
    const std::string_view p(path);
    if (p == "ryn.in" || p == state.file || p == state.directory)
      misuse("an unlink of the parameter file or its directory");
    if (const Fault* f = meet(Call::unlink, -1, true)) return fail(f->error);
    return fail(ENOENT);
  }

  // No descriptor of the memory is a terminal; the console is reached by
  // its name only.
  static int isatty(int fd) noexcept {
    const Fault* f = meet(Call::isatty, fd, false);
    if (description_of(fd) == nullptr) {
      // A closed standard stream is no terminal; asking loses nothing.
      if (fd < 0 || fd > 2) misuse("a call on a descriptor that is not open");
      errno = EBADF;
      return 0;
    }
    errno = f != nullptr ? f->error : ENOTTY;
    return 0;
  }
};

constexpr textio::SystemCalls memory_calls = {
    .open = Calls::open,
    .close = Calls::close,
    .fstat = Calls::fstat,
    .stat = Calls::stat,
    .flock = Calls::flock,
    .duplicate = Calls::duplicate,
    .read = Calls::read,
    .write = Calls::write,
    .pread = Calls::pread,
    .pwrite = Calls::pwrite,
    .fallocate = Calls::fallocate,
    .ftruncate = Calls::ftruncate,
    .file_size_limit = Calls::file_size_limit,
    .unlink = Calls::unlink,
    .isatty = Calls::isatty,
};

}  // namespace

// An unknown name gives 0, just like a call that was not made, so a misspelt name goes unnoticed.
unsigned Log::calls_named(std::string_view call) const noexcept {
  for (std::size_t i = 0; i < call_names.size(); ++i)
    if (call == call_names[i]) return per_call[i];
  return 0;
}

// Looks at the faults that were met, not at those planned: one whose call number was never
// reached, or that could not happen there, does not count.
bool Log::ending_fault_met() const noexcept {
  const auto f = met_faults();
  return std::any_of(f.begin(), f.end(), [](const MetFault& m) { return m.may_end_run(); });
}

// Both names change together, as the second is built from the first. open compares paths with them
// exactly, so this must come before a run that uses full paths.
void set_names(std::string_view directory) {
  state.directory.assign(directory);
  state.file = state.directory + "/ryn.in";
}

Image as_found(const Image& image) {
  Image found = image;
  if (image.node != Node::regular) return found;
  if (image.meanwhile == Meanwhile::replaced) found.bytes = image.replacement;
  if (image.meanwhile == Meanwhile::removed) {
    found.node = Node::missing;
    found.bytes.clear();
  }
  found.meanwhile = Meanwhile::nothing;
  return found;
}

void reset(Image image, std::span<const Fault> faults) {
  state.image = std::move(image);
  state.generation = 0;
  state.file_at_reset = state.image.node == Node::regular;
  state.unlinked_bytes.clear();
  state.fault_count = 0;
  for (const Fault& f : faults) {
    if (f.call != 0 && state.fault_count < max_faults) state.faults[state.fault_count++] = f;
  }
  state.log = {};
  state.descriptions = {};
  state.descriptors = {};
  constexpr Target streams[] = {Target::input, Target::output, Target::error};
  for (int fd = 0; fd <= 2; ++fd) {
    if (fd == state.image.closed_stream) continue;
    const auto d = static_cast<std::size_t>(fd);
    state.descriptions[d] = {1, streams[d], fd == 0 ? O_RDONLY : O_WRONLY, Lock::none, false, 0, 0};
    state.descriptors[d] = {fd, d};
  }
}

const Image& image() noexcept {
  return state.image;
}

const Log& log() noexcept {
  return state.log;
}

void install() noexcept {
  textio::system_calls = memory_calls;
}

void uninstall() noexcept {
  textio::system_calls = textio::real_system_calls();
}

// Each duplicate counts by itself. Once a run has closed all it opened the result is 0, whether or
// not the standard streams are open.
unsigned open_descriptors() noexcept {
  return static_cast<unsigned>(
      std::count_if(state.descriptors.begin(), state.descriptors.end(), [](const Descriptor& d) {
        return d.fd >= 0 && !is_stream(state.descriptions[d.description].target);
      }));
}

void check(bool condition, const char* what) {
  if (condition) return;
  // Written with the real write, not through the table, since text in the log would be lost with
  // the abort.
  const std::string line = std::string("fuzz check failed: ") + what + "\n";
  (void)!::write(2, line.data(), line.size());
  std::abort();
}

}  // namespace mpar::fuzz::memory
