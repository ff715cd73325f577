// Running a program on Windows, as run_program.cpp does on POSIX: a process
// of its own (CreateProcessW) in a scratch directory, its standard streams
// through pipes that two threads read as it fills them, and its exit status.
// What Windows has no form of (a terminal, /dev/full, resource limits, a
// function run in a forked child) is refused with an exception, so that a
// test that needs it says that it runs on Linux only.
#define NOMINMAX
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <psapi.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cwchar>
#include <mutex>
#include <random>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <utility>

#include "support/run_program.hpp"
#include "textio/system_calls.hpp"

namespace mpar::testing {

TempDir::TempDir() {
  static std::atomic<unsigned> made{0};
  std::random_device seed;
  const std::filesystem::path base = std::filesystem::temp_directory_path();
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::filesystem::path dir =
        base / ("mpar-test-" + std::to_string(GetCurrentProcessId()) + "-" +
                std::to_string(made.fetch_add(1)) + "-" + std::to_string(seed() % 100000));
    std::error_code ec;
    if (std::filesystem::create_directory(dir, ec)) {
      path_ = dir;
      return;
    }
  }
  throw std::runtime_error("no temporary directory could be made");
}

namespace {

std::wstring wide(std::string_view utf8) {
  std::wstring w;
  if (!textio::to_utf16(utf8, w)) throw std::runtime_error("not UTF-8: " + std::string(utf8));
  return w;
}

// One argument as the C runtime of the child splits its command line:
// quoted when it holds a blank or a quote or is empty, with the backslashes
// before a quote (and before the closing quote) doubled.
std::wstring quoted(const std::wstring& arg) {
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) return arg;
  std::wstring q = L"\"";
  for (std::size_t i = 0;; ++i) {
    std::size_t backslashes = 0;
    while (i < arg.size() && arg[i] == L'\\') {
      ++backslashes;
      ++i;
    }
    if (i == arg.size()) {
      q.append(backslashes * 2, L'\\');
      break;
    }
    if (arg[i] == L'"') {
      q.append(backslashes * 2 + 1, L'\\');
    } else {
      q.append(backslashes, L'\\');
    }
    q += arg[i];
  }
  return q + L"\"";
}

// The environment of this process with `extra` (NAME=value entries) put in,
// as CreateProcessW takes it: NAME=value strings ended by an empty one.
std::wstring environment_with(const std::vector<std::string>& extra) {
  std::vector<std::wstring> entries;
  if (wchar_t* block = GetEnvironmentStringsW(); block != nullptr) {
    for (const wchar_t* e = block; *e != L'\0'; e += std::wcslen(e) + 1) entries.emplace_back(e);
    FreeEnvironmentStringsW(block);
  }
  for (const std::string& entry : extra) {
    const std::wstring w = wide(entry);
    const std::wstring name = w.substr(0, w.find(L'=') + 1);
    std::erase_if(entries, [&](const std::wstring& e) {
      return _wcsnicmp(e.c_str(), name.c_str(), name.size()) == 0;
    });
    entries.push_back(w);
  }
  std::wstring block;
  for (const std::wstring& e : entries) block += e + L'\0';
  return block + L'\0';
}

// Handles that the test side closes when it is done with them.
struct Handle {
  HANDLE h = nullptr;
  Handle() = default;
  explicit Handle(HANDLE handle) : h(handle) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() { reset(); }
  void reset(HANDLE handle = nullptr) {
    if (h != nullptr && h != INVALID_HANDLE_VALUE) CloseHandle(h);
    h = handle;
  }
  HANDLE release() { return std::exchange(h, nullptr); }
};

void make_pipe(Handle& read_end, Handle& write_end) {
  HANDLE r = nullptr;
  HANDLE w = nullptr;
  if (!CreatePipe(&r, &w, nullptr, 1 << 16)) throw std::runtime_error("CreatePipe failed");
  read_end.reset(r);
  write_end.reset(w);
}

// A file for the child alone to read or write, opened by the test.
HANDLE open_for_child(const std::wstring& name, DWORD access, DWORD disposition, DWORD flags) {
  HANDLE h =
      CreateFileW(name.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, disposition, flags, nullptr);
  if (h == INVALID_HANDLE_VALUE) throw std::runtime_error("cannot open a file for the child");
  return h;
}

