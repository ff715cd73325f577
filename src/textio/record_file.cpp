#include "textio/record_file.hpp"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include "textio/system_calls.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace mpar::textio {

detail::Connection& detail_connection(TextFile& file) noexcept {
  return file.c_;
}
const detail::Connection& detail_connection(const TextFile& file) noexcept {
  return file.c_;
}

namespace {

using detail::Block;
using detail::Connection;

// Never blocks on a FIFO or a device before its type is known, never makes a
// terminal the controlling one, and is not passed on to other programs.
constexpr int open_flags = O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

// A file system that keeps no locks is used without one: the run is then no
// safer than without locking, and no worse.
bool keeps_no_locks(int error) noexcept {
  return error == ENOLCK || error == EOPNOTSUPP;
}

enum class LockNow : std::uint8_t { taken, held_by_another, failed };

// Takes the lock if it is free; never waits.
LockNow lock_at_once(int fd, int operation, std::optional<OsFailure>& failure) noexcept {
  if (retrying([&] { return system_calls.flock(fd, operation | LOCK_NB); }) == 0)
    return LockNow::taken;
  if (errno == EWOULDBLOCK) return LockNow::held_by_another;
  if (keeps_no_locks(errno)) return LockNow::taken;
  failure = failure_of("flock");
  return LockNow::failed;
}

// Tells the caller's `wait` of `event`; whether to go on waiting.
bool tell(const LockWait& wait, WaitEvent event, std::string_view name) noexcept {
  return wait.on_event == nullptr || wait.on_event(wait.context, event, name);
}

// --- The locks of this process ----------------------------------------------
//
// The files that this process holds locked alone, each with the thread that
// holds it. A thread that asks for a file it edits itself would wait for its
// own lock for ever, so it is refused at once; another thread waits, as
// another process does, until the edit ends. A connection whose close
// failed is kept here too: the close may have kept the descriptor and its
// lock (Linux never does; elsewhere it may), and the same thread would then
// wait for it for ever as well, until it takes the file's lock again.

enum class Holding : std::uint8_t { edit, after_failed_close };

struct HeldFile {
  FileIdentity file;
  std::thread::id holder;
  Holding how;
};

std::mutex held_files_mutex;
std::vector<HeldFile> held_files;

// Whether this thread edits `file`, or (`even_after_failed_close`) may still
// hold it through a descriptor that a failed close kept.
bool held_by_this_thread(FileIdentity file, bool even_after_failed_close) noexcept {
  const std::lock_guard<std::mutex> guard(held_files_mutex);
  const std::thread::id me = std::this_thread::get_id();
  return std::any_of(held_files.begin(), held_files.end(), [&](const HeldFile& h) {
    return h.file == file && h.holder == me && (h.how == Holding::edit || even_after_failed_close);
  });
}

// Counts `file` as held by this thread; without memory for it, only the
// quick refusal of a nested edit is lost.
bool count_held(FileIdentity file, Holding how) noexcept {
  const std::lock_guard<std::mutex> guard(held_files_mutex);
  try {
    held_files.push_back({file, std::this_thread::get_id(), how});
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

// Lets go of one edit of `file` (when `how` is an edit), or of every failed
// close of it by this thread.
void uncount_held(FileIdentity file, Holding how) noexcept {
  const std::lock_guard<std::mutex> guard(held_files_mutex);
  const std::thread::id me = std::this_thread::get_id();
  auto mine = [&](const HeldFile& h) { return h.file == file && h.how == how && h.holder == me; };
  if (how == Holding::after_failed_close) {
    std::erase_if(held_files, mine);
    return;
  }
  // An edit is ended by the thread that began it, unless it was handed over.
  auto it = std::find_if(held_files.begin(), held_files.end(), mine);
  if (it == held_files.end())
    it = std::find_if(held_files.begin(), held_files.end(),
                      [&](const HeldFile& h) { return h.file == file && h.how == how; });
  if (it != held_files.end()) held_files.erase(it);
}

// --- Forks --------------------------------------------------------------------
//
// A lock belongs to the open file description, which a child forked while
// the file is open shares: closing the parent's descriptor then leaves the
// lock with the child. Only then is an explicit unlock needed, so the
// process's forks are counted, at no cost of a call.

std::atomic<unsigned> forks{0};

// Unused on Windows, which does not fork: its pthread_atfork takes nothing.
[[maybe_unused]] void count_fork() noexcept {
  forks.fetch_add(1, std::memory_order_relaxed);
}

// Whether forks are counted: from the first connection on.
bool counting_forks() noexcept {
  static const bool counting = pthread_atfork(nullptr, count_fork, nullptr) == 0;
  return counting;
}

unsigned forks_so_far() noexcept {
  return counting_forks() ? forks.load(std::memory_order_relaxed) : 0;
}

// Whether the process may have forked since `mark` (from forks_so_far).
bool forked_since(unsigned mark) noexcept {
  return !counting_forks() || forks.load(std::memory_order_relaxed) != mark;
}

// A write that reaches past the file size limit would overwrite the old
// bytes up to the limit and only then fail: it is refused before the first
// byte, as the write itself would end.
std::optional<OsFailure> check_size_limit(std::uint64_t end) noexcept {
  struct rlimit limit {};
  if (system_calls.file_size_limit(&limit) != 0) return failure_of("getrlimit");
  if (limit.rlim_cur != RLIM_INFINITY && end > limit.rlim_cur) return OsFailure{"pwrite", EFBIG};
  return std::nullopt;
}

// Reserves the space of a write without changing what a reader sees: the
// file keeps its length and its bytes until the write itself, so a full disk
// is found before any old byte is overwritten. A file system without
// reservations leaves the check to the write.
std::optional<OsFailure> reserve(int fd, std::uint64_t offset, std::size_t length) noexcept {
  const auto reserving = [&] {
    return system_calls.fallocate(fd, FALLOC_FL_KEEP_SIZE, static_cast<FileOffset>(offset),
                                  static_cast<FileOffset>(length));
  };
  if (retrying(reserving) == 0) return std::nullopt;
  if (errno == EOPNOTSUPP || errno == ENOSYS || errno == EINVAL) return std::nullopt;
  return failure_of("fallocate");
}

std::optional<OsFailure> truncate_to(int fd, std::uint64_t length) noexcept {
  if (retrying([&] { return system_calls.ftruncate(fd, static_cast<FileOffset>(length)); }) != 0)
    return failure_of("ftruncate");
  return std::nullopt;
}

// The number of LF bytes in [begin, end): the line ends of a run of
// commentary that the reader skips, counted at memory speed.
std::int64_t count_line_ends(const char* begin, const char* end) noexcept {
  std::int64_t count = 0;
#if defined(__SSE2__)
  const __m128i lf = _mm_set1_epi8('\n');
  while (end - begin >= 16) {
    // Byte-wide counters hold up to 255 matches before they are summed.
    const std::ptrdiff_t chunks = std::min<std::ptrdiff_t>((end - begin) / 16, 255);
    __m128i counters = _mm_setzero_si128();
    for (std::ptrdiff_t i = 0; i < chunks; ++i, begin += 16) {
      const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(begin));
      counters = _mm_sub_epi8(counters, _mm_cmpeq_epi8(bytes, lf));
    }
    const __m128i sums = _mm_sad_epu8(counters, _mm_setzero_si128());
    count += _mm_cvtsi128_si64(sums) + _mm_cvtsi128_si64(_mm_unpackhi_epi64(sums, sums));
  }
#endif
  for (; begin != end; ++begin) count += *begin == '\n' ? 1 : 0;
  return count;
}

// --- Opening ----------------------------------------------------------------

// Lets go of the lock and the descriptor without writing. The close lets
// the lock go with the descriptor, unless a child forked since the open
// holds a copy of it: then the lock is let go first, so that a later
// connection of the same run, to the same file, never waits for that child.
std::optional<OsFailure> release(Connection& c) noexcept {
  const int fd = c.handle;
  c.handle = -1;
  c.state = FileState::closed;
  if (c.held_here) uncount_held(c.identity, Holding::edit);
  c.held_here = false;
  if (fd < 0 || c.stream) return std::nullopt;  // a stream's descriptor is not ours to close
  if (forked_since(c.forks_at_open)) (void)system_calls.flock(fd, LOCK_UN);
  std::optional<OsFailure> failure = close_descriptor(fd);
  if (failure && c.identity != FileIdentity{})
    (void)count_held(c.identity, Holding::after_failed_close);
  return failure;
}

// The connection could not be opened on disk, or holds no regular file:
// every read reports it.
void fail(Connection& c, OsFailure why) noexcept {
  (void)release(c);
  c.state = FileState::failed;
  c.failure = why;
}

// The file was not taken, for `why` rather than for a failed call: every
// read reports it as the failure `as`.
void refuse(Connection& c, FailureKind why, OsFailure as) noexcept {
  fail(c, as);
  c.refused = why;
}

// How often a name that holds something no open reaches is tried again
// before it is taken for a symbolic link to a missing file: once, for a
// file that another run removed between the two opens.
constexpr int create_attempts = 2;

// Creates the missing file `name`, or opens it when another process has
// just created it: a file that is there is taken as it is, never emptied.
// O_EXCL alone tells that this connection made it. Nothing is created
// through a symbolic link: one that points to a missing file (which anyone
// who may write the directory can make) would create that file, anywhere,
// so the name is opened as it stands and the link refused. Returns -1 with
// errno set, or with `c.refused` set for such a link.
int create_missing(Connection& c, const char* name, int access) noexcept {
  for (int attempt = 0; attempt < create_attempts; ++attempt) {
    int fd = open_retrying(name, access | O_CREAT | O_EXCL | O_NOFOLLOW | open_flags);
    if (fd >= 0) {
      c.created = true;
      return fd;
    }
    if (errno != EEXIST) return -1;
    // Something is there: a file another run has just created, or a link.
    fd = open_retrying(name, access | open_flags);
    if (fd >= 0 || errno != ENOENT) return fd;
  }
  c.refused = FailureKind::dangling_link;
  errno = ENOENT;
  return -1;
}

// Opens the file: read-write when that is asked for and allowed (then
// `lock_alone`), else read-only. Returns a failure only when a missing file
// was to be created and could not be.
std::optional<Failure> open_on_disk(Connection& c, const char* name, Access access,
                                    Missing missing) noexcept {
  const bool writing = access == Access::read_write;
  const int mode = writing ? O_RDWR : O_RDONLY;
  c.forks_at_open = forks_so_far();
  int fd = open_retrying(name, mode | open_flags);
  if (fd < 0 && errno == ENOENT && missing == Missing::create) {
    fd = create_missing(c, name, mode);
    // The creation of a missing file is told as the C library tells it, on
    // every platform.
    if (fd < 0 && c.refused == FailureKind::dangling_link) {
      refuse(c, c.refused, OsFailure{"open", errno});
      return std::nullopt;
    }
    if (fd < 0) return os_failure(OsFailure{"open", errno});
  }
  if (fd >= 0) {
    c.lock_alone = writing;
  } else {
    const int first_error = errno;
    const OsFailure first = failure_of("open");
    if (first_error == EISDIR) c.mode_bits.mode = S_IFDIR;
    // Reading alone may still be allowed: a read-only file system, an
    // immutable file, another owner's file.
    if (!writing || first_error == EISDIR || first_error == ENOENT) {
      fail(c, first);
      return std::nullopt;
    }
    fd = open_retrying(name, O_RDONLY | open_flags);
    if (fd < 0) {
      // The first failure says more, unless the second one says why.
      const bool missing_now = errno == ENOENT;
      const OsFailure second = failure_of("open");
      fail(c, missing_now ? first : second);
      return std::nullopt;
    }
    c.failure = first;  // the first write reports it
  }
  c.handle = clear_of_standard_streams(fd, c.failure);
  if (c.handle < 0) fail(c, *c.failure);
  return std::nullopt;
}

// The bytes from the start that the file system holds in place for the
// file: every block up to the end of its last one, when none of them is
// missing (a sparse file has holes that a write must fill). A write within
// them needs no new space on a file system that writes in place, and on one
// that does not, a reservation would not keep it either.
std::uint64_t space_in_place(const FileStatus& st) noexcept {
  constexpr std::uint64_t sector = 512;  // the unit of st_blocks
  const std::uint64_t block =
      st.st_blksize > 0 ? static_cast<std::uint64_t>(st.st_blksize) : sector;
  const auto size = static_cast<std::uint64_t>(st.st_size);
  const std::uint64_t through_last_block = (size + block - 1) / block * block;
  const auto allocated = static_cast<std::uint64_t>(st.st_blocks) * sector;
  return allocated >= through_last_block ? through_last_block : 0;
}

// The file's type, permission bits and length as `st` gives them; false
// (and the connection failed) for anything but a regular file.
bool keep_regular(Connection& c, const FileStatus& st) noexcept {
  c.mode_bits = {static_cast<std::uint64_t>(st.st_size), st.st_mode};
  c.size = c.mode_bits.size;
  c.space_in_place = space_in_place(st);
  c.identity = identity_of(st);
  if (S_ISREG(st.st_mode)) return true;
  fail(c, {"open", S_ISDIR(st.st_mode) ? EISDIR : EINVAL});
  return false;
}

// The refusal of a file that this thread edits itself (or may still hold
// through a descriptor that a failed close kept, when `waiting`): its lock
// would never come.
bool edited_here(Connection& c, bool waiting) noexcept {
  if (!held_by_this_thread(c.identity, waiting)) return false;
  refuse(c, FailureKind::edited_here, {"flock", EDEADLK});
  return true;
}

// Waits for the lock that another holds, telling `wait`. Nothing is waited
// for that is no regular file (a directory or a FIFO that someone holds
// locked), nor a file that this thread edits, whose lock would never come.
// False when the connection failed instead.
bool wait_for_lock(Connection& c, int operation, std::string_view name,
                   const LockWait& wait) noexcept {
  FileStatus st{};
  if (system_calls.fstat(c.handle, &st) != 0) {
    fail(c, failure_of("fstat"));
    return false;
  }
  if (!keep_regular(c, st) || edited_here(c, true)) return false;
  bool go_on = tell(wait, WaitEvent::begins, name);
  std::optional<OsFailure> failure;
  while (go_on) {
    if (system_calls.flock(c.handle, operation) == 0) break;
    if (errno == EINTR) {
      go_on = tell(wait, WaitEvent::interrupted, name);
      continue;
    }
    if (!keeps_no_locks(errno)) failure = failure_of("flock");
    break;
  }
  (void)tell(wait, WaitEvent::ends, name);
  if (failure) {
    fail(c, *failure);
  } else if (!go_on) {
    refuse(c, FailureKind::wait_given_up, {"flock", EINTR});
  }
  return !failure && go_on;
}

// What became of the file's name, looked up under the lock.
enum class NameNow : std::uint8_t { same_file, moved, failed };

// Under the lock, the name must still stand for the file locked: another
// program may have put another file in its place, or removed it, while this
// one waited, and the file this connection holds would then be read and
// written for nobody.
NameNow look_up_again(Connection& c, const FileStatus& st) noexcept {
  FileStatus named{};
  if (system_calls.stat(c.name.c_str(), &named) != 0) {
    if (errno == ENOENT) return NameNow::moved;
    fail(c, failure_of("stat"));
    return NameNow::failed;
  }
  return st.st_nlink > 0 && identity_of(named) == identity_of(st) ? NameNow::same_file
                                                                  : NameNow::moved;
}

// Takes the lock (alone for writing, shared for reading) and, under it, the
// file's type, permission bits and length. Only a regular file is kept, and
// only the one that the name stands for: false when another took its name
// (the connection is then to be opened again).
bool take(Connection& c, const LockWait& wait) noexcept {
  const int operation = c.lock_alone ? LOCK_EX : LOCK_SH;
  std::optional<OsFailure> failure;
  switch (lock_at_once(c.handle, operation, failure)) {
    case LockNow::taken:
      break;
    case LockNow::failed:
      fail(c, *failure);
      return true;
    case LockNow::held_by_another:
      if (!wait_for_lock(c, operation, c.name, wait)) return true;
      break;
  }
  FileStatus st{};
  if (system_calls.fstat(c.handle, &st) != 0) {
    fail(c, failure_of("fstat"));
    return true;
  }
  if (!keep_regular(c, st)) return true;
  const NameNow now = look_up_again(c, st);
  if (now == NameNow::moved) return false;
  // On a file system without locks, the lock of a nested edit came at once.
  if (now == NameNow::failed || edited_here(c, false)) return true;
  // The lock came: no descriptor that a failed close kept holds it.
  uncount_held(c.identity, Holding::after_failed_close);
  if (c.lock_alone) c.held_here = count_held(c.identity, Holding::edit);
  c.state = FileState::connected;
  return true;
}

// --- Bytes held in memory -----------------------------------------------------

// The file's bytes from `offset` on that memory holds: the first block as it
// was read, while it is the input block or kept aside as the head.
std::string_view held(const Connection& c, std::uint64_t offset) noexcept {
  const char* bytes = nullptr;
  std::size_t valid = 0;
  if (c.stream) {
    if (c.kept.whole()) {
      bytes = c.kept.memory().data();
      valid = c.kept.memory().size();
    }
  } else if (c.head) {
    bytes = c.head.get();
    valid = c.head_valid;
  } else if (c.block.bytes && c.block.offset == 0) {
    bytes = c.block.bytes.get();
    valid = c.block.valid;
  }
  if (offset >= valid) return {};
  return {bytes + offset, valid - static_cast<std::size_t>(offset)};
}

// After a write, memory holds the new bytes where it held the old ones.
void refresh(char* bytes, std::uint64_t base, std::size_t valid, std::uint64_t offset,
             std::string_view written) noexcept {
  if (bytes == nullptr) return;
  const std::uint64_t from = std::max(base, offset);
  const std::uint64_t to = std::min(base + valid, offset + written.size());
  if (from < to)
    std::memcpy(bytes + (from - base), written.data() + (from - offset),
                static_cast<std::size_t>(to - from));
}

void refresh_held(Connection& c, std::uint64_t offset, std::string_view written) noexcept {
  refresh(c.head.get(), 0, c.head_valid, offset, written);
  refresh(c.block.bytes.get(), c.block.offset, c.block.valid, offset, written);
}

// The old bytes of the `length` (at most a block) bytes from `offset` on, as
// far as the file reaches: from memory when it holds them, else read through
// the connection.
std::optional<OsFailure> old_bytes(Connection& c, std::uint64_t offset, std::size_t length,
                                   std::string_view& old) noexcept {
  length = std::min(length, block_size);
  const std::size_t wanted =
      offset < c.size ? static_cast<std::size_t>(std::min<std::uint64_t>(length, c.size - offset))
                      : 0;
  const std::string_view memory = held(c, offset);
  if (memory.size() >= wanted) {
    old = memory.substr(0, wanted);
    return std::nullopt;
  }
  if (!c.scratch) {
    c.scratch.reset(new (std::nothrow) char[block_size]);
    if (!c.scratch) return OsFailure{"pread", ENOMEM};
  }
  std::size_t got = 0;
  if (const auto failure = read_at(c.handle, c.scratch.get(), wanted, offset, got)) return failure;
  old = {c.scratch.get(), got};
  return std::nullopt;
}

// Puts the input block at `offset`, empty. The first block of the file is
// kept aside when the block leaves it: a rewrite from the start needs its
// old bytes.
bool move_block(Connection& c, std::uint64_t offset) noexcept {
  Block& b = c.block;
  if (b.bytes && b.offset == 0 && offset != 0 && b.valid > 0) {
    c.head = std::move(b.bytes);
    c.head_valid = b.valid;
  } else if (b.bytes && offset == 0 && c.head) {
    b.bytes = std::move(c.head);  // the head comes back as the first block
    b.offset = 0;
    b.valid = c.head_valid;
    b.cursor = 0;
    c.head_valid = 0;
    return true;
  }
  if (!b.bytes) {
    // Room for the whole file and one byte more (so that one read finds its
    // end), up to a block; every buffer of the connection has the same room.
    // Left uninitialised, and no larger than the file: a run touches no page
    // that its data does not reach.
    if (b.capacity == 0)
      b.capacity = static_cast<std::size_t>(std::min<std::uint64_t>(c.size + 1, block_size));
    b.bytes.reset(new (std::nothrow) char[b.capacity]);
    if (!b.bytes) {
      c.failure = OsFailure{"pread", ENOMEM};
      return false;
    }
  }
  if (offset == 0 && b.offset == 0) {
    b.cursor = 0;  // the first block stays as it was read
    return true;
  }
  b.offset = offset;
  b.valid = 0;
  b.cursor = 0;
  return true;
}

// Reads the next bytes of a stream into the block, and keeps them. A read
// past what a stream that refuses more keeps fails, with the error that
// says a file is too large.
bool refill_stream(Connection& c) noexcept {
  Block& b = c.block;
  b.offset += b.valid;
  b.valid = 0;
  b.cursor = 0;
  if (c.stream_ended) return true;
  const ssize_t n =
      retrying([&] { return system_calls.read(c.handle, b.bytes.get(), b.capacity); });
  if (n < 0) {
    c.failure = failure_of("read");
    return false;
  }
  b.valid = static_cast<std::size_t>(n);
  c.stream_ended = n == 0;
  c.size = b.offset + b.valid;
  if (c.kept.append({b.bytes.get(), b.valid})) return true;
  c.failure = OsFailure{"read", EFBIG};
  return false;
}

// Reads the block that follows the current one. No byte back means the
// data has ended.
bool refill(Connection& c) noexcept {
  if (c.stream) return refill_stream(c);
  if (!move_block(c, c.block.offset + c.block.valid)) return false;
  Block& b = c.block;
  const ssize_t n = retrying([&] {
    return system_calls.pread(c.handle, b.bytes.get(), b.capacity,
                              static_cast<FileOffset>(b.offset));
  });
  if (n < 0) {
    c.failure = failure_of("pread");
    return false;
  }
  b.valid = static_cast<std::size_t>(n);
  return true;
}

// --- Writing -----------------------------------------------------------------

// Puts the old bytes of a range back after a write that failed half way,
// and the old length, as far as the file lets it.
void restore(Connection& c, std::uint64_t offset, std::size_t written,
             std::string_view old) noexcept {
  std::size_t put_back = 0;
  const std::size_t overwritten = std::min(written, old.size());
  if (overwritten > 0) (void)write_at(c.handle, old.data(), overwritten, offset, put_back);
  if (offset + written > c.size) (void)truncate_to(c.handle, c.size);
}

// Writes `bytes` over the old bytes `old` at `offset`. A size limit is
// checked and the space reserved before the first byte is written, and a
// write that fails half way is undone.
std::optional<OsFailure> overwrite(Connection& c, std::uint64_t offset, std::string_view bytes,
                                   std::string_view old) noexcept {
  const std::uint64_t end = offset + bytes.size();
  if (const auto failure = check_size_limit(end)) return failure;
  if (end > c.space_in_place) {
    if (const auto failure = reserve(c.handle, offset, bytes.size())) return failure;
  }
  std::size_t written = 0;
  if (const auto failure = write_at(c.handle, bytes.data(), bytes.size(), offset, written)) {
    restore(c, offset, written, old);
    return failure;
  }
  c.size = std::max(c.size, end);
  return std::nullopt;
}

// Writes the placed output, unless the file holds those very bytes already.
// Any failure leaves the old bytes and the old length.
std::optional<OsFailure> flush(Connection& c) noexcept {
  if (!c.out.empty()) {
    std::string_view old;
    if (const auto failure = old_bytes(c, c.out_offset, c.out.size(), old)) return failure;
    const bool same = old == c.out;
    if (!same) {
      if (const auto failure = overwrite(c, c.out_offset, c.out, old)) return failure;
      refresh_held(c, c.out_offset, c.out);
    }
    c.out_offset += c.out.size();
    c.out.clear();
  }
  c.end_mark = c.out_offset;
  return std::nullopt;
}

// Places `bytes` after the output placed so far, flushing a block's worth
// at a time, so that a record of any length is written in bounded memory.
std::optional<OsFailure> place(Connection& c, std::string_view bytes) {
  while (c.out.size() + bytes.size() > block_size) {
    const std::size_t n = block_size - c.out.size();
    c.out.append(bytes.substr(0, n));
    bytes.remove_prefix(n);
    if (const auto failure = flush(c)) return failure;
  }
  c.out.append(bytes);
  return std::nullopt;
}

// Flushes pending output and cuts the file after the data written on this
// connection, from the length it knows: the file is locked for this
// connection alone while it writes.
std::optional<OsFailure> flush_and_cut(Connection& c) noexcept {
  if (c.state == FileState::writing) {
    if (const auto failure = flush(c)) return failure;
  }
  if (!c.end_mark || c.size <= *c.end_mark) return std::nullopt;
  if (const auto failure = truncate_to(c.handle, *c.end_mark)) return failure;
  c.size = *c.end_mark;
  return std::nullopt;
}

// What a request on a connection that holds no open file reports.
Status status_of_failed(const Connection& c) noexcept {
  return S_ISDIR(c.mode_bits.mode) ? Status::is_directory : Status::os_failure;
}

// --- Reading -----------------------------------------------------------------

// What the part of a record's line that is passed over, `from` to `to`,
// says of the record: whether the CR that ended it (`after_cr`) hides more
// than CRs, and whether it holds `mark` (none when negative).
void note_passed(RecordEnd& end, const char* from, const char* to, bool after_cr,
                 int mark) noexcept {
  if (from >= to) return;
  if (after_cr && !end.cr_hides_text)
    end.cr_hides_text = std::find_if(from, to, [](char ch) { return ch != '\r'; }) != to;
  if (mark >= 0 && !end.mark_unread)
    end.mark_unread = std::memchr(from, mark, static_cast<std::size_t>(to - from)) != nullptr;
}

// Copies the record at the cursor into `buffer`, then skips the rest of
// its physical line. Only the bytes that fit are copied, so a line of any
// length is read in constant memory. `mark` (none when negative) is looked
// for in what is skipped.
Status next_record(Connection& c, std::span<char> buffer, std::size_t& delivered,
                   int mark) noexcept {
  Block& b = c.block;
  if (b.cursor == b.valid) {
    if (!refill(c)) return Status::os_failure;
    if (b.valid == 0) {
      c.state = FileState::at_end;
      return Status::end_of_file;
    }
  }
  std::size_t copied = 0;
  // Whether the record's characters are still being copied (a record read
  // into no room is only passed over).
  bool in_record = !buffer.empty();
  bool after_cr = false;  // a CR ended the record
  RecordEnd end;
  for (;;) {
    const char* begin = b.bytes.get() + b.cursor;
    const std::size_t unread = b.valid - b.cursor;
    const auto* lf = static_cast<const char*>(std::memchr(begin, '\n', unread));
    const std::size_t line_part = lf != nullptr ? static_cast<std::size_t>(lf - begin) : unread;
    // Once the buffer is full nothing more is copied, so a CR past its
    // room changes nothing and is not looked for: only the character right
    // after the room tells whether the record goes on.
    const std::size_t room = buffer.size() - copied;
    std::size_t passed = 0;  // where the part of the line passed over starts
    if (in_record && room > 0) {
      const std::size_t looked_at = std::min(line_part, room);
      const auto* cr = static_cast<const char*>(std::memchr(begin, '\r', looked_at));
      const std::size_t n = cr != nullptr ? static_cast<std::size_t>(cr - begin) : looked_at;
      if (n > 0) std::memcpy(buffer.data() + copied, begin, n);
      copied += n;
      in_record = cr == nullptr;
      after_cr = cr != nullptr;
      if (in_record && line_part > n) [[unlikely]] {
        end.longer = begin[n] != '\r';
        after_cr = !end.longer;
        in_record = false;
      }
      passed = after_cr ? n + 1 : n;
    } else if (in_record && line_part > 0) [[unlikely]] {
      end.longer = begin[0] != '\r';
      after_cr = !end.longer;
      in_record = false;
      passed = after_cr ? 1 : 0;
    }
    note_passed(end, begin + passed, begin + line_part, after_cr, mark);
    if (lf != nullptr) {
      b.cursor += line_part + 1;
      break;
    }
    b.cursor = b.valid;
    if (!refill(c)) return Status::os_failure;
    if (b.valid == 0) {  // a last line without a line end
      end.unended = true;
      break;
    }
  }
  delivered = copied;
  c.state = FileState::reading;
  c.last_record = end;
  return Status::ok;
}

// Whether the connection can be read from; output placed before is written
// first, and reading goes on behind it.
Status ready_to_read(Connection& c) noexcept {
  switch (c.state) {
    case FileState::closed:
      return Status::os_failure;
    case FileState::failed:
      return status_of_failed(c);
    case FileState::writing:
      if (const auto failure = flush(c)) {
        c.failure = failure;
        return Status::os_failure;
      }
      if (!move_block(c, c.out_offset)) return Status::os_failure;
      c.state = FileState::reading;
      return Status::ok;
    default:
      return Status::ok;
  }
}

// Why nothing goes through a connection that is not open; nothing when it is.
std::optional<Failure> not_open(const Connection& c) noexcept {
  if (c.state == FileState::closed) return refusal(FailureKind::not_connected);
  if (c.state == FileState::failed && c.refused != FailureKind::os_call) return refusal(c.refused);
  if (c.state == FileState::failed) return os_failure(c.failure.value_or(OsFailure{"open", EBADF}));
  return std::nullopt;
}

// Whether a write may go through this connection at all.
std::optional<Failure> refusal_to_write(const Connection& c) noexcept {
  if (c.stream) return refusal(FailureKind::permission_denied);  // it is only ever read
  if (auto failure = not_open(c)) return failure;
  if (!c.mode_bits.writable()) return refusal(FailureKind::permission_denied);
  if (!c.lock_alone) {
    return c.failure ? os_failure(*c.failure) : refusal(FailureKind::permission_denied);
  }
  return std::nullopt;
}

}  // namespace

TextFile::~TextFile() {
  (void)release(c_);
}

void open_text_stream(TextFile& file, std::int32_t unit, int fd, std::size_t keep_limit,
                      Beyond beyond) {
  Connection& c = detail_connection(file);
  (void)release(c);
  c = Connection{};
  c.unit = unit;
  c.stream = true;
  c.handle = fd;
  c.kept = Spool(keep_limit, beyond);
  c.block.capacity = block_size;
  c.block.bytes.reset(new (std::nothrow) char[block_size]);
  if (!c.block.bytes) {
    c.state = FileState::failed;
    c.failure = OsFailure{"read", ENOMEM};
    return;
  }
  c.state = FileState::connected;
}

std::optional<Failure> open_text_file(TextFile& file, std::int32_t unit, std::string_view name,
                                      Access access, Missing missing, const LockWait& wait) {
  Connection& c = detail_connection(file);
  (void)release(c);  // a connection is replaced, never doubled
  std::string path(name);
  for (int opened = 1;; ++opened) {
    c = Connection{};
    c.unit = unit;
    c.name = std::move(path);
    if (auto failure = open_on_disk(c, c.name.c_str(), access, missing)) return failure;
    if (c.state == FileState::failed || take(c, wait)) return std::nullopt;
    // Another file took the name while this connection waited: the name is
    // opened again, as if it had been found so.
    (void)release(c);
    path = std::move(c.name);
    if (opened == max_opens) {
      c.name = std::move(path);
      refuse(c, FailureKind::replaced, {"stat", ESTALE});
      return std::nullopt;
    }
  }
}

std::optional<Failure> name_still_stands(const TextFile& file) {
  const Connection& c = detail_connection(file);
  if (auto failure = not_open(c)) return failure;
  FileStatus named{};
  if (system_calls.stat(c.name.c_str(), &named) != 0) {
    if (errno == ENOENT) return refusal(FailureKind::removed);
    return os_failure(failure_of("stat"));
  }
  if (identity_of(named) != c.identity) return refusal(FailureKind::replaced);
  return std::nullopt;
}

bool names_directory(std::string_view name) {
  FileStatus st{};
  return system_calls.stat(std::string(name).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

Status read_record(TextFile& file, std::span<char> buffer) noexcept {
  std::size_t length = 0;
  const Status s = read_record(file, buffer, length);
  if (s == Status::ok)
    std::fill(buffer.begin() + static_cast<std::ptrdiff_t>(length), buffer.end(), ' ');
  return s;
}

Status read_record(TextFile& file, std::span<char> buffer, std::size_t& length) noexcept {
  Connection& c = detail_connection(file);
  if (const Status s = ready_to_read(c); s != Status::ok) return s;
  return next_record(c, buffer, length, -1);
}

Status read_record(TextFile& file, std::span<char> buffer, std::size_t& length,
                   char unread_mark) noexcept {
  Connection& c = detail_connection(file);
  if (const Status s = ready_to_read(c); s != Status::ok) return s;
  return next_record(c, buffer, length, static_cast<unsigned char>(unread_mark));
}

// Whole lines of the block before the first `mark` (or before the end of the
// block) cannot hold it and are passed in one step. The line that holds the
// mark, or runs on into the next block, is left to read_record.
Status skip_records_without(TextFile& file, char mark, std::int64_t& skipped) noexcept {
  Connection& c = detail_connection(file);
  if (c.state != FileState::reading && c.state != FileState::positioned) {
    return Status::ok;  // read_record opens, reports or flushes as it must
  }
  Block& b = c.block;
  for (;;) {
    if (b.cursor == b.valid) {
      if (!refill(c)) return Status::os_failure;
      if (b.valid == 0) return Status::ok;
    }
    const char* from = b.bytes.get() + b.cursor;
    const std::size_t unread = b.valid - b.cursor;
    const auto* found = static_cast<const char*>(std::memchr(from, mark, unread));
    const std::size_t clear = found != nullptr ? static_cast<std::size_t>(found - from) : unread;
    const auto* last_lf = static_cast<const char*>(memrchr(from, '\n', clear));
    if (last_lf == nullptr) return Status::ok;
    skipped += count_line_ends(from, last_lf + 1);
    b.cursor += static_cast<std::size_t>(last_lf + 1 - from);
    if (found != nullptr || b.cursor != b.valid) return Status::ok;
  }
}

// Reads a stream on to its end, or until more than `enough` bytes have come.
Status read_stream_on(Connection& c, std::uint64_t enough) noexcept {
  while (!c.stream_ended && c.size <= enough) {
    c.block.cursor = c.block.valid;
    if (!refill_stream(c)) return Status::os_failure;
  }
  return Status::ok;
}

Status holds_exactly(TextFile& file, std::string_view bytes, bool& same) {
  Connection& c = detail_connection(file);
  same = false;
  if (const Status s = ready_to_read(c); s != Status::ok) return s;
  if (c.stream) {
    if (const Status s = read_stream_on(c, bytes.size()); s != Status::ok) return s;
    if (!c.stream_ended || !c.kept.whole() || c.kept.size() != bytes.size()) return Status::ok;
    std::size_t at = 0;
    bool equal = true;
    if (const auto failure = c.kept.replay([&](std::string_view part) {
          equal = bytes.substr(at, part.size()) == part;
          at += part.size();
          return equal;
        })) {
      c.failure = failure;
      return Status::os_failure;
    }
    same = equal;
    return Status::ok;
  }
  if (c.size != bytes.size()) return Status::ok;
  // A block at a time, so that a file of any length is compared in bounded
  // memory; the first block usually is in memory already.
  for (std::uint64_t offset = 0; offset < bytes.size(); offset += block_size) {
    const std::string_view part = bytes.substr(offset, block_size);
    std::string_view old;
    if (const auto failure = old_bytes(c, offset, part.size(), old)) {
      c.failure = failure;
      return Status::os_failure;
    }
    if (old != part) return Status::ok;
  }
  same = true;
  return Status::ok;
}

const Spool& stream_kept(const TextFile& file) noexcept {
  return detail_connection(file).kept;
}

// The rest of the stream is read into the spool before `sink` gets a byte,
// so that it gets all or none of them: a part could pass for the whole.
// Reading stops once the spool no longer holds every byte.
Status replay_stream(TextFile& file, const std::function<bool(std::string_view)>& sink) {
  Connection& c = detail_connection(file);
  if (!c.stream || c.state == FileState::closed || c.state == FileState::failed)
    return Status::os_failure;
  while (!c.stream_ended && c.kept.whole()) {
    c.block.cursor = c.block.valid;
    if (!refill_stream(c)) return Status::os_failure;
  }
  if (!c.kept.whole()) {
    c.failure = c.kept.failure().value_or(OsFailure{"read", EFBIG});
    return Status::os_failure;
  }
  if (const auto failure = c.kept.replay(sink)) {
    c.failure = failure;
    return Status::os_failure;
  }
  return Status::ok;
}

Status read_whole(TextFile& file, std::string& bytes) {
  Connection& c = detail_connection(file);
  if (const Status s = ready_to_read(c); s != Status::ok) return s;
  if (c.stream) {
    bytes.clear();
    return replay_stream(file, [&](std::string_view part) {
      bytes.append(part);
      return true;
    });
  }
  const std::string_view memory = held(c, 0);
  bytes.assign(memory.substr(0, std::min<std::uint64_t>(memory.size(), c.size)));
  while (bytes.size() < c.size) {
    const std::size_t start = bytes.size();
    const auto length =
        static_cast<std::size_t>(std::min<std::uint64_t>(c.size - start, block_size));
    bytes.resize(start + length);
    std::size_t got = 0;
    if (const auto failure = read_at(c.handle, bytes.data() + start, length, start, got)) {
      c.failure = failure;
      return Status::os_failure;
    }
    bytes.resize(start + got);
    if (got == 0) break;  // shorter than it was found under the lock: nothing more is there
  }
  return Status::ok;
}

std::optional<Failure> write_refusal(const TextFile& file) noexcept {
  return refusal_to_write(detail_connection(file));
}

std::optional<Failure> write_record(TextFile& file, std::string_view record) {
  Connection& c = detail_connection(file);
  if (auto refused = refusal_to_write(c)) return refused;
  if (c.state != FileState::writing) {
    // Output starts where reading stands (at the start after a rewind).
    c.out_offset = c.block.offset + c.block.cursor;
    c.state = FileState::writing;
  }
  // A record that fits in the block with its line end, as every record of
  // a parameter file does, goes in with no check for a full block.
  if (c.out.size() + record.size() + line_end.size() <= block_size) {
    if (c.out.capacity() == 0) c.out.reserve(8192);
    c.out.append(record);
    c.out.append(line_end);
    return std::nullopt;
  }
  if (const auto failure = place(c, record)) return os_failure(*failure);
  if (const auto failure = place(c, line_end)) return os_failure(*failure);
  return std::nullopt;
}

std::optional<Failure> rewind_file(TextFile& file) {
  Connection& c = detail_connection(file);
  if (auto failure = not_open(c)) return failure;
  if (c.state == FileState::writing) {
    if (const auto failure = flush(c)) return os_failure(*failure);
  }
  if (!move_block(c, 0)) return os_failure(*c.failure);
  c.state = FileState::positioned;
  return std::nullopt;
}

void release_text_file(TextFile& file) noexcept {
  Connection& c = detail_connection(file);
  (void)release(c);
  c.out.clear();
}

std::optional<Failure> close_text_file(TextFile& file) {
  Connection& c = detail_connection(file);
  if (c.state == FileState::closed || c.state == FileState::failed) {
    c.state = FileState::closed;
    return std::nullopt;
  }
  const std::optional<OsFailure> failure = flush_and_cut(c);
  const std::optional<OsFailure> closing = release(c);
  if (failure) return os_failure(*failure);
  if (closing) return os_failure(*closing);
  return std::nullopt;
}

}  // namespace mpar::textio
