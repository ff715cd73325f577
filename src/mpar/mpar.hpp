// The parameter file of the catchment model as a library: read "ryn.in" into
// a `ParameterSet`, rewrite it in its canonical layout, edit it as one
// transaction, or get the canonical text without touching any file.
//
// Every call reports what the program would exit with and print, and never
// ends the process, prints, or leaves a file open:
//
//   mpar::ParameterSet set;
//   if (const mpar::Outcome o = mpar::read_file("catchment/ryn.in", set); o.status != 0)
//     std::cerr << o.message << '\n' << o.detail << '\n';
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>

#include "params/fields.hpp"
#include "params/parameter_set.hpp"
#include "textio/lock_wait.hpp"

namespace mpar {

using ParameterSet = params::ParameterSet;

// Every call locks the file for as long as it reads or writes it (shared for
// a read, alone for a write or an edit), and waits while another program
// holds the lock. `LockWait` is told of such a wait and may give it up (the
// call then fails, status 1 for a read and 12 for a write, having read or
// written nothing); by default a call waits until the lock is free.
//
// The lock is taken on the file that the path stood for when it was opened;
// a file that another program put in its place meanwhile (an editor's save,
// a rename onto the path, a checkout), or a path removed meanwhile, is
// looked up again, so that what is read and written is the file that the
// path names. A call of a thread that is editing the same file itself
// (an `Edit` that has begun and not ended) fails at once instead of waiting
// for ever: "PATH: already being edited by this process; ...", status 1 for
// a read or the begin of an edit, 12 for a write. Another thread waits for
// the edit to end, as another process does.
using LockWait = textio::LockWait;
using WaitEvent = textio::WaitEvent;

// Exit statuses of the program; `Outcome::status` is one of the first three
// or 12.
enum class ExitStatus : int {
  normal = 0,         // the file was read and rewritten
  read_failure = 1,   // the reader stopped with its message; the file is unchanged
  usage_error = 2,    // the command line was wrong; no file was read
  would_rewrite = 3,  // --check, --diff: the file is readable but not canonical
  io_failure = 12,    // a failure line was written
  no_console = 16,    // a message could be written nowhere at all
};

[[nodiscard]] constexpr int code(ExitStatus s) noexcept {
  return static_cast<int>(s);
}

// Where a failure is, in its parts, for tools that show it on the line
// (editors, CI annotations).
struct Location {
  std::string file;       // the path as given; empty when the failure has no place
  std::int64_t line = 0;  // 1-based, as `grep -n` counts; 0 when it has no line
  std::string label;      // the parameter's canonical label ("Threshold area"), or empty
  std::string reason;     // what is wrong
  // The parts as one line: "FILE:LINE: LABEL: reason", "FILE: reason".
  [[nodiscard]] std::string text() const;
};

// What the program would exit with and print for the same file.
struct Outcome {
  int status = 0;       // 0, 1 (the file could not be read) or 12 (it could not be written)
  std::string message;  // the program's first line; empty on success
  std::string detail;   // "PATH:LINE: ..." where the failure has a place; may be empty
  Location where;       // `detail` in its parts
};

// How a file is read. By default as the model reads it, which takes much
// without a word; `strict` refuses, with status 1 and a located line, what
// the model would read but a person hardly meant:
//   - a line read as a parameter that is labelled as another parameter, or
//     starts like a comment ("# previous value = 40000.0");
//   - a line with an "=" where no value is read from it: a header line, a
//     line after the last parameter ("Note: k = 3.00" before a section's
//     last parameter pushes that parameter's line into the next header);
//   - a second "=" on a line ("Method (LAD=1, LTD=2) = 2" reads 1);
//   - a value after those the record takes ("50 000", "1,5", "4*0.5" for a
//     range), an exponent without digits ("2.5e", "12d");
//   - a value without digits ("-", ".", "E5"), an empty one (",,", "3*"), a
//     slash before every value was given;
//   - a value that touches the end of the 512 characters read of a longer
//     line, an "=" past them, and a CR alone in a line with an "=".
// Every file that `write_file` writes reads strictly.
struct ReadOptions {
  bool strict = false;
  LockWait wait{};  // what the call does while another holds the file's lock
};

// Reads the parameter file at `path` into `set`. A missing file is not
// created: it gives status 1.
[[nodiscard]] Outcome read_file(const std::filesystem::path& path, ParameterSet& set,
                                ReadOptions options = {});

// Rewrites the parameter file at `path` from `set` in the canonical layout,
// with every guarantee of the program: a value that would not read back is
// refused (status 12) and the file is left untouched.
//
// `read_file` and then `write_file` are two steps: another program may
// rewrite the file between them, and its change is then lost. To change the
// values of a file that others may edit too (a calibration loop sharing a
// file, several scripts), use `update_file` or `Edit`.
[[nodiscard]] Outcome write_file(const std::filesystem::path& path, const ParameterSet& set);
// The same, waiting for the lock as `wait` says.
[[nodiscard]] Outcome write_file(const std::filesystem::path& path, const ParameterSet& set,
                                 const LockWait& wait);

// The canonical text of `set` (the 71 records with their CR LF, 4384 bytes)
// into `text`, or status 12 with the refusal line when a value would not read
// back; `text` is then left empty.
[[nodiscard]] Outcome canonical_text(const ParameterSet& set, std::string& text);

// One edit of the parameter file as a transaction: `begin` opens the file
// read-write, takes its lock alone and reads it; the lock is held until
// `commit` has rewritten the file through the same descriptor, or until the
// edit is abandoned (or the object goes), which writes nothing. No other
// program that locks the file (mpar, the Python package, another Edit) can
// read it in between, so no change of theirs is lost and none of theirs
// loses this one. A missing file is not created. Programs that do not lock
// (an editor, git) may still replace or remove the file meanwhile: `commit`
// looks the path up again (as it was given, from the working directory of
// then) and writes nothing when it no longer names the file that `begin`
// read.
//
//   mpar::Edit edit;
//   mpar::ParameterSet set;
//   if (mpar::Outcome o = edit.begin("catchment/ryn.in", set); o.status != 0) return o;
//   set.threshold_area = 60000.0F;
//   return edit.commit(set);
class Edit {
 public:
  Edit();
  ~Edit();
  Edit(Edit&&) noexcept;
  Edit& operator=(Edit&&) noexcept;
  Edit(const Edit&) = delete;
  Edit& operator=(const Edit&) = delete;

