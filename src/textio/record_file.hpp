// Text record files: one connection to a named disk file, moved record by
// record.
//
// On input a record ends at the first CR or LF; the rest of its physical line
// is skipped up to and including the next LF. On output every record is
// followed by CR LF. Bytes are never translated otherwise.
//
// A connection is one descriptor from `open_text_file` to `close_text_file`:
// the file is opened once, locked once (alone for a read-write connection,
// shared for a read-only one) and held so until it is closed, so that a run
// that reads the file and rewrites it from what it read is one transaction
// that no other run can come between. What was read stays at hand: the old
// bytes that a rewrite compares with, or puts back after a failed write, are
// not read a second time.
//
// The lock is taken on what the name stood for when it was opened, so under
// the lock the name is looked up again: when another program put another
// file in its place meanwhile (an editor's save, a rename onto it, a
// checkout) or removed it, the connection opens the name again rather than
// read and write a file that nobody will see. A wait for a lock that
// another holds is told to the caller (lock_wait.hpp), which may end it;
// a thread never waits for a file that it edits itself.
//
// No request ends the program. `read_record` returns a status; the requests
// that change the file return the failure, if any, for the caller to report:
//   {os_call, {"pwrite", 5}}  ->  "Input/output error (pwrite, errno=5, unit=12)."
// When the file could not be opened or is no regular file, the connection
// says why (`failure`, `mode_bits`) and every read reports it.
//
// Only a regular file is a text file here: a directory, a FIFO or a device in
// its place is never read from or written to. A rewrite that would leave
// every byte as it is writes nothing.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "textio/failure.hpp"
#include "textio/lock_wait.hpp"
#include "textio/spool.hpp"
#include "textio/status.hpp"
#include "textio/system_calls.hpp"

namespace mpar::textio {

enum class Access : std::uint8_t { read_only, read_write };

// What connecting a file that does not exist does (the same choice as
// `mpar::Missing` of the library).
enum class Missing : std::uint8_t {
  create,  // create it empty (the program's own run without a named file)
  fail,    // leave it missing: the first read fails with os_failure
};

enum class FileState : std::uint8_t {
  closed,      // not connected (also before `open_text_file`)
  failed,      // connected, but the file could not be opened or is no regular file
  connected,   // open on disk, nothing read or written yet
  positioned,  // after `rewind_file`
  reading,
  writing,
  at_end,  // end of file met
};

// Size and permission bits of the file, as found when it was connected.
struct ModeBits {
  std::uint64_t size = 0;
  mode_t mode = 0;
  // No write permission bit for anyone: the file "may not be written", even
  // for a process (such as root) that the kernel would let through.
  [[nodiscard]] bool writable() const noexcept { return (mode & 0222) != 0; }
  [[nodiscard]] bool regular() const noexcept { return S_ISREG(mode); }
};

// What follows every record written.
inline constexpr std::string_view line_end = "\r\n";

// Bytes moved from the file per system call, at most. Large enough that
// skipping a long commentary costs few calls; a file shorter than that gets
// a block just large enough for it, so the parameter file's own bytes come
// in with one read into a block of a few pages.
inline constexpr std::size_t block_size = 65536;

// How many times a connection opens its name at most, when each time
// another file took the name, or it was removed, while the connection
// waited for its lock: far more than editors and version control ever do at
// once, and few enough that a name that another program replaces each time
// is soon given up on.
inline constexpr int max_opens = 64;

// How the last record delivered ended, beyond what it delivered.
struct RecordEnd {
  // Its line goes on past the room it was read into (a CR right after the
  // room ends it there); never said of a record read into no room.
  bool longer = false;
  bool unended = false;  // the file ends inside it: no line end follows
  // A CR ended it, and its line goes on after that CR with more than CRs:
  // a CR alone, as old Mac files end their lines, hides the rest of the
  // line up to the next LF. Never said of a record read into no room.
  bool cr_hides_text = false;
  // The part of its line that was not delivered (past the room, or after
  // the CR that ended it) holds the mark that `read_record` was asked to
  // look for.
  bool mark_unread = false;
  friend constexpr bool operator==(const RecordEnd&, const RecordEnd&) = default;
};

namespace detail {

// A run of the file's bytes held in memory: the file offset of its first
// byte, how many are valid, and the cursor (the next byte to read).
struct Block {
  std::unique_ptr<char[]> bytes;
  std::size_t capacity = 0;
  std::uint64_t offset = 0;
  std::size_t valid = 0;
  std::size_t cursor = 0;
};

// The whole state of a connection. Only the record files' own functions
// look inside it.
struct Connection {
  std::int32_t unit = 0;
  FileState state = FileState::closed;
  int handle = -1;
  bool lock_alone = false;     // the lock is held alone: the file may be written through `handle`
  bool created = false;        // the file was missing and this connection created it
  bool held_here = false;      // counted among the edits of this process (see record_file.cpp)
  std::string name;            // as opened, for looking it up again
  FileIdentity identity{};     // the file that the lock was taken on
  unsigned forks_at_open = 0;  // the process's forks counted before the file was opened
  // Why the connection holds no file, when no failed call says it (os_call
  // otherwise).
  FailureKind refused = FailureKind::os_call;
  ModeBits mode_bits{};
  std::uint64_t size = 0;  // the file's length under the lock, as written since
  // How far from the start the file system already holds every block of the
  // file (0 when a block is missing: a sparse file).
  std::uint64_t space_in_place = 0;
  // The call that failed last: why the file could not be opened or read,
  // or why a read-write connection could be opened for reading only (then
  // the write that would need it reports it).
  std::optional<OsFailure> failure;
  Block block;  // input
  RecordEnd last_record{};
  // The first block of the file as read, once reading has moved past it, so
  // that a rewrite from the start has the old bytes at hand.
  std::unique_ptr<char[]> head;
  std::size_t head_valid = 0;
  std::string out;  // output placed and not yet written, for the file from `out_offset` on
  std::uint64_t out_offset = 0;
  std::unique_ptr<char[]> scratch;        // old bytes that nothing held had to be read into
  std::optional<std::uint64_t> end_mark;  // the end of the data written, once flushed
  // A stream (standard input) is read once, in order, and never written; the
  // bytes read are kept, as far as `kept` holds them, since it cannot be
  // read again.
  bool stream = false;
  bool stream_ended = false;
  Spool kept;
};

}  // namespace detail

// One connection. Owned by the caller from `open_text_file` to
// `close_text_file`; a connection that is dropped without being closed lets
// go of its descriptor and its lock and writes nothing more.
class TextFile {
 public:
  TextFile() = default;
  TextFile(const TextFile&) = delete;
  TextFile& operator=(const TextFile&) = delete;
  ~TextFile();

