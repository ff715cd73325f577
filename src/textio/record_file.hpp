// Text record files: one connection to a named disk file, moved record by
// record.
//
// On input a record ends at the first CR or LF; the rest of its physical line
// is skipped up to and including the next LF. On output every record is
// followed by CR LF. Bytes are never translated otherwise.
//
// Only `read_record` returns a status. The other operations end the program
// through `stop::report_io_error` when an operating-system call fails; the
// failure line names the POSIX call, e.g.
//   "Input/output error (pwrite, errno=5, unit=12)."
#pragma once

#include <sys/types.h>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "textio/status.hpp"

namespace mpar::textio {

enum class Access : std::uint8_t { read_only, read_write };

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

// One connection. Owned by the caller from `open_text_file` to
// `close_text_file`; while connected it is listed where the end sequence can
// close it, so it must not move.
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
  FileState state_ = FileState::closed;
  int handle_ = -1;
  bool regular_ = false;  // a regular disk file: space can be reserved, it can be cut
  ModeBits mode_bits_;

  // The block: file offset of its first byte, valid bytes, cursor.
  std::unique_ptr<char[]> block_;
  std::uint64_t block_offset_ = 0;
  std::size_t block_valid_ = 0;
  std::size_t cursor_ = 0;
  bool dirty_ = false;
  bool end_of_data_ = false;

  std::uint64_t end_mark_ = 0;
  bool end_mark_valid_ = false;
  Status status_ = Status::ok;
  bool failed_ = false;  // a failure was reported: the end sequence only closes it

  TextFile* next_open_ = nullptr;  // list of open connections
};

// Connects `name` as `unit`. A missing file is created empty at once, for a
// read-only connection too. Nothing is opened on disk yet.
void open_text_file(TextFile& file, std::int32_t unit, std::string_view name, Access access);

// Delivers the next record into `buffer`: its first buffer.size() characters,
// padded with blanks. Returns ok, end_of_file, os_failure or is_directory.
[[nodiscard]] Status read_record(TextFile& file, std::span<char> buffer) noexcept;

// Moves past records that cannot hold `mark`, a whole block at a time, and
// adds their number to `skipped`. It never passes a record whose line holds
// `mark` anywhere, so the next `read_record` delivers the first record that
// may hold it (within the first characters that the caller looks at, or
// not: the caller still decides). Returns ok or os_failure;
// the end of the data is left for `read_record` to report.
[[nodiscard]] Status skip_records_without(TextFile& file, char mark,
                                          std::int64_t& skipped) noexcept;

// Appends one record followed by CR LF. Refused ("Permission denied") when the
// file may not be written, and ("Bad file descriptor") when it is not connected.
void write_record(TextFile& file, std::string_view record);

// Positions the file at its first record; written data is flushed first.
void rewind_file(TextFile& file);

// Flushes, cuts the file after the last record written (when anything was
// written and the file is longer), and closes it. The file is kept.
void close_text_file(TextFile& file);

}  // namespace mpar::textio
