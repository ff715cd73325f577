// One open parameter file, from its read to its rewrite: the library's calls
// and the command line's modes are all made of this. The library's interface
// for its own clients (the command line, its tests), beside mpar.hpp; it is
// not installed.
//
// A session opens the file once. For an edit it holds the file read-write
// and locked alone from the first byte read to the last byte written, so
// that no other run can come between the read and the rewrite; for a read it
// shares the lock with other readers. A wait for a lock that another holds
// is told to the session's `LockWait`. Every outcome is what the program
// would exit with and print.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "mpar/mpar.hpp"
#include "params/value_lines.hpp"
#include "reader/reader.hpp"
#include "textio/record_file.hpp"
#include "writer/writer.hpp"

namespace mpar {

// How strictly a session reads the file.
using reader::Strictness;

// The file's line (1-based, as `grep -n` counts) that held the values of
// each of the 71 canonical records, indexed by record number - 1; 0 for
// header records and for records not read.
using ValueLines = params::ValueLines;

enum class Missing : std::uint8_t {
  fail,    // a missing file gives status 1 and stays missing
  create,  // a missing file is created empty, then gives status 1 (the program's normal run)
};

// The calls of mpar.hpp with two things more: a read that may leave a
// missing file behind empty, as the program's normal run does, and outcomes
// whose detail names the line each refused value was read from.

// `read_file`, and `lines` learns where each value stood.
[[nodiscard]] Outcome read_file(const std::filesystem::path& path, ParameterSet& set,
                                Missing missing, ValueLines& lines, ReadOptions options = {});

// `write_file` and `canonical_text` whose detail, for a refused value, names
// the line of `lines` it came from:
//   "ryn.in:33: Threshold area: 1e+08 does not fit F10.2"
[[nodiscard]] Outcome write_file(const std::filesystem::path& path, const ParameterSet& set,
                                 const ValueLines& lines);
[[nodiscard]] Outcome canonical_text(const std::filesystem::path& path, const ParameterSet& set,
                                     const ValueLines& lines, std::string& text);

enum class Purpose : std::uint8_t {
  read,  // read-only; nothing is ever written
  edit,  // read-write, held alone until the rewrite or the end of the session
};

// What a path may name.
enum class Lookup : std::uint8_t {
  file,               // the parameter file itself
  file_or_directory,  // a directory stands for the file "ryn.in" in it
};

// The record and the value (0 to 3) of a value that would not read back.
struct Refusal {
  int record = 0;
  int value = 0;
};

namespace detail {

// Status 12 with the failure line of `failure`, and `where` as its located
// line when `where` says why.
[[nodiscard]] Outcome failed(const textio::Failure& failure, Location where);

// The canonical text of `set`, or status 12 with the refusal. Its located
// line names `path` and the line of `lines` that the value came from, where
// they are given.
[[nodiscard]] Outcome canonical(const std::string* path, const ParameterSet& set,
                                const ValueLines* lines, writer::CanonicalText& text);

}  // namespace detail

// Reads `text`, the values of a setting given outside the file (--set
// NAME=VALUES), into the values of `ref` in `set`, as reader::read_setting
// reads them: every value, strictly. What is wrong with it, in words ("too
// many values: 1 needed", "\"-\" has no digits and is read as 0"), or nothing.
[[nodiscard]] std::string read_setting(std::string_view text, ParameterSet& set,
                                       const params::ValueSpan& ref);

class Session {
 public:
  explicit Session(textio::LockWait wait = {}) noexcept : wait_(wait) {}

  // Opens the parameter file at `path` and reads every parameter into `set`,
  // as strictly as `strictness` says; `lines` learns where each value stood.
  // On any failure the session is over.
  [[nodiscard]] Outcome open(std::string_view path, Purpose purpose, Missing missing, Lookup lookup,
                             Strictness strictness, ParameterSet& set, ValueLines& lines);

  // Reads the parameter file from the open descriptor `fd` (standard input)
  // into `set`, under the name `name` in located lines. Nothing is ever
  // written to it; what is read of it is kept for `give_back`, `compare` and
  // `whole`, `keep_limit` bytes in memory and the rest as `beyond` says.
  [[nodiscard]] Outcome open_stream(int fd, std::string_view name, std::size_t keep_limit,
                                    textio::Beyond beyond, Strictness strictness, ParameterSet& set,
                                    ValueLines& lines);

  // Hands every byte of a stream as it came to `sink`, reading it on to its
  // end, until `sink` returns false; the session stays open. Nothing when
  // every byte went (or `sink` stopped taking them) or none could be read,
  // else the located line that says why not, and whether some went:
  //   "<stdin>: the input could not be given back: No space left on device (pwrite)"
  //   "<stdin>: the input was given back only in part: Input/output error (pread)"
  [[nodiscard]] std::optional<Location> give_back(
      const std::function<bool(std::string_view)>& sink);

  // A stream kept with textio::Beyond::refuse came longer than the session
  // keeps, and was read no further.
  [[nodiscard]] bool too_long() const noexcept { return textio::stream_kept(file_).refused(); }

  // Opens the parameter file at `path` for a rewrite that does not read it
  // first (a missing file is created).
  [[nodiscard]] Outcome open_unread(std::string_view path);

  // Status 12 with what a rewrite would be refused with, when the file open
  // for an edit may not be written, and the session ends; else nothing.
  [[nodiscard]] Outcome refuse_unwritable();

  // Status 12 when the path no longer stands for the file the session holds
  // (another program put another file in its place, or removed it), and the
  // session ends; else nothing.
  [[nodiscard]] Outcome check_still_named();

  // The path of the file the session holds ("dir/ryn.in" for a directory).
  [[nodiscard]] const std::string& path() const noexcept { return path_; }

  // The canonical text of `set` into `text` (status 12 with the refusal when
  // a value would not read back), and whether the file holds exactly that
  // text. The bytes read are not read again.
  [[nodiscard]] Outcome compare(const ParameterSet& set, const ValueLines* lines,
                                writer::CanonicalText& text, bool& same);

  // Every byte of the file as it is.
  [[nodiscard]] Outcome whole(std::string& bytes);

  // Rewrites the file from `set` through the same descriptor and ends the
  // session. A value that would not read back is refused before any byte is
  // written.
  [[nodiscard]] Outcome rewrite(const ParameterSet& set, const ValueLines* lines);
  // The same with `text`, which `canonical` made and found readable.
  [[nodiscard]] Outcome rewrite(const writer::CanonicalText& text);

  // Ends the session without writing.
  void close() noexcept;

  // The value that the last `compare` or `rewrite` refused, if it refused one.
  [[nodiscard]] const std::optional<Refusal>& refusal() const noexcept { return refusal_; }

  [[nodiscard]] bool is_open() const noexcept {
    return file_.state() != textio::FileState::closed && file_.state() != textio::FileState::failed;
  }

 private:
  [[nodiscard]] Outcome open_file(std::string_view path, Purpose purpose, Missing missing,
                                  bool& created);

  [[nodiscard]] Outcome holds(std::string_view text, bool& same);
  // Writes `text`, unless the file holds it already (`same`) and may be
  // written, and ends the session.
  [[nodiscard]] Outcome write(const writer::CanonicalText& text, bool same);
  // Status 1 for a read that failed after the open, and the session ends.
  [[nodiscard]] Outcome unreadable();

  textio::LockWait wait_;
  textio::TextFile file_;
  std::string path_;
  std::optional<ParameterSet> read_;  // the values as read, while the file is open
  std::optional<Refusal> refusal_;
};

}  // namespace mpar
