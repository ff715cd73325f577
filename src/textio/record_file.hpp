// Text record files: one connection to a named disk file, moved record by
// record.
//
// On input a record ends at the first CR or LF; the rest of its physical line
// is skipped up to and including the next LF. On output every record is
// followed by CR LF. Bytes are never translated otherwise.
//
// No request ends the program. `read_record` returns a status; the requests
// that change the file return the failure, if any, for the caller to report:
//   {os_call, {"pwrite", 5}}  ->  "Input/output error (pwrite, errno=5, unit=12)."
//
// Only a regular file is a text file here: a directory, a FIFO or a device in
// its place is never read from or written to. Readers of a file share a lock
// on it and its writer holds it alone, so that no run sees another's rewrite
// half done. A rewrite that would leave every byte as it is writes nothing.
#pragma once

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "stop/stop.hpp"
#include "textio/status.hpp"

namespace mpar::textio {

using stop::Failure;
using stop::OsFailure;

enum class Access : std::uint8_t { read_only, read_write };

// What connecting a file that does not exist does.
enum class Missing : std::uint8_t {
  create,  // create it empty at once (the program's own run)
  leave,   // leave it missing: the first read fails with os_failure
};

enum class FileState : std::uint8_t {
  closed,      // not connected (also before `open_text_file`)
  connected,   // connected, not yet opened on disk
  positioned,  // after `rewind_file`
  reading,
  writing,
  at_end,  // end of file met
};

// Size and permission bits of the file, looked up when it was connected.
struct ModeBits {
  std::uint64_t size = 0;
  mode_t mode = 0;
  // No write permission bit for anyone: the file "may not be written", even
  // for a process (such as root) that the kernel would let through.
  [[nodiscard]] bool writable() const noexcept { return (mode & 0222) != 0; }
};

// Bytes moved between the program and the file per system call. Large
// enough that skipping a long commentary costs few calls; the parameter
// file's own 4384 bytes still go out in one write.
inline constexpr std::size_t block_size = 65536;

// The block of a connection: the file offset of its first byte, the bytes
// in it that are valid (read) and the cursor (next byte to read or to place).
struct Block {
  std::unique_ptr<char[]> bytes;
  std::uint64_t offset = 0;
  std::size_t valid = 0;
  std::size_t cursor = 0;
};

// One connection. Owned by the caller from `open_text_file` to
// `close_text_file`; a connection that is dropped without being closed lets
// go of its descriptor and its lock and writes nothing more.
class TextFile {
 public:
  TextFile() = default;
  TextFile(const TextFile&) = delete;
  TextFile& operator=(const TextFile&) = delete;
  ~TextFile();

  [[nodiscard]] FileState state() const noexcept { return state_; }
  [[nodiscard]] std::int32_t unit() const noexcept { return unit_; }
  [[nodiscard]] const ModeBits& mode_bits() const noexcept { return mode_bits_; }

 private:
  friend struct FileAccess;

  std::int32_t unit_ = 0;
  std::string name_;
  Access access_ = Access::read_only;
  Missing missing_ = Missing::create;
  FileState state_ = FileState::closed;
  int handle_ = -1;
  ModeBits mode_bits_;
  Block block_;
  // Old bytes of the range the next flush overwrites: compared with the new
  // ones, and put back when the write fails half way.
  std::unique_ptr<char[]> old_bytes_;
  std::uint64_t size_ = 0;  // the file's length, as found on opening and as written since
  std::optional<std::uint64_t> end_mark_;  // the end of the data written, once flushed
};

// Connects `name` as `unit`. A missing file is created empty at once (for a
// read-only connection too) unless `missing` says to leave it. Nothing is
// opened on disk yet. Fails only when the missing file cannot be created.
[[nodiscard]] std::optional<Failure> open_text_file(TextFile& file, std::int32_t unit,
                                                    std::string_view name, Access access,
                                                    Missing missing = Missing::create);

// Delivers the next record into `buffer`: its first buffer.size() characters,
// padded with blanks. Returns ok, end_of_file, os_failure (also for a file
// that is not a regular file, or is missing) or is_directory.
[[nodiscard]] Status read_record(TextFile& file, std::span<char> buffer) noexcept;

// Appends every byte from the next record to the end of the data to `bytes`,
// untranslated: what a rewrite would be compared with. Returns ok,
// os_failure or is_directory, as `read_record` does.
[[nodiscard]] Status read_rest(TextFile& file, std::string& bytes);

// Moves past records that cannot hold `mark`, a whole block at a time, and
// adds their number to `skipped`. It never passes a record whose line holds
// `mark` anywhere, so the next `read_record` delivers the first record that
// may hold it (within the first characters that the caller looks at, or
// not: the caller still decides). Returns ok or os_failure;
// the end of the data is left for `read_record` to report.
[[nodiscard]] Status skip_records_without(TextFile& file, char mark,
                                          std::int64_t& skipped) noexcept;

// Appends one record followed by CR LF. Refused (permission_denied) when the
// file may not be written, before anything is placed.
[[nodiscard]] std::optional<Failure> write_record(TextFile& file, std::string_view record);

// Positions the file at its first record; written data is flushed first.
[[nodiscard]] std::optional<Failure> rewind_file(TextFile& file);

// Flushes, cuts the file after the last record written (when anything was
// written and the file is longer), and closes it. The file is kept. The
// connection is closed whatever the outcome.
[[nodiscard]] std::optional<Failure> close_text_file(TextFile& file);

namespace detail {

// Every system call that record files make, in one table, so that the whole
// contact with the operating system fits on one screen and a test can make
// any one call fail. Each entry behaves as the POSIX call of its name
// (`file_size_limit` as getrlimit(RLIMIT_FSIZE, ...), `fallocate` as Linux's).
struct SystemCalls {
  int (*open)(const char* path, int flags, mode_t mode);
  int (*close)(int fd);
  int (*stat)(const char* path, struct stat* st);
  int (*fstat)(int fd, struct stat* st);
  int (*flock)(int fd, int operation);
  ssize_t (*pread)(int fd, void* buffer, std::size_t count, off_t offset);
  ssize_t (*pwrite)(int fd, const void* buffer, std::size_t count, off_t offset);
  int (*fallocate)(int fd, int mode, off_t offset, off_t length);
  int (*ftruncate)(int fd, off_t length);
  int (*file_size_limit)(struct rlimit* limit);
};

// The operating system's own calls.
[[nodiscard]] const SystemCalls& real_system_calls() noexcept;

// The table in use; tests replace entries and put the real ones back.
extern SystemCalls system_calls;

}  // namespace detail

}  // namespace mpar::textio