// Everything the pipe brings until the child's end of it is closed.
void drain(HANDLE from, std::string& into) {
  char block[4096];
  DWORD got = 0;
  while (ReadFile(from, block, sizeof block, &got, nullptr) && got > 0) into.append(block, got);
}

void feed(HANDLE to, std::string bytes) {
  for (std::size_t done = 0; done < bytes.size();) {
    DWORD put = 0;
    const auto part = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1 << 16));
    if (!WriteFile(to, bytes.data() + done, part, &put, nullptr) || put == 0) break;
    done += put;
  }
  CloseHandle(to);
}

// A file name of the tests in Windows' terms: /dev/null is NUL.
std::wstring system_name(const std::string& name) {
  return name == "/dev/null" ? L"NUL" : wide(name);
}

void refuse(const char* what) {
  throw std::runtime_error(std::string("not on Windows: ") + what);
}

void refuse_what_windows_lacks(const RunOptions& o) {
  if (o.file_size_limit >= 0 || o.open_files_limit >= 0 || o.address_space_limit >= 0)
    refuse("resource limits");
  if (o.pty_console || o.stderr_mode == StderrMode::terminal ||
      (o.stdin_bytes && o.stdin_via == StdinVia::terminal))
    refuse("a terminal");
  if (o.stderr_mode == StderrMode::dev_full || o.stdout_path == "/dev/full") refuse("/dev/full");
  if (o.stdin_path.starts_with("/dev/") && o.stdin_path != "/dev/null")
    refuse(o.stdin_path.c_str());
}

// A handle becomes the child's when it is inheritable while CreateProcessW
// runs. Only one child is made at a time, and the handles meant for it are
// inheritable only then, so that no other child (of another thread of the
// test) keeps one of its pipes open.
std::mutex creating;

}  // namespace

std::string open_refused(const std::string&, unsigned long code) {
  return textio::windows_error_text(code) + " (CreateFile)";
}

std::string uncreatable_path() {
  return (std::filesystem::temp_directory_path() / "mpar-no-such-folder" / "ryn.in").string();
}

bool replace_file(const std::filesystem::path& target, const std::filesystem::path& replacement) {
  // Its paths must be absolute.
  return ReplaceFileW(std::filesystem::absolute(target).wstring().c_str(),
                      std::filesystem::absolute(replacement).wstring().c_str(), nullptr, 0, nullptr,
                      nullptr) != 0;
}

bool under_wine() {
  static const bool wine =
      GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
  return wine;
}

RunResult run_in_child(const std::function<void()>&, const RunOptions&) {
  refuse("a function run in a forked child");
  return {};
}

