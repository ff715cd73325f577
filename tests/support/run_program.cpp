#include "support/run_program.hpp"

// Running a program, or a function in a child, on POSIX;
// run_program_windows.cpp does it on Windows.
#if !defined(_WIN32)
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#endif

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <stdexcept>

namespace mpar::testing {

#if !defined(_WIN32)
TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "mpar-test-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}
#endif

TempDir::~TempDir() {
  std::error_code ec;
  // Tests make files read-only; give the owner back the bits needed to clean up.
  for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ec);
  }
  std::filesystem::remove_all(path_, ec);
}

std::string read_file(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + file.string());
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void write_file(const std::filesystem::path& file, std::string_view bytes) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + file.string());
}

#if !defined(_WIN32)
namespace {

std::string drain(int fd) {
  std::string data;
  std::array<char, 4096> chunk;
  for (;;) {
    ssize_t n = read(fd, chunk.data(), chunk.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    data.append(chunk.data(), static_cast<std::size_t>(n));
  }
  return data;
}

// The parent's side of a pseudo-terminal. The parent keeps one descriptor of
// the terminal itself open, so that what the child wrote can still be read
// after the child has gone.
struct PseudoTerminal {
  int master = -1;
  int held = -1;
  std::string name;

  PseudoTerminal() = default;
  PseudoTerminal(const PseudoTerminal&) = delete;
  PseudoTerminal& operator=(const PseudoTerminal&) = delete;
  ~PseudoTerminal() {
    if (held >= 0) close(held);
    if (master >= 0) close(master);
  }

  void open_new() {
    master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || fcntl(master, F_SETFD, FD_CLOEXEC) != 0 || grantpt(master) != 0 ||
        unlockpt(master) != 0)
      throw std::runtime_error("no pseudo-terminal");
    std::array<char, 128> path{};
    if (ptsname_r(master, path.data(), path.size()) != 0)
      throw std::runtime_error("ptsname_r failed");
    name = path.data();
    held = open(name.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (held < 0) throw std::runtime_error("cannot open " + name);
  }

  // Input as typed, with no echo and with CR kept as CR.
  void type_without_echo() const {
    termios mode{};
    if (tcgetattr(held, &mode) != 0) throw std::runtime_error("tcgetattr failed");
    mode.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    mode.c_iflag &= ~static_cast<tcflag_t>(ICRNL);
    if (tcsetattr(held, TCSANOW, &mode) != 0) throw std::runtime_error("tcsetattr failed");
  }

  // Everything the terminal holds for its reader now.
  std::string read_available() const {
    fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
    return drain(master);
  }
};

// In the child: a new session, and the terminal as its controlling terminal
// (the first terminal a session leader opens without O_NOCTTY becomes it).
void take_controlling_terminal(const std::string& name) {
  setsid();
  const int fd = open(name.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0 || ioctl(fd, TIOCSCTTY, 0) != 0) _exit(127);
  close(fd);
}

// Reads both pipes as the child fills them, so that a child that writes more
// than a pipe holds to either of them cannot stall the test.
void drain_both(int out_fd, int err_fd, RunResult& result) {
  std::array<pollfd, 2> fds{{{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}}};
  const std::array<std::string*, 2> into{&result.out, &result.err};
  std::array<char, 4096> chunk{};
  while (fds[0].fd >= 0 || fds[1].fd >= 0) {
    if (poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error("poll failed");
    }
    for (std::size_t i = 0; i < fds.size(); ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      const ssize_t n = read(fds[i].fd, chunk.data(), chunk.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        fds[i].fd = -1;  // poll skips negative descriptors
      } else {
        into[i]->append(chunk.data(), static_cast<std::size_t>(n));
      }
    }
  }
}

void redirect_stderr(StderrMode mode, int err_fd, const PseudoTerminal& terminal) {
  switch (mode) {
    case StderrMode::terminal: {
      const int fd = open(terminal.name.c_str(), O_WRONLY);
      dup2(fd, 2);
      close(fd);
      break;
    }
    case StderrMode::pipe:
      dup2(err_fd, 2);
      break;
    case StderrMode::closed:
      close(2);
      break;
    case StderrMode::dev_full: {
      const int full = open("/dev/full", O_WRONLY);
      dup2(full, 2);
      close(full);
      break;
    }
    case StderrMode::unread_pipe: {
      int unread[2];
      if (pipe(unread) != 0) _exit(127);
      close(unread[0]);
      dup2(unread[1], 2);
      close(unread[1]);
      break;
    }
  }
}

// In the child: a writer of its own feeds `bytes` to `fd` and ends, so that
// a reader that stops early never blocks anyone; `reader_end`, if any, is
// closed in the writer, so that its writes fail once the reader has gone,
// and an alarm ends a writer that nobody reads.
void feed(int fd, std::string_view bytes, int reader_end) {
  if (fork() != 0) return;
  if (reader_end >= 0) close(reader_end);
  signal(SIGPIPE, SIG_IGN);
  signal(SIGALRM, SIG_DFL);
  alarm(60);
  while (!bytes.empty()) {
    const ssize_t n = write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  _exit(0);
}

// In the child: standard input holds `bytes`, through a pipe, an unlinked
// regular file, or typed at the terminal and ended with ^D (twice after a
// line without its end: the first only hands over the line).
void connect_stdin(const std::string& bytes, StdinVia via, const PseudoTerminal& terminal) {
  int in = -1;
  switch (via) {
    case StdinVia::pipe: {
      int in_pipe[2];
      if (pipe(in_pipe) != 0) _exit(body_returned);
      feed(in_pipe[1], bytes, in_pipe[0]);
      close(in_pipe[1]);
      in = in_pipe[0];
      break;
    }
    case StdinVia::file: {
      std::string name = "/tmp/mpar-stdin-XXXXXX";
      in = mkstemp(name.data());
      if (in < 0) _exit(body_returned);
      unlink(name.c_str());
      if (write(in, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()) ||
          lseek(in, 0, SEEK_SET) != 0)
        _exit(body_returned);
      break;
    }
    case StdinVia::terminal:
      in = open(terminal.name.c_str(), O_RDONLY);
      if (in < 0) _exit(body_returned);
      feed(terminal.master, bytes + (bytes.empty() || bytes.back() == '\n' ? "\x04" : "\x04\x04"),
           -1);
      break;
  }
  dup2(in, 0);
  close(in);
}

// In the child, before its body runs: the session, the standard streams,
// and the signals and limits that `options` asks for.
void set_up_child(const RunOptions& options, int out_fd, int err_fd,
                  const PseudoTerminal& terminal) {
  if (!terminal.name.empty()) {
    take_controlling_terminal(terminal.name);
  } else if (options.new_session) {
    setsid();
  }
  if (!options.stdin_path.empty()) {
    const int in = open(options.stdin_path.c_str(), O_RDONLY);
    if (in < 0) _exit(body_returned);
    dup2(in, 0);
    close(in);
  } else if (options.stdin_bytes) {
    connect_stdin(*options.stdin_bytes, options.stdin_via, terminal);
  } else {
    const int null_in = open("/dev/null", O_RDONLY);
    dup2(null_in, 0);
    close(null_in);
  }
  if (options.stdout_closed) {
    close(1);
  } else if (options.stdout_path.empty()) {
    dup2(out_fd, 1);
  } else {
    const int file = open(options.stdout_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(file, 1);
    close(file);
  }
  redirect_stderr(options.stderr_mode, err_fd, terminal);
  // The child meets the signals of failed writes, and Ctrl-C, as a user's
  // shell leaves them: with their default action, which ends the process.
  signal(SIGXFSZ, SIG_DFL);
  signal(SIGPIPE, SIG_DFL);
  signal(SIGINT, SIG_DFL);
  if (options.file_size_limit >= 0) {
    rlimit limit{static_cast<rlim_t>(options.file_size_limit),
                 static_cast<rlim_t>(options.file_size_limit)};
    setrlimit(RLIMIT_FSIZE, &limit);
  }
  if (options.open_files_limit >= 0) {
    rlimit limit{static_cast<rlim_t>(options.open_files_limit),
                 static_cast<rlim_t>(options.open_files_limit)};
    setrlimit(RLIMIT_NOFILE, &limit);
  }
  if (options.address_space_limit >= 0) {
    rlimit limit{static_cast<rlim_t>(options.address_space_limit),
                 static_cast<rlim_t>(options.address_space_limit)};
    setrlimit(RLIMIT_AS, &limit);
  }
  for (const auto& entry : options.env) putenv(const_cast<char*>(entry.c_str()));
  if (options.time_limit_seconds > 0) {
    // The alarm outlives execv and ends a child that hangs.
    signal(SIGALRM, SIG_DFL);
    alarm(options.time_limit_seconds);
  }
}

}  // namespace

RunResult run_in_child(const std::function<void()>& body, const RunOptions& options) {
  int out_pipe[2];
  int err_pipe[2];
  if (pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0)
    throw std::runtime_error("pipe failed");
  PseudoTerminal terminal;
  const bool typed = options.stdin_bytes && options.stdin_via == StdinVia::terminal;
  const bool console = options.pty_console || options.stderr_mode == StderrMode::terminal;
  if (console || typed) terminal.open_new();
  if (typed) terminal.type_without_echo();
  // What the test has buffered is written once, not once more by the child.
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    set_up_child(options, out_pipe[1], err_pipe[1], terminal);
    for (const int fd : {out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]}) close(fd);
    body();
    _exit(body_returned);
  }
  close(out_pipe[1]);
  close(err_pipe[1]);
  RunResult result;
  drain_both(out_pipe[0], err_pipe[0], result);
  close(out_pipe[0]);
  close(err_pipe[0]);
  int status = 0;
  rusage usage{};
  while (wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
  }
  result.peak_memory_kib = usage.ru_maxrss;
  if (WIFEXITED(status)) result.exit_status = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
  if (console) result.console = terminal.read_available();
  return result;
}

RunResult run_program(const std::string& program, const std::filesystem::path& dir,
                      const RunOptions& options) {
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& a : options.args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  return run_in_child(
      [&] {
        if (chdir(dir.c_str()) != 0) _exit(127);
        execv(program.c_str(), argv.data());
        _exit(127);
      },
      options);
}
#endif

}  // namespace mpar::testing

