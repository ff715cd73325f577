#include "textio/record_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <new>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "stop/stop.hpp"

namespace mpar::textio {

namespace {

// A failed operating-system call: its name and the error number it gave.
struct OsFailure {
  const char* call = nullptr;
  int error = 0;
  [[nodiscard]] explicit operator bool() const noexcept { return call != nullptr; }
};

// Must be called right after the failing call, before anything can change
// errno.
OsFailure failure_of(const char* call) noexcept {
  return {call, errno};
}

constexpr std::string_view line_end = "\r\n";

// Failure reports for requests that fail without an operating-system call.
constexpr std::string_view permission_denied = "Permission denied (";
constexpr std::string_view not_connected = "Bad file descriptor (";

// Every open file of this process may be read and written by others meanwhile.
constexpr mode_t new_file_mode = 0666;

// Head of the list of connections that the end sequence closes.
TextFile* open_files = nullptr;

// The detail text of a failure report, built without allocating: an error
// text is short, and a longer one is cut rather than lost.
class DetailText {
 public:
  void append(std::string_view text) noexcept {
    const std::size_t n = std::min(text.size(), text_.size() - used_);
    text.copy(text_.data() + used_, n);
    used_ += n;
  }
  void append(char c) noexcept { append(std::string_view(&c, 1)); }
  void append(int number) noexcept {
    std::array<char, 12> digits{};
    const auto converted = std::to_chars(digits.data(), digits.data() + digits.size(), number);
    append(
        std::string_view(digits.data(), static_cast<std::size_t>(converted.ptr - digits.data())));
  }
  [[nodiscard]] std::string_view view() const noexcept { return {text_.data(), used_}; }

 private:
  std::array<char, 256> text_{};
  std::size_t used_ = 0;
};

// "Input/output error (pwrite, errno=5, " with the call name protected, so
// that the case conversion of the report keeps it as the system spells it.
[[noreturn]] void report(std::int32_t unit, OsFailure failure) noexcept {
  DetailText detail;
  detail.append(std::string_view(std::strerror(failure.error)));
  detail.append(" (");
  detail.append(stop::protect_begin);
  detail.append(std::string_view(failure.call));
  detail.append(stop::protect_end);
  detail.append(", errno=");
  detail.append(failure.error);
  detail.append(", ");
  stop::report_io_error(unit, detail.view());
}

ModeBits mode_bits_of(const struct stat& st) noexcept {
  return {static_cast<std::uint64_t>(st.st_size), st.st_mode};
}

int open_retrying(const char* name, int flags) noexcept {
  for (;;) {
    const int fd = ::open(name, flags, new_file_mode);
    if (fd >= 0 || errno != EINTR) return fd;
  }
}

// close is never retried: on Linux the descriptor is gone even after EINTR,
// and a retry could close a descriptor opened meanwhile.
OsFailure close_descriptor(int fd) noexcept {
  if (::close(fd) != 0 && errno != EINTR) return failure_of("close");
  return {};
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

}  // namespace

// Everything that touches the inside of a connection.
struct FileAccess {
  static void link(TextFile& file) noexcept {
    file.next_open_ = open_files;
    open_files = &file;
  }

  static void unlink(TextFile& file) noexcept {
    for (TextFile** p = &open_files; *p != nullptr; p = &(*p)->next_open_) {
      if (*p == &file) {
        *p = file.next_open_;
        break;
      }
    }
    file.next_open_ = nullptr;
  }

  // Finds the file's size and permission bits; a missing file is created
  // empty first. O_EXCL makes sure that a file another process has just
  // created is taken as it is, never emptied.
  static OsFailure look_up_or_create(TextFile& file) noexcept {
    const char* name = file.name_.c_str();
    struct stat st {};
    if (::stat(name, &st) == 0) {
      file.mode_bits_ = mode_bits_of(st);
      return {};
    }
    int fd = open_retrying(name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC);
    if (fd < 0 && errno == EEXIST) {
      if (::stat(name, &st) == 0) {
        file.mode_bits_ = mode_bits_of(st);
        return {};
      }
      // A symbolic link to a missing file: create the file that it names.
      fd = open_retrying(name, O_WRONLY | O_CREAT | O_CLOEXEC);
    }
    if (fd < 0) return failure_of("open");
    OsFailure failure;
    if (::fstat(fd, &st) == 0) {
      file.mode_bits_ = mode_bits_of(st);
    } else {
      failure = failure_of("fstat");
    }
    const OsFailure closing = close_descriptor(fd);
    return failure ? failure : closing;
  }