RunResult run_program(const std::string& program, const std::filesystem::path& dir,
                      const RunOptions& options) {
  refuse_what_windows_lacks(options);
  const std::wstring application = wide(program);
  std::wstring command_line = quoted(application);
  for (const std::string& a : options.args) command_line += L" " + quoted(wide(a));
  const std::wstring environment = environment_with(options.env);

  Handle in_child, out_child, err_child;  // the child's ends
  Handle in_feed, out_read, err_read;     // the test's ends
  std::string in_bytes;
  if (!options.stdin_path.empty()) {
    in_child.reset(open_for_child(system_name(options.stdin_path), GENERIC_READ, OPEN_EXISTING, 0));
  } else if (options.stdin_bytes && options.stdin_via == StdinVia::file) {
    // A file that goes when the last handle of it is closed.
    static std::atomic<unsigned> files{0};
    const std::wstring name = (std::filesystem::temp_directory_path() /
                               ("mpar-stdin-" + std::to_string(GetCurrentProcessId()) + "-" +
                                std::to_string(files.fetch_add(1))))
                                  .wstring();
    Handle file(open_for_child(name, GENERIC_READ | GENERIC_WRITE | DELETE, CREATE_NEW,
                               FILE_FLAG_DELETE_ON_CLOSE));
    DWORD put = 0;
    if (!options.stdin_bytes->empty() &&
        (!WriteFile(file.h, options.stdin_bytes->data(),
                    static_cast<DWORD>(options.stdin_bytes->size()), &put, nullptr) ||
         put != options.stdin_bytes->size()))
      throw std::runtime_error("cannot write the child's standard input");
    SetFilePointer(file.h, 0, nullptr, FILE_BEGIN);
    in_child.reset(file.release());
  } else if (options.stdin_bytes) {
    make_pipe(in_child, in_feed);
    in_bytes = *options.stdin_bytes;
  } else {
    in_child.reset(open_for_child(L"NUL", GENERIC_READ, OPEN_EXISTING, 0));
  }
  if (options.stdout_closed) {
    // No handle at all: the child's GetStdHandle gives none.
  } else if (!options.stdout_path.empty()) {
    out_child.reset(
        open_for_child(system_name(options.stdout_path), GENERIC_WRITE, CREATE_ALWAYS, 0));
  } else {
    make_pipe(out_read, out_child);
  }
  switch (options.stderr_mode) {
    case StderrMode::pipe:
      make_pipe(err_read, err_child);
      break;
    case StderrMode::unread_pipe: {
      Handle reader;
      make_pipe(reader, err_child);  // its reader is gone at once
      break;
    }
    default:
      break;  // closed
  }

  // The child inherits its three handles and no other: not the test's own
  // standard streams, which would stay open while it lives.
  std::vector<HANDLE> inherited;
  for (HANDLE h : {in_child.h, out_child.h, err_child.h})
    if (h != nullptr) inherited.push_back(h);
  SIZE_T list_size = 0;
  InitializeProcThreadAttributeList(nullptr, 1, 0, &list_size);
  std::vector<char> list_bytes(list_size);
  auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(list_bytes.data());
  if (!InitializeProcThreadAttributeList(list, 1, 0, &list_size) ||
      !UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited.data(),
                                 inherited.size() * sizeof(HANDLE), nullptr, nullptr))
    throw std::runtime_error("no attribute list for the child's handles");
  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = in_child.h;
  startup.StartupInfo.hStdOutput = out_child.h;
  startup.StartupInfo.hStdError = err_child.h;
  startup.lpAttributeList = list;
  PROCESS_INFORMATION process{};
  {
    const std::lock_guard<std::mutex> one_at_a_time(creating);
    for (HANDLE h : inherited) SetHandleInformation(h, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
    std::wstring line = command_line;
    std::wstring env = environment;
    const BOOL made =
        CreateProcessW(application.c_str(), line.data(), nullptr, nullptr, !inherited.empty(),
                       CREATE_UNICODE_ENVIRONMENT | EXTENDED_STARTUPINFO_PRESENT |
                           (options.new_session ? DETACHED_PROCESS : 0),
                       env.data(), dir.wstring().c_str(), &startup.StartupInfo, &process);
    const DWORD why = GetLastError();
    in_child.reset();
    out_child.reset();
    err_child.reset();
    DeleteProcThreadAttributeList(list);
    if (!made) {
      throw std::system_error(static_cast<int>(why), std::system_category(),
                              "CreateProcessW " + program);
    }
  }
  Handle child(process.hProcess);
  CloseHandle(process.hThread);

  RunResult result;
  std::thread feeding;
  if (in_feed.h != nullptr) feeding = std::thread(feed, in_feed.release(), std::move(in_bytes));
  std::thread out_reader;
  std::thread err_reader;
  if (out_read.h != nullptr) out_reader = std::thread(drain, out_read.h, std::ref(result.out));
  if (err_read.h != nullptr) err_reader = std::thread(drain, err_read.h, std::ref(result.err));
  const DWORD limit = options.time_limit_seconds > 0 ? options.time_limit_seconds * 1000 : INFINITE;
  const bool ended = WaitForSingleObject(child.h, limit) == WAIT_OBJECT_0;
  if (!ended) {
    // As the alarm ends a child on POSIX.
    TerminateProcess(child.h, 128 + 14);
    WaitForSingleObject(child.h, INFINITE);
    result.signal = 14;
  }
  for (std::thread* t : {&feeding, &out_reader, &err_reader})
    if (t->joinable()) t->join();
  DWORD code = 0;
  if (ended && GetExitCodeProcess(child.h, &code)) result.exit_status = static_cast<int>(code);
  PROCESS_MEMORY_COUNTERS memory{};
  if (K32GetProcessMemoryInfo(child.h, &memory, sizeof memory))
    result.peak_memory_kib = static_cast<long>(memory.PeakWorkingSetSize / 1024);
  return result;
}

}  // namespace mpar::testing
