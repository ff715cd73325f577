#include "textio/record_file.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace mpar::textio {

namespace detail {
namespace {

// The calls themselves. open takes its mode only with O_CREAT; passing it
// always is harmless.
constexpr SystemCalls os_calls = {
    .open = [](const char* path, int flags, mode_t mode) { return ::open(path, flags, mode); },
    .close = [](int fd) { return ::close(fd); },
    .stat = [](const char* path, struct stat* st) { return ::stat(path, st); },
    .fstat = [](int fd, struct stat* st) { return ::fstat(fd, st); },
    .flock = [](int fd, int operation) { return ::flock(fd, operation); },
    .pread = [](int fd, void* buffer, std::size_t count,
                off_t offset) { return ::pread(fd, buffer, count, offset); },
    .pwrite = [](int fd, const void* buffer, std::size_t count,
                 off_t offset) { return ::pwrite(fd, buffer, count, offset); },
    .fallocate = [](int fd, int mode, off_t offset,
                    off_t length) { return ::fallocate(fd, mode, offset, length); },
    .ftruncate = [](int fd, off_t length) { return ::ftruncate(fd, length); },
    .file_size_limit = [](struct rlimit* limit) { return ::getrlimit(RLIMIT_FSIZE, limit); },
};

}  // namespace

const SystemCalls& real_system_calls() noexcept {
  return os_calls;
}

SystemCalls system_calls = os_calls;

}  // namespace detail