namespace mpar::testing {

bool matches(const std::string& text, const std::string& pattern) {
  return std::regex_match(text, std::regex(pattern));
}

#if !defined(_WIN32)
std::string open_refused(const std::string& text, unsigned long) {
  return text + " (open)";
}

std::string uncreatable_path() {
  return "/proc/ryn.in";
}

bool replace_file(const std::filesystem::path& target, const std::filesystem::path& replacement) {
  std::error_code ec;
  std::filesystem::rename(replacement, target, ec);
  return !ec;
}

bool under_wine() {
  return false;
}
#endif

void set_environment(const char* name, const char* value) {
#if defined(_WIN32)
  // An empty value removes the variable.
  const int failed = _putenv_s(name, value != nullptr ? value : "");
#else
  const int failed = value != nullptr ? setenv(name, value, 1) : unsetenv(name);
#endif
  if (failed != 0) throw std::runtime_error(std::string("cannot set ") + name);
}

std::vector<std::string> split_records(std::string_view bytes) {
  std::vector<std::string> records;
  while (!bytes.empty()) {
    const auto end = bytes.find("\r\n");
    records.emplace_back(bytes.substr(0, end));
    bytes.remove_prefix(end == std::string_view::npos ? bytes.size() : end + 2);
  }
  return records;
}

std::string join_records(const std::vector<std::string>& records) {
  std::string bytes;
  for (const auto& r : records) bytes += r + "\r\n";
  return bytes;
}

std::string json_value(const std::string& json, const std::string& name) {
  const std::string key = "\"" + name + "\": ";
  const auto at = json.find(key);
  if (at == std::string::npos) return {};
  const auto start = at + key.size();
  const auto end = json[start] == '[' ? json.find(']', start) + 1 : json.find_first_of(",}", start);
  return json.substr(start, end - start);
}

std::string example_with_record(int number, const std::string& text) {
  std::vector<std::string> r = split_records(example_file());
  r.at(static_cast<std::size_t>(number - 1)) = text;
  return join_records(r);
}

std::string short_lf_file() {
  std::string bytes;
  for (const std::string& r : split_records(example_file())) {
    const auto eq = r.find('=');
    bytes += (eq == std::string::npos ? std::string("-") : r.substr(eq)) + "\n";
  }
  return bytes;
}

const std::vector<std::string>& counter_names() {
  static const std::vector<std::string> names = {"dem_size_x",
                                                 "dem_size_y",
                                                 "catchment_cell_count",
                                                 "simulation_period_size",
                                                 "simulation_start_interval",
                                                 "simulation_end_interval",
                                                 "sfp_subdivisions",
                                                 "ssfp_subdivisions"};
  return names;
}

}  // namespace mpar::testing