  // Opens the connected file on disk, creating it if it has gone missing
  // since and never truncating it.
  static Status open_on_disk(TextFile& file, OsFailure& failure) noexcept {
    if (!file.block_) {
      // Left uninitialised: only the pages that data reaches are ever touched.
      file.block_.reset(new (std::nothrow) char[block_size]);
      if (!file.block_) {
        failure = {"open", ENOMEM};
        return Status::os_failure;
      }
    }
    // A file that may not be written is opened for reading first, so that
    // the kernel's leniency towards root does not decide the access.
    std::array<int, 3> attempts{O_RDONLY, O_RDONLY, O_WRONLY};
    std::size_t count = 1;
    if (file.access_ == Access::read_write) {
      attempts = file.mode_bits_.writable() ? std::array{O_RDWR, O_RDONLY, O_WRONLY}
                                            : std::array{O_RDONLY, O_WRONLY, O_WRONLY};
      count = file.mode_bits_.writable() ? 3 : 2;
    }
    int fd = -1;
    for (std::size_t i = 0; i < count && fd < 0; ++i) {
      fd = open_retrying(file.name_.c_str(), attempts[i] | O_CREAT | O_CLOEXEC);
      if (fd < 0) {
        failure = failure_of("open");
        if (failure.error == EISDIR) return Status::is_directory;
      }
    }
    if (fd < 0) return Status::os_failure;
    // open(O_RDONLY) succeeds on a directory where O_CREAT is not refused.
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
      failure = failure_of("fstat");
      (void)close_descriptor(fd);
      return Status::os_failure;
    }
    if (S_ISDIR(st.st_mode)) {
      failure = {"open", EISDIR};
      (void)close_descriptor(fd);
      return Status::is_directory;
    }
    file.handle_ = fd;
    file.regular_ = S_ISREG(st.st_mode);
    file.block_offset_ = 0;
    file.block_valid_ = 0;
    file.cursor_ = 0;
    file.dirty_ = false;
    file.end_of_data_ = false;
    return Status::ok;
  }

  // Reads the block that follows the current one. No byte back means the
  // data has ended.
  static OsFailure refill(TextFile& file) noexcept {
    file.block_offset_ += file.block_valid_;
    file.block_valid_ = 0;
    file.cursor_ = 0;
    for (;;) {
      const ssize_t n = ::pread(file.handle_, file.block_.get(), block_size,
                                static_cast<off_t>(file.block_offset_));
      if (n < 0) {
        if (errno == EINTR) continue;
        return failure_of("pread");
      }
      file.block_valid_ = static_cast<std::size_t>(n);
      file.end_of_data_ = n == 0;
      return {};
    }
  }

  // A reservation past the end makes the file longer at once. When the write
  // then fails, the stretch of zeros is cut off again, so that the file keeps
  // its old length as well as its old bytes.
  static void undo_growth(TextFile& file, off_t old_size, off_t reserved_end) noexcept {
    if (old_size >= 0 && old_size < reserved_end) (void)::ftruncate(file.handle_, old_size);
  }

  // Writes the pending output at the block's offset. The space is reserved
  // first, so that a full disk or a file size limit is found before any old
  // byte has been overwritten.
  static OsFailure flush(TextFile& file) noexcept {
    if (file.cursor_ > 0) {
      const auto offset = static_cast<off_t>(file.block_offset_);
      const auto length = static_cast<off_t>(file.cursor_);
      off_t old_size = -1;  // known when space was reserved
      if (file.regular_) {
        struct stat st {};
        if (::fstat(file.handle_, &st) != 0) return failure_of("fstat");
        old_size = st.st_size;
        int error = 0;
        do {
          error = ::posix_fallocate(file.handle_, offset, length);
        } while (error == EINTR);
        // A filesystem without reservations leaves the check to the write.
        if (error != 0 && error != EOPNOTSUPP && error != EINVAL) {
          undo_growth(file, old_size, offset + length);
          return {"posix_fallocate", error};
        }
      }
      const char* data = file.block_.get();
      std::size_t left = file.cursor_;
      off_t at = offset;
      while (left > 0) {
        const ssize_t n = ::pwrite(file.handle_, data, left, at);
        if (n < 0) {
          if (errno == EINTR) continue;
          const OsFailure failure = failure_of("pwrite");
          undo_growth(file, old_size, offset + length);
          return failure;
        }
        if (n == 0) {
          undo_growth(file, old_size, offset + length);
          return {"pwrite", EIO};
        }
        data += n;
        at += n;
        left -= static_cast<std::size_t>(n);
      }
      file.block_offset_ += file.cursor_;
      file.cursor_ = 0;
      file.dirty_ = false;
    }
    file.end_mark_ = file.block_offset_;
    file.end_mark_valid_ = true;
    return {};
  }