  [[nodiscard]] FileState state() const noexcept { return c_.state; }
  [[nodiscard]] const ModeBits& mode_bits() const noexcept { return c_.mode_bits; }
  // The file was missing, and connecting it created it empty.
  [[nodiscard]] bool created() const noexcept { return c_.created; }
  // The call that failed: why the file could not be opened (state `failed`)
  // or a read failed, or why a read-write connection reads only.
  [[nodiscard]] const std::optional<OsFailure>& failure() const noexcept { return c_.failure; }
  // Why the file was not taken when no call failed (state `failed`):
  // edited_here, wait_given_up, replaced or dangling_link; os_call else.
  [[nodiscard]] FailureKind refusal() const noexcept { return c_.refused; }
  // How the record that `read_record` delivered last ended.
  [[nodiscard]] RecordEnd last_record() const noexcept { return c_.last_record; }

 private:
  friend detail::Connection& detail_connection(TextFile& file) noexcept;
  friend const detail::Connection& detail_connection(const TextFile& file) noexcept;
  detail::Connection c_;
};

// Connects `name` as `unit` and opens it. A read-write connection opens the
// file for reading and writing (creating it when it is missing, unless
// `missing` says to leave it) and holds its lock alone; when the system
// refuses writing (a read-only file system, an immutable file, another
// owner's file) it opens the file for reading only, and the first write
// reports the refusal. A read-only connection shares the lock with other
// readers and never creates the file. A missing file is created only where
// nothing stands at its name: never through a symbolic link (dangling_link).
// When another holds the lock, `wait` is told (nothing is waited for that is
// no regular file, or that this thread edits itself: edited_here); when
// another file took the name meanwhile, the name is opened again, up to
// `max_opens` times in all (replaced).
// Returns a failure only when a missing file could not be created; every
// other reason why the file cannot be read is reported by the first read.
[[nodiscard]] std::optional<Failure> open_text_file(TextFile& file, std::int32_t unit,
                                                    std::string_view name, Access access,
                                                    Missing missing = Missing::create,
                                                    const LockWait& wait = {});

// Whether the name that `file` was opened under still stands for the file
// it holds: replaced or removed when another program put another file in
// its place, or removed it, since the lock was taken; the failed look-up
// when the name could not be looked up; nothing when it is the same file.
// The name is looked up as it was given, from the working directory of now.
[[nodiscard]] std::optional<Failure> name_still_stands(const TextFile& file);

// Whether `name` names a directory (through symbolic links), found without
// opening it: a directory is never opened, so nobody's lock on it holds a
// run up.
[[nodiscard]] bool names_directory(std::string_view name);

// Connects the open descriptor `fd` (standard input) for reading only, as a
// stream: read once, in order, from where it stands, whether it is a pipe,
// a terminal or a file; the descriptor stays open after the connection
// closes. The bytes read are kept, `keep_limit` of them in memory and those
// past it as `beyond` says (a stream kept with Beyond::refuse is read no
// further than that: the read past it fails), so that `holds_exactly`,
// `read_whole` and `replay_stream` can look at them again.
void open_text_stream(TextFile& file, std::int32_t unit, int fd, std::size_t keep_limit,
                      Beyond beyond = Beyond::forget);

// What a stream's connection keeps of the bytes read.
[[nodiscard]] const Spool& stream_kept(const TextFile& file) noexcept;

// Reads a stream on to its end and hands every byte of it, from its first,
// to `sink`, until `sink` returns false: all of them, or none when they are
// not all kept. Returns ok, or os_failure when they are not all kept, a read
// fails or the spool cannot read its own back (`failure` says why).
[[nodiscard]] Status replay_stream(TextFile& file,
                                   const std::function<bool(std::string_view)>& sink);

// Delivers the next record into `buffer`: its first buffer.size() characters,
// padded with blanks. Returns ok, end_of_file, os_failure (also for a file
// that is not a regular file, or is missing) or is_directory.
[[nodiscard]] Status read_record(TextFile& file, std::span<char> buffer) noexcept;

// The same without the padding: `length` learns how many characters of
// `buffer` the record filled, and the rest of it is left as it was. For a
// reader to whom the blanks that pad a record mean nothing, and who need not
// pay for writing them.
[[nodiscard]] Status read_record(TextFile& file, std::span<char> buffer,
                                 std::size_t& length) noexcept;

// The same, and `last_record().mark_unread` tells whether the part of the
// record's line that was not delivered holds `unread_mark`: for a reader who
// must know of a mark that it does not see ("=" past column 512).
[[nodiscard]] Status read_record(TextFile& file, std::span<char> buffer, std::size_t& length,
                                 char unread_mark) noexcept;

// Moves past records that cannot hold `mark`, a whole block at a time, and
// adds their number to `skipped`. It never passes a record whose line holds
// `mark` anywhere, so the next `read_record` delivers the first record that
// may hold it (within the first characters that the caller looks at, or
// not: the caller still decides). Returns ok or os_failure;
// the end of the data is left for `read_record` to report.
[[nodiscard]] Status skip_records_without(TextFile& file, char mark,
                                          std::int64_t& skipped) noexcept;

// Whether the file holds exactly `bytes`, no more and no less: what it would
// be compared with before a rewrite. The bytes already read are not read
// again. Returns ok, os_failure or is_directory, as `read_record` does.
[[nodiscard]] Status holds_exactly(TextFile& file, std::string_view bytes, bool& same);

// Every byte of the file, from the first to the last, untranslated, into
// `bytes`: those already read from memory, the rest through the connection.
// Returns ok, os_failure or is_directory, as `read_record` does.
[[nodiscard]] Status read_whole(TextFile& file, std::string& bytes);

// Why a write through this connection would be refused (what `write_record`
// would return), or nothing when it would be tried.
[[nodiscard]] std::optional<Failure> write_refusal(const TextFile& file) noexcept;

// Appends one record followed by CR LF. Refused (permission_denied) when the
// file may not be written, and with the open's own failure when the system
// would not open it for writing, before anything is placed.
[[nodiscard]] std::optional<Failure> write_record(TextFile& file, std::string_view record);

// Positions the file at its first record; written data is flushed first.
[[nodiscard]] std::optional<Failure> rewind_file(TextFile& file);

// Lets go of the connection, its descriptor and its lock, without writing
// anything more: output placed and not yet written is dropped.
void release_text_file(TextFile& file) noexcept;

// Flushes, cuts the file after the last record written (when anything was
// written and the file is longer), and closes it. The file is kept. The
// connection is closed whatever the outcome.
[[nodiscard]] std::optional<Failure> close_text_file(TextFile& file);

}  // namespace mpar::textio