  // Opens and reads the file at `path` into `set`, as `options` say. On a
  // failure there is no edit to end: status 1 when the file could not be
  // read, 12 when it may not be written (as `commit` would say), before
  // anything else is done.
  [[nodiscard]] Outcome begin(const std::filesystem::path& path, ParameterSet& set,
                              ReadOptions options = {});
  // Rewrites the file from `set`, with every guarantee of `write_file`, and
  // ends the edit. Status 12 when a value is refused, or the path no longer
  // names the file read ("PATH: removed during the edit; nothing was
  // written"), or no edit has begun; the file is then as it was.
  [[nodiscard]] Outcome commit(const ParameterSet& set);
  // Ends the edit without writing.
  void abandon() noexcept;
  // Whether an edit has begun and not ended.
  [[nodiscard]] bool active() const noexcept;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// Reads the file at `path`, lets `change` change the values, and rewrites the
// file from them, as one transaction (see `Edit`). `change` is called with the
// values read and returns false to leave the file as it is.
//
//   mpar::update_file("ryn.in", [](mpar::ParameterSet& p) {
//     p.threshold_area *= 1.1F;
//     return true;
//   });
template <typename Change>
[[nodiscard]] Outcome update_file(const std::filesystem::path& path, Change&& change,
                                  ReadOptions options = {}) {
  ParameterSet set;
  Edit edit;
  if (Outcome o = edit.begin(path, set, options); o.status != 0) return o;
  if (!std::forward<Change>(change)(set)) return {};
  return edit.commit(set);
}

}  // namespace mpar