  // From here on the block collects output for the current position.
  static void start_writing(TextFile& file) noexcept {
    if (file.state_ == FileState::writing) return;
    file.block_offset_ += file.cursor_;
    file.block_valid_ = 0;
    file.cursor_ = 0;
    file.end_of_data_ = false;
    file.state_ = FileState::writing;
  }

  static OsFailure place(TextFile& file, std::string_view bytes) noexcept {
    while (!bytes.empty()) {
      if (file.cursor_ == block_size) {
        if (const OsFailure failure = flush(file)) return failure;
      }
      const std::size_t n = std::min(bytes.size(), block_size - file.cursor_);
      bytes.copy(file.block_.get() + file.cursor_, n);
      file.cursor_ += n;
      file.dirty_ = true;
      bytes.remove_prefix(n);
    }
    return {};
  }

  // Copies the record at the cursor into `buffer`, then skips the rest of
  // its physical line. Only the bytes that fit are copied, so a line of any
  // length is read in constant memory.
  static Status next_record(TextFile& file, std::span<char> buffer) noexcept {
    if (file.cursor_ == file.block_valid_) {
      if (refill(file)) return Status::os_failure;
      if (file.block_valid_ == 0) {
        file.state_ = FileState::at_end;
        return Status::end_of_file;
      }
    }
    std::size_t copied = 0;
    bool in_record = true;
    for (;;) {
      const char* begin = file.block_.get() + file.cursor_;
      const std::size_t unread = file.block_valid_ - file.cursor_;
      const auto* lf = static_cast<const char*>(std::memchr(begin, '\n', unread));
      const std::size_t line_part = lf != nullptr ? static_cast<std::size_t>(lf - begin) : unread;
      if (in_record) {
        const auto* cr = static_cast<const char*>(std::memchr(begin, '\r', line_part));
        const std::size_t data = cr != nullptr ? static_cast<std::size_t>(cr - begin) : line_part;
        const std::size_t n = std::min(data, buffer.size() - copied);
        if (n > 0) std::memcpy(buffer.data() + copied, begin, n);
        copied += n;
        in_record = cr == nullptr;
      }
      if (lf != nullptr) {
        file.cursor_ += line_part + 1;
        break;
      }
      file.cursor_ = file.block_valid_;
      if (refill(file)) return Status::os_failure;
      if (file.block_valid_ == 0) break;  // a last line without a line end
    }
    std::fill(buffer.begin() + static_cast<std::ptrdiff_t>(copied), buffer.end(), ' ');
    file.state_ = FileState::reading;
    return Status::ok;
  }

  // Whole lines of the block before the first `mark` (or before the end of
  // the block) cannot hold it and are passed in one step. The line that
  // holds the mark, or runs on into the next block, is left to read_record.
  static Status skip_without(TextFile& file, char mark, std::int64_t& skipped) noexcept {
    if (file.state_ == FileState::connected || file.state_ == FileState::closed ||
        file.state_ == FileState::writing) {
      return Status::ok;  // read_record opens, reports or flushes as it must
    }
    for (;;) {
      if (file.cursor_ == file.block_valid_) {
        if (refill(file)) return Status::os_failure;
        if (file.block_valid_ == 0) return Status::ok;
      }
      const char* from = file.block_.get() + file.cursor_;
      const std::size_t unread = file.block_valid_ - file.cursor_;
      const auto* found = static_cast<const char*>(std::memchr(from, mark, unread));
      const std::size_t clear = found != nullptr ? static_cast<std::size_t>(found - from) : unread;
      const auto* last_lf = static_cast<const char*>(memrchr(from, '\n', clear));
      if (last_lf == nullptr) return Status::ok;
      skipped += count_line_ends(from, last_lf + 1);
      file.cursor_ += static_cast<std::size_t>(last_lf + 1 - from);
      if (found != nullptr || file.cursor_ != file.block_valid_) return Status::ok;
    }
  }

  static Status read(TextFile& file, std::span<char> buffer) noexcept {
    file.status_ = read_on(file, buffer);
    return file.status_;
  }

