// Running the real `mpar` executable in a scratch directory, the way a user
// does, or a piece of a test in a child process of its own, and looking at
// what it left behind.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mpar::testing {

// Whether the tests run on Windows: a few rows of a table need a facility
// of POSIX that Windows lacks.
#if defined(_WIN32)
inline constexpr bool on_windows = true;
#else
inline constexpr bool on_windows = false;
#endif

// A fresh directory under the system's temporary directory, removed with
// everything in it when the object goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  [[nodiscard]] const std::filesystem::path& path() const noexcept { return path_; }
  [[nodiscard]] std::filesystem::path operator/(std::string_view name) const {
    return path_ / name;
  }

 private:
  std::filesystem::path path_;
};

[[nodiscard]] std::string read_file(const std::filesystem::path& file);
void write_file(const std::filesystem::path& file, std::string_view bytes);

// A file name where no file can be created, not even by root, who may
// write anywhere else: in /proc on Linux, and on Windows in a folder that
// is not there.
[[nodiscard]] std::string uncreatable_path();

// Puts `replacement` in the place of `target`, as an editor saves: by a
// rename, or on Windows by ReplaceFile (which refuses a rename onto a file
// that a program holds open). False when the system refused it (Windows
// does at times while another program has the file open).
[[nodiscard]] bool replace_file(const std::filesystem::path& target,
                                const std::filesystem::path& replacement);

// The reason that a located line gives when the system opens no file: on
// POSIX the C library's `text` and "open"; on Windows the system's message
// for the Win32 `code` and "CreateFile" ("File not found (CreateFile)"
// under Wine, for a missing file).
[[nodiscard]] std::string open_refused(const std::string& text, unsigned long code);
[[nodiscard]] inline std::string missing_file_reason() {
  return open_refused("No such file or directory", 2);
}

// Whether all of `text` matches `pattern`, an ECMAScript regular expression:
// the same on every platform (GoogleTest's own are POSIX ones on Linux and
// a subset without brackets on Windows).
[[nodiscard]] bool matches(const std::string& text, const std::string& pattern);

// Sets the variable `name` of this process's environment to `value`, or
// removes it (nullptr).
void set_environment(const char* name, const char* value);

// Whether the tests run under Wine rather than on Windows itself: Wine's
// messages for an error code are not Windows' own, and root there may
// write a file that has the read-only attribute.
[[nodiscard]] bool under_wine();

// What becomes of the child's standard error. `unread_pipe`: a pipe whose
// reading end is already closed, so that every write fails with EPIPE (and
// raises SIGPIPE). `terminal`: the pseudo-terminal of `pty_console` (which
// it implies), so that what reaches it is in `RunResult::console`.
enum class StderrMode { pipe, closed, dev_full, unread_pipe, terminal };

// How `RunOptions::stdin_bytes` reach the child. `terminal`: typed into a
// fresh pseudo-terminal (the child's controlling terminal) without echo,
// line by line, and ended with ^D, as a user at a terminal does.
enum class StdinVia { pipe, file, terminal };

// On Windows (run_program_windows.cpp) a new session is a process without a
// console, /dev/null is NUL, a time limit ends the child as SIGALRM would
// (`signal` 14), and a resource limit, a terminal or /dev/full is refused
// with an exception.
struct RunOptions {
  std::vector<std::string> args{};  // run_program: the arguments after the program name
  StderrMode stderr_mode = StderrMode::pipe;
  bool new_session = false;        // setsid(): no controlling terminal
  std::vector<std::string> env{};  // extra NAME=value entries
  long file_size_limit = -1;       // RLIMIT_FSIZE in bytes; -1 = none
  long open_files_limit = -1;      // RLIMIT_NOFILE; -1 = none
  long address_space_limit = -1;   // RLIMIT_AS in bytes; -1 = none
  // A new session whose controlling terminal is a fresh pseudo-terminal, so
  // that /dev/tty is there; what the child writes to it is collected in
  // `RunResult::console` as the terminal delivers it (LF becomes CR LF).
  bool pty_console = false;
  unsigned time_limit_seconds = 0;  // SIGALRM ends a child that runs longer; 0 = no limit
  // Standard output goes to this file (created or emptied, "/dev/full" as
  // well) instead of being collected; empty: collected in `RunResult::out`.
  std::string stdout_path{};
  bool stdout_closed = false;  // standard output is closed (>&-)
  // Standard input: these bytes, through what `stdin_via` says; nothing:
  // /dev/null.
  std::optional<std::string> stdin_bytes{};
  StdinVia stdin_via = StdinVia::pipe;
  // Standard input is this file (such as /dev/zero) instead, when given.
  std::string stdin_path{};
};

struct RunResult {
  int exit_status = -1;      // -1 when the child did not exit normally
  int signal = 0;            // the signal that ended it, if any
  std::string out;           // standard output
  std::string err;           // standard error (pipe mode only)
  std::string console;       // what reached the terminal (pty_console only)
  long peak_memory_kib = 0;  // the child's largest resident set, as getrusage gives it
};

// The status of a child whose body returned instead of ending the process.
inline constexpr int body_returned = 99;

// Runs `body` in a child process set up as `options` says (`args` aside) and
// collects what it wrote. `body` ends the process itself, by exec or _exit.
// POSIX only (a forked child): on Windows it throws.
[[nodiscard]] RunResult run_in_child(const std::function<void()>& body,
                                     const RunOptions& options = {});

// Runs `program` with `dir` as its working directory.
[[nodiscard]] RunResult run_program(const std::string& program, const std::filesystem::path& dir,
                                    const RunOptions& options = {});

// Runs the `mpar` executable of this build.
[[nodiscard]] inline RunResult run_mpar(const std::filesystem::path& dir,
                                        const RunOptions& options = {}) {
  return run_program(MPAR_EXECUTABLE, dir, options);
}

}  // namespace mpar::testing

namespace mpar::testing {

// The canonical example file of the repository, as committed.
[[nodiscard]] inline std::string example_file() {
  return read_file(MPAR_EXAMPLE_FILE);
}

// The records of a file split at CR LF (the line ends dropped), and joined
// back with CR LF after every record.
[[nodiscard]] std::vector<std::string> split_records(std::string_view bytes);
[[nodiscard]] std::string join_records(const std::vector<std::string>& records);

// The text of `name`'s value in a line of `mpar --json`: "25.0",
// "[0.05, 0.08]" for a range (not for the geometry, whose rows are arrays).
[[nodiscard]] std::string json_value(const std::string& json, const std::string& name);

// The example file with record `number` (1 to 71) replaced by `text`.
[[nodiscard]] std::string example_with_record(int number, const std::string& text);

// The example's records reduced to their value texts, with LF line ends: a
// valid file far shorter than the canonical one, which a rewrite changes.
[[nodiscard]] std::string short_lf_file();

// Eight integer parameters, wide enough to count in: one for each of eight
// runs that edit one file at once.
[[nodiscard]] const std::vector<std::string>& counter_names();

}  // namespace mpar::testing