namespace {

using detail::system_calls;

// Must be called right after the failing call, before anything can change
// errno.
OsFailure failure_of(const char* call) noexcept {
  return {call, errno};
}

std::optional<Failure> failed(OsFailure os) noexcept {
  return stop::os_failure(os);
}

constexpr std::string_view line_end = "\r\n";

// Every file of this process may be read and written by others meanwhile.
constexpr mode_t new_file_mode = 0666;

// Never blocks on a FIFO or a device before its type is known, never makes a
// terminal the controlling one, and is not passed on to other programs.
constexpr int open_flags = O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

ModeBits mode_bits_of(const struct stat& st) noexcept {
  return {static_cast<std::uint64_t>(st.st_size), st.st_mode};
}

int open_retrying(const char* name, int flags) noexcept {
  for (;;) {
    const int fd = system_calls.open(name, flags, new_file_mode);
    if (fd >= 0 || errno != EINTR) return fd;
  }
}

// close is never retried: on Linux the descriptor is gone even after EINTR,
// and a retry could close a descriptor opened meanwhile.
std::optional<OsFailure> close_descriptor(int fd) noexcept {
  if (system_calls.close(fd) != 0 && errno != EINTR) return failure_of("close");
  return std::nullopt;
}

// Waits for the lock. A file system that keeps no locks is used without one:
// the run is then no safer than without locking, and no worse.
std::optional<OsFailure> lock(int fd, int operation) noexcept {
  while (system_calls.flock(fd, operation) != 0) {
    if (errno == EINTR) continue;
    if (errno == ENOLCK || errno == EOPNOTSUPP) return std::nullopt;
    return failure_of("flock");
  }
  return std::nullopt;
}

// Reads `length` bytes at `offset`, continuing short reads; fewer only where
// the file ends. Returns the number of bytes read.
std::optional<OsFailure> read_at(int fd, char* into, std::size_t length, std::uint64_t offset,
                                 std::size_t& got) noexcept {
  got = 0;
  while (got < length) {
    const ssize_t n =
        system_calls.pread(fd, into + got, length - got, static_cast<off_t>(offset + got));
    if (n < 0) {
      if (errno == EINTR) continue;
      return failure_of("pread");
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  return std::nullopt;
}

// Writes `length` bytes at `offset`, continuing short writes. `written`
// tells how far it came when it fails.
std::optional<OsFailure> write_at(int fd, const char* from, std::size_t length,
                                  std::uint64_t offset, std::size_t& written) noexcept {
  written = 0;
  while (written < length) {
    const ssize_t n = system_calls.pwrite(fd, from + written, length - written,
                                          static_cast<off_t>(offset + written));
    if (n < 0) {
      if (errno == EINTR) continue;
      return failure_of("pwrite");
    }
    if (n == 0) return OsFailure{"pwrite", EIO};
    written += static_cast<std::size_t>(n);
  }
  return std::nullopt;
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
  while (system_calls.fallocate(fd, FALLOC_FL_KEEP_SIZE, static_cast<off_t>(offset),
                                static_cast<off_t>(length)) != 0) {
    if (errno == EINTR) continue;
    if (errno == EOPNOTSUPP || errno == ENOSYS || errno == EINVAL) return std::nullopt;
    return failure_of("fallocate");
  }
  return std::nullopt;
}

std::optional<OsFailure> truncate_to(int fd, std::uint64_t length) noexcept {
  while (system_calls.ftruncate(fd, static_cast<off_t>(length)) != 0) {
    if (errno != EINTR) return failure_of("ftruncate");
  }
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

// Moves the block to `offset`, empty.
void reset(Block& block, std::uint64_t offset) noexcept {
  block.offset = offset;
  block.valid = 0;
  block.cursor = 0;
}

}  // namespace

// Everything that touches the inside of a connection.
struct FileAccess {
  // Finds the file's size and permission bits; a missing file is created
  // empty first, unless it is to be left missing. O_EXCL makes sure that a
  // file another process has just created is taken as it is, never emptied.
  static std::optional<OsFailure> look_up_or_create(TextFile& file) noexcept {
    const char* name = file.name_.c_str();
    struct stat st {};
    if (system_calls.stat(name, &st) == 0) {
      file.mode_bits_ = mode_bits_of(st);
      return std::nullopt;
    }
    if (file.missing_ == Missing::leave) {
      return errno == ENOENT ? std::nullopt : std::optional(failure_of("stat"));
    }
    // Whatever the look-up met, the creation below names the cause: the
    // file is there after all (EEXIST), or the open that fails says why.
    int fd = open_retrying(name, O_WRONLY | O_CREAT | O_EXCL | open_flags);
    if (fd < 0 && errno == EEXIST) {
      if (system_calls.stat(name, &st) == 0) {
        file.mode_bits_ = mode_bits_of(st);
        return std::nullopt;
      }
      // A symbolic link to a missing file: create the file that it names.
      fd = open_retrying(name, O_WRONLY | O_CREAT | open_flags);
    }
    if (fd < 0) return failure_of("open");
    std::optional<OsFailure> failure;
    if (system_calls.fstat(fd, &st) == 0) {
      file.mode_bits_ = mode_bits_of(st);
    } else {
      failure = failure_of("fstat");
    }
    const std::optional<OsFailure> closing = close_descriptor(fd);
    return failure ? failure : closing;
  }

  // Whether this connection may change the file at all.
  static bool may_write(const TextFile& file) noexcept {
    return file.access_ == Access::read_write && file.mode_bits_.writable();
  }

  // Opens the connected file on disk, never truncating it, and takes its
  // lock: shared for reading, alone for writing. Only a regular file is
  // taken; anything else is let go at once, unread and unwritten.
  static std::optional<OsFailure> open_on_disk(TextFile& file, Status& status) noexcept {
    status = Status::os_failure;
    if (!file.block_.bytes) {
      // Left uninitialised: only the pages that data reaches are ever touched.
      file.block_.bytes.reset(new (std::nothrow) char[block_size]);
      if (!file.block_.bytes) return OsFailure{"open", ENOMEM};
    }
    // A file that may not be written is opened for reading, so that the
    // kernel's leniency towards root does not decide the access; when the
    // read-write open of a writable file fails, its own error is the cause.
    const bool writing = may_write(file);
    int flags = (writing ? O_RDWR : O_RDONLY) | open_flags;
    if (file.missing_ == Missing::create) flags |= O_CREAT;
    const int fd = open_retrying(file.name_.c_str(), flags);
    if (fd < 0) {
      const OsFailure failure = failure_of("open");
      if (failure.error == EISDIR) status = Status::is_directory;
      return failure;
    }
    std::optional<OsFailure> failure = take(fd, writing, file, status);
    if (failure) {
      (void)close_descriptor(fd);
      return failure;
    }
    file.handle_ = fd;
    reset(file.block_, 0);
    status = Status::ok;
    return std::nullopt;
  }

  // Checks the type of the file open on `fd`, locks it and finds its length.
  static std::optional<OsFailure> take(int fd, bool writing, TextFile& file,
                                       Status& status) noexcept {
    struct stat st {};
    if (system_calls.fstat(fd, &st) != 0) return failure_of("fstat");
    if (S_ISDIR(st.st_mode)) {
      status = Status::is_directory;
      return OsFailure{"open", EISDIR};
    }
    if (!S_ISREG(st.st_mode)) return OsFailure{"open", EINVAL};
    if (const auto failure = lock(fd, writing ? LOCK_EX : LOCK_SH)) return failure;
    // The length that counts is the one under the lock; a reader needs none.
    if (writing && system_calls.fstat(fd, &st) != 0) return failure_of("fstat");
    file.size_ = static_cast<std::uint64_t>(st.st_size);
    return std::nullopt;
  }

  static std::optional<Failure> open_for_request(TextFile& file) noexcept {
    Status status = Status::ok;
    if (const auto failure = open_on_disk(file, status)) return failed(*failure);
    return std::nullopt;
  }

  // Reads the block that follows the current one. No byte back means the
  // data has ended.
  static bool refill(TextFile& file) noexcept {
    Block& b = file.block_;
    reset(b, b.offset + b.valid);
    for (;;) {
      const ssize_t n =
          system_calls.pread(file.handle_, b.bytes.get(), block_size, static_cast<off_t>(b.offset));
      if (n >= 0) {
        b.valid = static_cast<std::size_t>(n);
        return true;
      }
      if (errno != EINTR) return false;
    }
  }

  // Puts the old bytes of a range back after a write that failed half way,
  // and the old length, as far as the file lets it.
  static void restore(TextFile& file, std::size_t written, std::size_t old_length) noexcept {
    const std::uint64_t offset = file.block_.offset;
    std::size_t put_back = 0;
    const std::size_t overwritten = std::min(written, old_length);
    if (overwritten > 0) {
      (void)write_at(file.handle_, file.old_bytes_.get(), overwritten, offset, put_back);
    }
    if (offset + written > file.size_) (void)truncate_to(file.handle_, file.size_);
  }

  // Reads the old bytes of the range that the placed output will cover
  // into `old_bytes_`; fewer where the file ends before the range does.
  static std::optional<OsFailure> read_old_bytes(TextFile& file, std::size_t& length) noexcept {
    const Block& b = file.block_;
    if (!file.old_bytes_) {
      file.old_bytes_.reset(new (std::nothrow) char[block_size]);
      if (!file.old_bytes_) return OsFailure{"pread", ENOMEM};
    }
    const std::uint64_t end = b.offset + b.cursor;
    const std::size_t wanted =
        b.offset < file.size_ ? static_cast<std::size_t>(std::min(end, file.size_) - b.offset) : 0;
    return read_at(file.handle_, file.old_bytes_.get(), wanted, b.offset, length);
  }

  // Writes the placed output over the `old_length` old bytes at the block's
  // offset. A size limit is checked and the space reserved before the first
  // byte is written, and a write that fails half way is undone.
  static std::optional<OsFailure> overwrite(TextFile& file, std::size_t old_length) noexcept {
    const Block& b = file.block_;
    const std::uint64_t end = b.offset + b.cursor;
    if (const auto failure = check_size_limit(end)) return failure;
    if (const auto failure = reserve(file.handle_, b.offset, b.cursor)) return failure;
    std::size_t written = 0;
    if (const auto failure = write_at(file.handle_, b.bytes.get(), b.cursor, b.offset, written)) {
      restore(file, written, old_length);
      return failure;
    }
    file.size_ = std::max(file.size_, end);
    return std::nullopt;
  }

  // Writes the placed output at the block's offset, unless the file holds
  // those very bytes already. Any failure leaves the old bytes and the old
  // length.
  static std::optional<OsFailure> flush(TextFile& file) noexcept {
    Block& b = file.block_;
    if (b.cursor > 0) {
      std::size_t old_length = 0;
      if (const auto failure = read_old_bytes(file, old_length)) return failure;
      const bool same = old_length == b.cursor &&
                        std::memcmp(file.old_bytes_.get(), b.bytes.get(), b.cursor) == 0;
      if (!same) {
        if (const auto failure = overwrite(file, old_length)) return failure;
      }
      reset(b, b.offset + b.cursor);
    }
    file.end_mark_ = b.offset;
    return std::nullopt;
  }

  // From here on the block collects output for the current position.
  static void start_writing(TextFile& file) noexcept {
    if (file.state_ == FileState::writing) return;
    reset(file.block_, file.block_.offset + file.block_.cursor);
    file.state_ = FileState::writing;
  }

  static std::optional<OsFailure> place(TextFile& file, std::string_view bytes) noexcept {
    Block& b = file.block_;
    while (!bytes.empty()) {
      if (b.cursor == block_size) {
        if (const auto failure = flush(file)) return failure;
      }
      const std::size_t n = std::min(bytes.size(), block_size - b.cursor);
      bytes.copy(b.bytes.get() + b.cursor, n);
      b.cursor += n;
      bytes.remove_prefix(n);
    }
    return std::nullopt;
  }

  // Copies the record at the cursor into `buffer`, then skips the rest of
  // its physical line. Only the bytes that fit are copied, so a line of any
  // length is read in constant memory.
  static Status next_record(TextFile& file, std::span<char> buffer) noexcept {
    Block& b = file.block_;
    if (b.cursor == b.valid) {
      if (!refill(file)) return Status::os_failure;
      if (b.valid == 0) {
        file.state_ = FileState::at_end;
        return Status::end_of_file;
      }
    }
    std::size_t copied = 0;
    bool in_record = true;
    for (;;) {
      const char* begin = b.bytes.get() + b.cursor;
      const std::size_t unread = b.valid - b.cursor;
      const auto* lf = static_cast<const char*>(std::memchr(begin, '\n', unread));
      const std::size_t line_part = lf != nullptr ? static_cast<std::size_t>(lf - begin) : unread;
      // Once the buffer is full nothing more is copied, so a CR past its
      // room changes nothing and is not looked for.
      const std::size_t room = buffer.size() - copied;
      if (in_record && room > 0) {
        const std::size_t looked_at = std::min(line_part, room);
        const auto* cr = static_cast<const char*>(std::memchr(begin, '\r', looked_at));
        const std::size_t n = cr != nullptr ? static_cast<std::size_t>(cr - begin) : looked_at;
        if (n > 0) std::memcpy(buffer.data() + copied, begin, n);
        copied += n;
        in_record = cr == nullptr;
      }
      if (lf != nullptr) {
        b.cursor += line_part + 1;
        break;
      }
      b.cursor = b.valid;
      if (!refill(file)) return Status::os_failure;
      if (b.valid == 0) break;  // a last line without a line end
    }
    std::fill(buffer.begin() + static_cast<std::ptrdiff_t>(copied), buffer.end(), ' ');
    file.state_ = FileState::reading;
    return Status::ok;
  }

  // Whole lines of the block before the first `mark` (or before the end of
  // the block) cannot hold it and are passed in one step. The line that
  // holds the mark, or runs on into the next block, is left to read_record.
  static Status skip_without(TextFile& file, char mark, std::int64_t& skipped) noexcept {
    if (file.state_ != FileState::reading && file.state_ != FileState::positioned) {
      return Status::ok;  // read_record opens, reports or flushes as it must
    }
    Block& b = file.block_;
    for (;;) {
      if (b.cursor == b.valid) {
        if (!refill(file)) return Status::os_failure;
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

  // The rest of the data, bytes as they are: what a rewrite would be
  // compared with.
  static Status rest(TextFile& file, std::string& bytes) {
    if (file.state_ == FileState::connected) {
      Status status = Status::ok;
      (void)open_on_disk(file, status);
      if (status != Status::ok) return status;
    } else if (file.state_ != FileState::reading && file.state_ != FileState::positioned) {
      return Status::os_failure;
    }
    Block& b = file.block_;
    for (;;) {
      bytes.append(b.bytes.get() + b.cursor, b.valid - b.cursor);
      b.cursor = b.valid;
      if (!refill(file)) return Status::os_failure;
      if (b.valid == 0) break;
    }
    file.state_ = FileState::at_end;
    return Status::ok;
  }

  static Status read(TextFile& file, std::span<char> buffer) noexcept {
    switch (file.state_) {
      case FileState::closed:
        return Status::os_failure;
      case FileState::connected: {
        Status status = Status::ok;
        (void)open_on_disk(file, status);
        if (status != Status::ok) return status;
        break;
      }
      case FileState::writing:
        // Reading on after output: the output goes first, reading starts
        // behind it.
        if (flush(file)) return Status::os_failure;
        break;
      default:
        break;
    }
    return next_record(file, buffer);
  }

  static std::optional<Failure> open(TextFile& file, std::int32_t unit, std::string_view name,
                                     Access access, Missing missing) {
    // A connection is replaced, never doubled.
    release(file);
    file.unit_ = unit;
    file.name_.assign(name);
    file.access_ = access;
    file.missing_ = missing;
    file.mode_bits_ = {};
    file.size_ = 0;
    file.end_mark_.reset();
    reset(file.block_, 0);
    if (const auto failure = look_up_or_create(file)) return failed(*failure);
    file.state_ = FileState::connected;
    return std::nullopt;
  }

  static std::optional<Failure> write(TextFile& file, std::string_view record) noexcept {
    if (file.state_ == FileState::closed) return stop::refusal(stop::FailureKind::not_connected);
    if (file.state_ == FileState::connected) {
      if (auto failure = open_for_request(file)) return failure;
    }
    if (!may_write(file)) return stop::refusal(stop::FailureKind::permission_denied);
    start_writing(file);
    // A record that fits in the block with its line end, as every record of
    // a parameter file does, goes in with no check for a full block.
    Block& b = file.block_;
    if (record.size() + line_end.size() <= block_size - b.cursor) {
      char* const to = b.bytes.get() + b.cursor;
      record.copy(to, record.size());
      line_end.copy(to + record.size(), line_end.size());
      b.cursor += record.size() + line_end.size();
      return std::nullopt;
    }
    if (const auto failure = place(file, record)) return failed(*failure);
    if (const auto failure = place(file, line_end)) return failed(*failure);
    return std::nullopt;
  }

  static std::optional<Failure> rewind(TextFile& file) noexcept {
    switch (file.state_) {
      case FileState::closed:
        return stop::refusal(stop::FailureKind::not_connected);
      case FileState::connected:
        if (auto failure = open_for_request(file)) return failure;
        break;
      case FileState::writing:
        if (const auto failure = flush(file)) return failed(*failure);
        break;
      default:
        break;
    }
    reset(file.block_, 0);
    file.state_ = FileState::positioned;
    return std::nullopt;
  }

  // Flushes pending output and cuts the file after the data written on this
  // connection, from the length it knows: the file is locked for this
  // connection alone while it writes.
  static std::optional<OsFailure> flush_and_cut(TextFile& file) noexcept {
    if (file.state_ == FileState::writing) {
      if (const auto failure = flush(file)) return failure;
    }
    if (!file.end_mark_ || file.size_ <= *file.end_mark_) return std::nullopt;
    if (const auto failure = truncate_to(file.handle_, *file.end_mark_)) return failure;
    file.size_ = *file.end_mark_;
    return std::nullopt;
  }

  // Lets go of the descriptor (and with it the lock) without writing.
  static std::optional<OsFailure> release(TextFile& file) noexcept {
    const int fd = file.handle_;
    file.handle_ = -1;
    file.state_ = FileState::closed;
    return fd >= 0 ? close_descriptor(fd) : std::nullopt;
  }

  static std::optional<Failure> close(TextFile& file) noexcept {
    if (file.state_ == FileState::closed) return std::nullopt;
    std::optional<OsFailure> failure;
    if (file.handle_ >= 0) failure = flush_and_cut(file);
    const std::optional<OsFailure> closing = release(file);
    if (failure) return failed(*failure);
    if (closing) return failed(*closing);
    return std::nullopt;
  }
};

TextFile::~TextFile() {
  (void)FileAccess::release(*this);
}

std::optional<Failure> open_text_file(TextFile& file, std::int32_t unit, std::string_view name,
                                      Access access, Missing missing) {
  return FileAccess::open(file, unit, name, access, missing);
}

Status read_record(TextFile& file, std::span<char> buffer) noexcept {
  return FileAccess::read(file, buffer);
}

Status read_rest(TextFile& file, std::string& bytes) {
  return FileAccess::rest(file, bytes);
}

Status skip_records_without(TextFile& file, char mark, std::int64_t& skipped) noexcept {
  return FileAccess::skip_without(file, mark, skipped);
}

std::optional<Failure> write_record(TextFile& file, std::string_view record) {
  return FileAccess::write(file, record);
}

std::optional<Failure> rewind_file(TextFile& file) {
  return FileAccess::rewind(file);
}

std::optional<Failure> close_text_file(TextFile& file) {
  return FileAccess::close(file);
}

}  // namespace mpar::textio