  static Status read_on(TextFile& file, std::span<char> buffer) noexcept {
    switch (file.state_) {
      case FileState::closed:
        return Status::os_failure;
      case FileState::connected: {
        OsFailure failure;
        if (const Status status = open_on_disk(file, failure); status != Status::ok) return status;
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

  // Flushes pending output and cuts the file after the data written on this
  // connection. A file that may not be written, or that is no regular file,
  // is never cut.
  static OsFailure flush_and_cut(TextFile& file) noexcept {
    if (file.state_ == FileState::writing) {
      if (const OsFailure failure = flush(file)) return failure;
    }
    if (!file.end_mark_valid_ || !file.regular_ || !file.mode_bits_.writable()) return {};
    struct stat st {};
    if (::fstat(file.handle_, &st) != 0) return failure_of("fstat");
    if (static_cast<std::uint64_t>(st.st_size) <= file.end_mark_) return {};
    while (::ftruncate(file.handle_, static_cast<off_t>(file.end_mark_)) != 0) {
      if (errno != EINTR) return failure_of("ftruncate");
    }
    return {};
  }

  static OsFailure close_handle(TextFile& file) noexcept {
    const int fd = file.handle_;
    file.handle_ = -1;
    return fd >= 0 ? close_descriptor(fd) : OsFailure{};
  }

  static void release(TextFile& file) noexcept {
    unlink(file);
    file.state_ = FileState::closed;
  }

  // A connection whose failure has been reported is only closed: whatever
  // reached the disk stays as it is.
  static void close_quietly(TextFile& file) noexcept {
    if (file.handle_ >= 0 && !file.failed_) (void)flush_and_cut(file);
    (void)close_handle(file);
    release(file);
  }

  static void close_all_quietly() noexcept {
    while (open_files != nullptr) close_quietly(*open_files);
  }

  [[noreturn]] static void fail(TextFile& file, OsFailure failure) noexcept {
    file.failed_ = true;
    report(file.unit_, failure);
  }

  [[noreturn]] static void fail(TextFile& file, std::string_view detail) noexcept {
    file.failed_ = true;
    stop::report_io_error(file.unit_, detail);
  }

  static void open(TextFile& file, std::int32_t unit, std::string_view name, Access access) {
    // A connection is replaced, never doubled.
    if (file.state_ != FileState::closed) close_quietly(file);
    stop::set_end_hook(&close_all_quietly);
    file.unit_ = unit;
    file.name_.assign(name);
    file.access_ = access;
    file.handle_ = -1;
    file.mode_bits_ = {};
    file.regular_ = false;
    file.block_offset_ = 0;
    file.block_valid_ = 0;
    file.cursor_ = 0;
    file.dirty_ = false;
    file.end_of_data_ = false;
    file.end_mark_ = 0;
    file.end_mark_valid_ = false;
    file.failed_ = false;
    file.status_ = Status::ok;
    if (const OsFailure failure = look_up_or_create(file)) report(unit, failure);
    file.state_ = FileState::connected;
    link(file);
  }

  // Opens a connected file on disk for a request that has no status.
  static void open_or_fail(TextFile& file) noexcept {
    OsFailure failure;
    if (open_on_disk(file, failure) != Status::ok) fail(file, failure);
  }

  static void write(TextFile& file, std::string_view record) noexcept {
    if (file.state_ == FileState::closed) fail(file, not_connected);
    if (file.state_ == FileState::connected) open_or_fail(file);
    if (file.access_ == Access::read_only || !file.mode_bits_.writable()) {
      fail(file, permission_denied);
    }
    start_writing(file);
    if (const OsFailure failure = place(file, record)) fail(file, failure);
    if (const OsFailure failure = place(file, line_end)) fail(file, failure);
  }

  static void rewind(TextFile& file) noexcept {
    switch (file.state_) {
      case FileState::closed:
        fail(file, not_connected);
      case FileState::connected:
        open_or_fail(file);
        break;
      case FileState::writing:
        if (const OsFailure failure = flush(file)) fail(file, failure);
        break;
      default:
        break;
    }
    file.block_offset_ = 0;
    file.block_valid_ = 0;
    file.cursor_ = 0;
    file.end_of_data_ = false;
    file.state_ = FileState::positioned;
  }

  static void close(TextFile& file) noexcept {
    if (file.state_ == FileState::closed) return;
    if (file.handle_ >= 0) {
      // On failure the end sequence closes the handle.
      if (const OsFailure failure = flush_and_cut(file)) fail(file, failure);
    }
    const OsFailure failure = close_handle(file);
    release(file);
    if (failure) report(file.unit_, failure);
  }
};

TextFile::~TextFile() {
  if (state_ != FileState::closed) FileAccess::close_quietly(*this);
}

void open_text_file(TextFile& file, std::int32_t unit, std::string_view name, Access access) {
  FileAccess::open(file, unit, name, access);
}

Status read_record(TextFile& file, std::span<char> buffer) noexcept {
  return FileAccess::read(file, buffer);
}

Status skip_records_without(TextFile& file, char mark, std::int64_t& skipped) noexcept {
  return FileAccess::skip_without(file, mark, skipped);
}

void write_record(TextFile& file, std::string_view record) {
  FileAccess::write(file, record);
}

void rewind_file(TextFile& file) {
  FileAccess::rewind(file);
}

void close_text_file(TextFile& file) {
  FileAccess::close(file);
}

}  // namespace mpar::textio
