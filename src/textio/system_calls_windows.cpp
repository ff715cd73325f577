// The table of system calls on Windows: each entry does what the POSIX call
// of its name does, with the Win32 calls, so that the code above the table
// is the same on both. A failing entry sets errno to the number that the C
// library gives its Win32 code, for the code above to decide by, and keeps
// the Win32 call and the code for `failure_of`, which the failure lines
// name ("Access denied (CreateFile, errno=5, unit=12).").
//
// Files are opened with every share mode, as POSIX files are: other programs
// may read, write, rename and remove them meanwhile, and only the locks of
// LockFileEx keep edits apart. No handle is inherited by a child process.
#define NOMINMAX
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <climits>
#include <cstdlib>
#include <cwchar>
#include <mutex>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "textio/system_calls.hpp"

// A symbolic link met where none may be followed (winerror.h of newer SDKs).
#ifndef ERROR_STOPPED_ON_SYMLINK
#define ERROR_STOPPED_ON_SYMLINK 681L
#endif

namespace mpar::textio {

namespace {

// --- Failures ------------------------------------------------------------------

// The Win32 call that failed last in an entry of this thread, its code, and
// the errno that the entry set.
struct LastFailure {
  const char* call = nullptr;
  DWORD code = 0;
  int error = 0;
};

thread_local LastFailure last_failure;

// Every entry forgets the failure of the one before.
void starting() noexcept {
  last_failure = {};
}

// The errno of a Win32 code: the POSIX error of the same meaning, for the
// code above the table to decide by (a missing file, a directory, a lock
// that another holds); EIO for a code that has none. A write-protected
// medium is a read-only file system, an invalid name an invalid argument.
struct ErrnoOf {
  DWORD code;
  int error;
};

constexpr std::array<ErrnoOf, 30> errno_of_code = {{
    {ERROR_FILE_NOT_FOUND, ENOENT},
    {ERROR_PATH_NOT_FOUND, ENOENT},
    {ERROR_TOO_MANY_OPEN_FILES, EMFILE},
    {ERROR_ACCESS_DENIED, EACCES},
    {ERROR_INVALID_HANDLE, EBADF},
    {ERROR_NOT_ENOUGH_MEMORY, ENOMEM},
    {ERROR_OUTOFMEMORY, ENOMEM},
    {ERROR_INVALID_DRIVE, ENOENT},
    {ERROR_NOT_SAME_DEVICE, EXDEV},
    {ERROR_WRITE_PROTECT, EROFS},
    {ERROR_SHARING_VIOLATION, EACCES},
    {ERROR_LOCK_VIOLATION, EACCES},
    {ERROR_HANDLE_DISK_FULL, ENOSPC},
    {ERROR_NOT_SUPPORTED, EOPNOTSUPP},
    {ERROR_BAD_NETPATH, ENOENT},
    {ERROR_FILE_EXISTS, EEXIST},
    {ERROR_INVALID_PARAMETER, EINVAL},
    {ERROR_BROKEN_PIPE, EPIPE},
    {ERROR_DISK_FULL, ENOSPC},
    {ERROR_INVALID_NAME, EINVAL},
    {ERROR_NEGATIVE_SEEK, EINVAL},
    {ERROR_DIR_NOT_EMPTY, ENOTEMPTY},
    {ERROR_BAD_PATHNAME, ENOENT},
    {ERROR_ALREADY_EXISTS, EEXIST},
    {ERROR_FILENAME_EXCED_RANGE, ENAMETOOLONG},
    {ERROR_NO_DATA, EPIPE},
    {ERROR_DIRECTORY, ENOTDIR},
    {ERROR_STOPPED_ON_SYMLINK, ELOOP},
    {ERROR_NO_UNICODE_TRANSLATION, EILSEQ},
    {ERROR_CANT_RESOLVE_FILENAME, ELOOP},
}};

int errno_of(DWORD code) noexcept {
  for (const ErrnoOf& e : errno_of_code) {
    if (e.code == code) return e.error;
  }
  return EIO;
}

// The entry fails: `call` failed with `code`, which the code above the
// table learns as `error`.
int failed(const char* call, DWORD code, int error) noexcept {
  last_failure = {call, code, error};
  SetLastError(code);
  errno = error;
  return -1;
}

int failed(const char* call, DWORD code) noexcept {
  return failed(call, code, errno_of(code));
}

// `call` has just failed.
int failed(const char* call) noexcept {
  return failed(call, GetLastError());
}

// --- Descriptors ----------------------------------------------------------------
//
// 0, 1 and 2 are the standard handles as the process has them now; every
// other descriptor is a handle that this table opened, at its place in
// `handles` (descriptor 3 is the first place).

constexpr int first_own_descriptor = 3;

std::mutex handles_mutex;
std::vector<HANDLE> handles;  // nullptr: a free place

HANDLE standard_handle(int fd) noexcept {
  constexpr std::array<DWORD, 3> which = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
  return GetStdHandle(which[static_cast<std::size_t>(fd)]);
}

// The handle of `fd`, or nullptr (with the entry failed as `call`) when
// there is none.
HANDLE handle_of(int fd, const char* call) noexcept {
  HANDLE h = nullptr;
  if (fd >= 0 && fd < first_own_descriptor) {
    h = standard_handle(fd);
  } else if (fd >= first_own_descriptor) {
    const std::lock_guard<std::mutex> guard(handles_mutex);
    const auto place = static_cast<std::size_t>(fd - first_own_descriptor);
    if (place < handles.size()) h = handles[place];
  }
  if (h == nullptr || h == INVALID_HANDLE_VALUE) {
    (void)failed(call, ERROR_INVALID_HANDLE, EBADF);
    return nullptr;
  }
  return h;
}

// `h` as the lowest free descriptor from `lowest` on; when there is no
// memory for it, the handle is closed and the entry fails as `call`.
int new_descriptor(HANDLE h, int lowest, const char* call) noexcept {
  const std::lock_guard<std::mutex> guard(handles_mutex);
  auto place =
      static_cast<std::size_t>(std::max(lowest, first_own_descriptor) - first_own_descriptor);
  while (place < handles.size() && handles[place] != nullptr) ++place;
  try {
    if (place >= handles.size()) handles.resize(place + 1, nullptr);
  } catch (const std::bad_alloc&) {
    CloseHandle(h);
    return failed(call, ERROR_NOT_ENOUGH_MEMORY);
  }
  handles[place] = h;
  return static_cast<int>(place) + first_own_descriptor;
}

// Whether the file of `h` has been removed while it is open: Windows keeps
// its name until its last handle is closed (Wine always, Windows on a file
// system without POSIX semantics for it), and it is gone then.
bool delete_pending(HANDLE h) noexcept {
  FILE_STANDARD_INFO standard{};
  return GetFileInformationByHandleEx(h, FileStandardInfo, &standard, sizeof standard) &&
         standard.DeletePending;
}

// --- Names ----------------------------------------------------------------------

bool is_directory(const std::wstring& name) noexcept {
  const DWORD attributes = GetFileAttributesW(name.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// Every share mode: as on POSIX, others may read, write, rename and remove
// the file while it is open.
constexpr DWORD share_all = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// `path` in UTF-16, or false with the entry failed as `call`.
bool wide_name(const char* path, std::wstring& wide, const char* call) noexcept {
  try {
    if (to_utf16(path, wide)) return true;
    (void)failed(call, ERROR_NO_UNICODE_TRANSLATION);
  } catch (const std::bad_alloc&) {
    (void)failed(call, ERROR_NOT_ENOUGH_MEMORY);
  }
  return false;
}

// --- The calls --------------------------------------------------------------------

// How `open`'s flags ask for an existing or a missing file.
DWORD disposition_of(int flags) noexcept {
  if ((flags & O_CREAT) != 0) {
    if ((flags & O_EXCL) != 0) return CREATE_NEW;
    return (flags & O_TRUNC) != 0 ? CREATE_ALWAYS : OPEN_ALWAYS;
  }
  return (flags & O_TRUNC) != 0 ? TRUNCATE_EXISTING : OPEN_EXISTING;
}

DWORD access_of(int flags, const std::wstring& name) noexcept {
  switch (flags & O_ACCMODE) {
    case O_WRONLY:
      // The console tells its mode (whether it is one) only to a handle
      // that may read it.
      if (name == L"CONOUT$") return GENERIC_READ | GENERIC_WRITE;
      return GENERIC_WRITE;
    case O_RDWR:
      return GENERIC_READ | GENERIC_WRITE;
    default:
      return GENERIC_READ;
  }
}

// A name in `dir` that no other run is likely to pick at the same time.
std::wstring temporary_name(const std::wstring& dir, unsigned attempt) {
  static std::atomic<std::uint64_t> made{0};
  LARGE_INTEGER now{};
  QueryPerformanceCounter(&now);
  std::uint64_t x = static_cast<std::uint64_t>(now.QuadPart) ^
                    (std::uint64_t{GetCurrentProcessId()} << 32) ^
                    ((made.fetch_add(1) + attempt) * 0x9E3779B97F4A7C15ULL);
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ULL;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBULL;
  x ^= x >> 31;
  std::wstring name = dir + L"\\mpar-";
  for (int i = 0; i < 10; ++i, x /= 36) name += L"0123456789abcdefghijklmnopqrstuvwxyz"[x % 36];
  return name + L".tmp";
}

// O_TMPFILE: a new file in the directory `dir` that nobody else may open
// and that goes when its handle is closed, however the run ends.
int open_temporary_in(const std::wstring& dir) noexcept {
  constexpr unsigned attempts = 100;
  for (unsigned attempt = 0; attempt < attempts; ++attempt) {
    std::wstring name;
    try {
      name = temporary_name(dir, attempt);
    } catch (const std::bad_alloc&) {
      return failed("CreateFile", ERROR_NOT_ENOUGH_MEMORY);
    }
    HANDLE h =
        CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, 0, nullptr, CREATE_NEW,
                    FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (h != INVALID_HANDLE_VALUE) return new_descriptor(h, first_own_descriptor, "CreateFile");
    const DWORD code = GetLastError();
    if (code != ERROR_FILE_EXISTS && code != ERROR_ALREADY_EXISTS)
      return failed("CreateFile", code);
  }
  return failed("CreateFile", ERROR_FILE_EXISTS);
}

int open_file(const char* path, int flags, mode_t mode) {
  starting();
  std::wstring name;
  if (!wide_name(path, name, "CreateFile")) return -1;
  if ((flags & O_TMPFILE) == O_TMPFILE) return open_temporary_in(name);
  // A new file without any write permission bit gets the read-only
  // attribute.
  DWORD attributes = (mode & 0222) == 0 ? FILE_ATTRIBUTE_READONLY : FILE_ATTRIBUTE_NORMAL;
  if ((flags & O_NOFOLLOW) != 0) attributes |= FILE_FLAG_OPEN_REPARSE_POINT;
  HANDLE h = CreateFileW(name.c_str(), access_of(flags, name), share_all, nullptr,
                         disposition_of(flags), attributes, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD code = GetLastError();
    // Windows refuses to open a directory as a file with "access denied";
    // the code above learns it as POSIX tells it.
    if (code == ERROR_ACCESS_DENIED && is_directory(name))
      return failed("CreateFile", code, EISDIR);
    return failed("CreateFile", code);
  }
  // A file removed while others hold it open is no file to open any more.
  if (delete_pending(h)) {
    CloseHandle(h);
    return failed("CreateFile", ERROR_FILE_NOT_FOUND);
  }
  if ((flags & O_NOFOLLOW) != 0) {
    // A symbolic link itself is not opened, as POSIX refuses it.
    BY_HANDLE_FILE_INFORMATION info{};
    if (GetFileInformationByHandle(h, &info) &&
        (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
      CloseHandle(h);
      return failed("CreateFile", ERROR_STOPPED_ON_SYMLINK);
    }
  }
  return new_descriptor(h, first_own_descriptor, "CreateFile");
}

// The standard handles are the process's, not the table's: closing one of
// them lets go of nothing.
int close_file(int fd) {
  starting();
  if (fd >= 0 && fd < first_own_descriptor) return 0;
  HANDLE h = nullptr;
  {
    const std::lock_guard<std::mutex> guard(handles_mutex);
    const auto place = static_cast<std::size_t>(fd - first_own_descriptor);
    if (fd >= first_own_descriptor && place < handles.size())
      h = std::exchange(handles[place], nullptr);
  }
  if (h == nullptr) return failed("CloseHandle", ERROR_INVALID_HANDLE, EBADF);
  // The descriptor is gone even when the close fails, as on Linux.
  if (!CloseHandle(h)) return failed("CloseHandle");
  return 0;
}

// What `h` is, in `st`. A file removed while it is open has no link left,
// as a removed file has on POSIX.
int status_of(HANDLE h, FileStatus* st) {
  *st = FileStatus{};
  const DWORD type = GetFileType(h);
  if (type == FILE_TYPE_UNKNOWN && GetLastError() != NO_ERROR) return failed("GetFileType");
  if (type != FILE_TYPE_DISK) {
    st->st_mode = static_cast<mode_t>((type == FILE_TYPE_PIPE ? S_IFIFO : S_IFCHR) | 0666);
    return 0;
  }
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(h, &info)) return failed("GetFileInformationByHandle");
  const bool directory = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  const bool read_only = (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0;
  st->st_dev = info.dwVolumeSerialNumber;
  st->st_ino = (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow;
  st->st_mode =
      static_cast<mode_t>(directory ? S_IFDIR | 0777 : S_IFREG | (read_only ? 0444 : 0666));
  st->st_nlink = delete_pending(h) ? 0 : info.nNumberOfLinks;
  st->st_size =
      static_cast<std::int64_t>((std::uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow);
  return 0;
}

int fstat_file(int fd, FileStatus* st) {
  starting();
  HANDLE h = handle_of(fd, "GetFileType");
  return h == nullptr ? -1 : status_of(h, st);
}

// Opens the name for its attributes alone, following links; a directory
// opens too (FILE_FLAG_BACKUP_SEMANTICS). A name whose file has been
// removed stands for no file, as on POSIX.
int stat_file(const char* path, FileStatus* st) {
  starting();
  std::wstring name;
  if (!wide_name(path, name, "CreateFile")) return -1;
  HANDLE h = CreateFileW(name.c_str(), FILE_READ_ATTRIBUTES, share_all, nullptr, OPEN_EXISTING,
                         FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return failed("CreateFile");
  const int result = status_of(h, st);
  const LastFailure why = last_failure;
  CloseHandle(h);
  if (result != 0) return failed(why.call, why.code, why.error);
  if (st->st_nlink == 0 && S_ISREG(st->st_mode)) return failed("CreateFile", ERROR_FILE_NOT_FOUND);
  return 0;
}

// The whole file, from its first byte to the last there can be.
constexpr DWORD whole_low = MAXDWORD;
constexpr DWORD whole_high = MAXDWORD;

int lock_file(int fd, int operation) {
  starting();
  HANDLE h = handle_of(fd, "LockFileEx");
  if (h == nullptr) return -1;
  OVERLAPPED from_start{};
  if ((operation & LOCK_UN) != 0) {
    if (UnlockFileEx(h, 0, whole_low, whole_high, &from_start)) return 0;
    const DWORD code = GetLastError();
    // Nothing was locked: as POSIX, that is no failure (Wine says "lock
    // violation" where Windows says "not locked").
    if (code == ERROR_NOT_LOCKED || code == ERROR_LOCK_VIOLATION) return 0;
    return failed("UnlockFileEx", code);
  }
  DWORD how = (operation & LOCK_EX) != 0 ? LOCKFILE_EXCLUSIVE_LOCK : 0;
  if ((operation & LOCK_NB) != 0) how |= LOCKFILE_FAIL_IMMEDIATELY;
  if (LockFileEx(h, how, 0, whole_low, whole_high, &from_start)) return 0;
  const DWORD code = GetLastError();
  if (code == ERROR_LOCK_VIOLATION && (operation & LOCK_NB) != 0)
    return failed("LockFileEx", code, EWOULDBLOCK);
  // A device or a pipe keeps no locks: the code above finds out what it is.
  if (GetFileType(h) != FILE_TYPE_DISK) return failed("LockFileEx", code, EOPNOTSUPP);
  return failed("LockFileEx", code);
}

int duplicate_file(int fd, int lowest) {
  starting();
  HANDLE h = handle_of(fd, "DuplicateHandle");
  if (h == nullptr) return -1;
  HANDLE copy = nullptr;
  if (!DuplicateHandle(GetCurrentProcess(), h, GetCurrentProcess(), &copy, 0, FALSE,
                       DUPLICATE_SAME_ACCESS))
    return failed("DuplicateHandle");
  return new_descriptor(copy, lowest, "DuplicateHandle");
}

// At most this much per call: ReadFile and WriteFile count in 32 bits.
DWORD part_of(std::size_t count) noexcept {
  return static_cast<DWORD>(std::min<std::size_t>(count, std::size_t{1} << 30));
}

bool is_console(HANDLE h) noexcept {
  DWORD mode = 0;
  return GetFileType(h) == FILE_TYPE_CHAR && GetConsoleMode(h, &mode);
}

// The console takes text in its own code page through WriteFile; through
// WriteConsoleW it shows every character, whatever that code page is. A
// byte that is not UTF-8 shows as the replacement character.
ssize_t write_console(HANDLE h, const char* bytes, std::size_t count) {
  std::wstring wide;
  try {
    const int length =
        MultiByteToWideChar(CP_UTF8, 0, bytes, static_cast<int>(part_of(count)), nullptr, 0);
    wide.resize(static_cast<std::size_t>(length));
    MultiByteToWideChar(CP_UTF8, 0, bytes, static_cast<int>(part_of(count)), wide.data(), length);
  } catch (const std::bad_alloc&) {
    return failed("WriteConsole", ERROR_NOT_ENOUGH_MEMORY);
  }
  for (std::size_t done = 0; done < wide.size();) {
    DWORD written = 0;
    if (!WriteConsoleW(h, wide.data() + done, part_of(wide.size() - done), &written, nullptr))
      return failed("WriteConsole");
    if (written == 0) return failed("WriteConsole", ERROR_WRITE_FAULT, EIO);
    done += written;
  }
  return static_cast<ssize_t>(part_of(count));
}

// The end of a pipe or of the file is no failure: no byte comes.
bool at_end(DWORD code) noexcept {
  return code == ERROR_HANDLE_EOF || code == ERROR_BROKEN_PIPE;
}

ssize_t read_file(int fd, void* buffer, std::size_t count) {
  starting();
  HANDLE h = handle_of(fd, "ReadFile");
  if (h == nullptr) return -1;
  DWORD got = 0;
  if (!ReadFile(h, buffer, part_of(count), &got, nullptr)) {
    const DWORD code = GetLastError();
    if (at_end(code)) return 0;
    return failed("ReadFile", code);
  }
  return got;
}

ssize_t write_file(int fd, const void* buffer, std::size_t count) {
  starting();
  HANDLE h = handle_of(fd, "WriteFile");
  if (h == nullptr) return -1;
  if (is_console(h)) return write_console(h, static_cast<const char*>(buffer), count);
  DWORD put = 0;
  if (!WriteFile(h, buffer, part_of(count), &put, nullptr)) return failed("WriteFile");
  return put;
}

// Positioned reads and writes: the handle of `fd`, and the offset in the
// OVERLAPPED of its synchronous handle; false with the entry failed as
// `call`.
bool positioned(int fd, FileOffset offset, const char* call, HANDLE& h, OVERLAPPED& at) noexcept {
  if (offset < 0) {
    (void)failed(call, ERROR_NEGATIVE_SEEK);
    return false;
  }
  h = handle_of(fd, call);
  at = OVERLAPPED{};
  at.Offset = static_cast<DWORD>(static_cast<std::uint64_t>(offset));
  at.OffsetHigh = static_cast<DWORD>(static_cast<std::uint64_t>(offset) >> 32);
  return h != nullptr;
}

ssize_t pread_file(int fd, void* buffer, std::size_t count, FileOffset offset) {
  starting();
  HANDLE h = nullptr;
  OVERLAPPED at{};
  if (!positioned(fd, offset, "ReadFile", h, at)) return -1;
  DWORD got = 0;
  if (!ReadFile(h, buffer, part_of(count), &got, &at)) {
    const DWORD code = GetLastError();
    if (code == ERROR_HANDLE_EOF) return 0;  // at or past the end
    return failed("ReadFile", code);
  }
  return got;
}

ssize_t pwrite_file(int fd, const void* buffer, std::size_t count, FileOffset offset) {
  starting();
  HANDLE h = nullptr;
  OVERLAPPED at{};
  if (!positioned(fd, offset, "WriteFile", h, at)) return -1;
  DWORD put = 0;
  if (!WriteFile(h, buffer, part_of(count), &put, &at)) return failed("WriteFile");
  return put;
}

int reserve_space(int, int, FileOffset, FileOffset) {
  starting();
  errno = EOPNOTSUPP;
  return -1;
}

int truncate_file(int fd, FileOffset length) {
  starting();
  HANDLE h = handle_of(fd, "SetFilePointerEx");
  if (h == nullptr) return -1;
  LARGE_INTEGER at{};
  at.QuadPart = length;
  if (!SetFilePointerEx(h, at, nullptr, FILE_BEGIN)) return failed("SetFilePointerEx");
  if (!SetEndOfFile(h)) return failed("SetEndOfFile");
  return 0;
}

int no_size_limit(struct rlimit* limit) {
  starting();
  limit->rlim_cur = RLIM_INFINITY;
  limit->rlim_max = RLIM_INFINITY;
  return 0;
}

int unlink_file(const char* path) {
  starting();
  std::wstring name;
  if (!wide_name(path, name, "DeleteFile")) return -1;
  if (!DeleteFileW(name.c_str())) return failed("DeleteFile");
  return 0;
}

int is_terminal(int fd) {
  starting();
  HANDLE h = handle_of(fd, "GetConsoleMode");
  if (h == nullptr) return 0;
  if (is_console(h)) return 1;
  errno = ENOTTY;
  return 0;
}

constexpr SystemCalls os_calls = {
    .open = [](const char* path, int flags, mode_t mode) { return open_file(path, flags, mode); },
    .close = [](int fd) { return close_file(fd); },
    .fstat = [](int fd, FileStatus* st) { return fstat_file(fd, st); },
    .stat = [](const char* path, FileStatus* st) { return stat_file(path, st); },
    .flock = [](int fd, int operation) { return lock_file(fd, operation); },
    .duplicate = [](int fd, int lowest) { return duplicate_file(fd, lowest); },
    .read = [](int fd, void* buffer, std::size_t count) { return read_file(fd, buffer, count); },
    .write = [](int fd, const void* buffer,
                std::size_t count) { return write_file(fd, buffer, count); },
    .pread = [](int fd, void* buffer, std::size_t count,
                FileOffset offset) { return pread_file(fd, buffer, count, offset); },
    .pwrite = [](int fd, const void* buffer, std::size_t count,
                 FileOffset offset) { return pwrite_file(fd, buffer, count, offset); },
    .fallocate = [](int fd, int mode, FileOffset offset,
                    FileOffset length) { return reserve_space(fd, mode, offset, length); },
    .ftruncate = [](int fd, FileOffset length) { return truncate_file(fd, length); },
    .file_size_limit = [](struct rlimit* limit) { return no_size_limit(limit); },
    .unlink = [](const char* path) { return unlink_file(path); },
    .isatty = [](int fd) { return is_terminal(fd); },
};

}  // namespace

const SystemCalls& real_system_calls() noexcept {
  return os_calls;
}

SystemCalls system_calls = os_calls;

OsFailure failure_of(const char* call) noexcept {
  if (last_failure.call != nullptr && last_failure.error == errno)
    return {last_failure.call, static_cast<int>(last_failure.code), true};
  return {call, errno};
}

int fail_as_windows(const char* call, unsigned long code) noexcept {
  return failed(call, code);
}

bool to_utf16(std::string_view utf8, std::wstring& wide) {
  wide.clear();
  if (utf8.empty()) return true;
  if (utf8.size() > INT_MAX) return false;
  const int size = static_cast<int>(utf8.size());
  const int length =
      MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), size, nullptr, 0);
  if (length == 0) return false;
  wide.resize(static_cast<std::size_t>(length));
  return MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), size, wide.data(),
                             length) == length;
}

std::string to_utf8(std::wstring_view wide) {
  if (wide.empty() || wide.size() > INT_MAX) return {};
  const int size = static_cast<int>(wide.size());
  const int length =
      WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, nullptr, 0, nullptr, nullptr);
  std::string utf8(static_cast<std::size_t>(length), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, utf8.data(), length, nullptr, nullptr);
  return utf8;
}

std::string windows_error_text(unsigned long code) {
  wchar_t* message = nullptr;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&message), 0, nullptr);
  if (length == 0 || message == nullptr) return "Unknown error " + std::to_string(code);
  std::wstring_view text(message, length);
  // Every message ends with a period and CR LF.
  while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' '))
    text.remove_suffix(1);
  if (!text.empty() && text.back() == L'.') text.remove_suffix(1);
  std::string utf8;
  try {
    utf8 = to_utf8(text);
  } catch (...) {
    LocalFree(message);
    throw;
  }
  LocalFree(message);
  return utf8;
}

std::string error_text(const OsFailure& failure) {
  if (failure.system_code) return windows_error_text(static_cast<unsigned long>(failure.error));
  return error_text(failure.error);
}

std::string temporary_directory() {
  if (const wchar_t* dir = _wgetenv(L"TMPDIR"); dir != nullptr && dir[0] != L'\0')
    return to_utf8(dir);
  std::array<wchar_t, MAX_PATH + 1> dir{};
  DWORD length = GetTempPathW(static_cast<DWORD>(dir.size()), dir.data());
  if (length == 0 || length > dir.size()) return ".";
  // Without its final backslash, as $TMPDIR is written.
  if (length > 1 && dir[length - 1] == L'\\') --length;
  return to_utf8({dir.data(), length});
}

}  // namespace mpar::textio
