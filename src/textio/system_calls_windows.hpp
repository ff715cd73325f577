// The POSIX names that the table of system calls speaks, for Windows: the
// flags, lock operations, error numbers and types that MinGW's C library
// lacks, and the Windows forms of `FileStatus` and `FileOffset`. Only
// system_calls.hpp includes it; <windows.h> stays inside
// system_calls_windows.cpp, so that its macros reach no other code.
//
// The descriptors of the table are its own: 0 to 2 are the standard
// handles, and every file it opens gets the lowest free number from 3 up.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// Flags of `open` beyond the C library's own (whose _O_ bits end at
// 0x40000). O_NONBLOCK and O_NOCTTY change nothing on Windows: a device is
// never waited for before its type is known, and there is no controlling
// terminal. Every handle is kept from child processes: O_CLOEXEC is how
// they all are. O_NOFOLLOW opens a symbolic link itself; O_TMPFILE opens a
// new file in the directory named, which is deleted when it is closed.
#define O_NONBLOCK 0x100000
#define O_NOCTTY 0x200000
#define O_CLOEXEC 0x400000
#define O_NOFOLLOW 0x800000
#define O_TMPFILE 0x1000000

// The operations of `flock`: LockFileEx on the whole file.
#define LOCK_SH 1
#define LOCK_EX 2
#define LOCK_NB 4
#define LOCK_UN 8

// `fallocate`'s one mode; Windows reserves no space this way, so the entry
// fails with EOPNOTSUPP and a write finds a full disk itself.
#define FALLOC_FL_KEEP_SIZE 1

// An error number that the C library lacks, for a name that another file
// took; it is never printed.
#define ESTALE 116

// Windows has neither sockets nor symbolic links among the types of files
// that a descriptor shows.
#define S_ISSOCK(m) 0
#define S_ISLNK(m) 0

// There is no file size limit on Windows: `file_size_limit` tells it as
// RLIM_INFINITY.
using rlim_t = std::uint64_t;
struct rlimit {
  rlim_t rlim_cur;
  rlim_t rlim_max;
};
#define RLIM_INFINITY (~rlim_t{0})

// The last `c` among the first `n` bytes of `s`, as the GNU C library's.
inline void* memrchr(const void* s, int c, std::size_t n) noexcept {
  const auto* bytes = static_cast<const unsigned char*>(s);
  while (n > 0) {
    if (bytes[--n] == static_cast<unsigned char>(c)) return const_cast<unsigned char*>(bytes + n);
  }
  return nullptr;
}

namespace mpar::textio {

// What `fstat` and `stat` fill in, from GetFileType and
// GetFileInformationByHandle: the volume's serial number and the file index
// (which file it is), the type and the permission bits (no write bit when
// the file has the read-only attribute), the links and the length. The
// space allocated is not told (0), so every write first asks `fallocate`,
// which leaves the check of the space to the write itself.
struct FileStatus {
  std::uint64_t st_dev = 0;
  std::uint64_t st_ino = 0;
  mode_t st_mode = 0;
  std::uint64_t st_nlink = 0;
  std::int64_t st_size = 0;
  std::int64_t st_blksize = 0;
  std::int64_t st_blocks = 0;
};

// Offsets of `pread` and `pwrite`, 64 bits as on Linux (the C library's
// off_t has 32).
using FileOffset = std::int64_t;

// The console of the session, for writing, whatever the standard streams
// have been redirected to.
inline constexpr const char* console_name = "CONOUT$";

// For an entry that a test puts in the table: fails as a Win32 call does,
// with `call` and `code` (GetLastError's) told by `failure_of`, errno set
// to the number the C library gives that code, and -1 returned.
int fail_as_windows(const char* call, unsigned long code) noexcept;

// The system's message for a Windows error code, as FormatMessage gives it,
// in UTF-8 and without its final period and line end ("Access denied").
[[nodiscard]] std::string windows_error_text(unsigned long code);

// UTF-8 and UTF-16, as Windows converts them; false for text that is not
// valid in its encoding.
[[nodiscard]] bool to_utf16(std::string_view utf8, std::wstring& wide);
[[nodiscard]] std::string to_utf8(std::wstring_view wide);

}  // namespace mpar::textio
