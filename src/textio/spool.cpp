#include "textio/spool.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <memory>
#include <new>
#include <utility>

#include "textio/system_calls.hpp"

namespace mpar::textio {
namespace {

// A temporary file is its owner's alone.
constexpr mode_t temporary_mode = 0600;

// Bytes read back from the temporary file per call.
constexpr std::size_t replay_block = 65536;

// Names tried for a temporary file where the file system makes none without
// a name: only files put under all of them on purpose use them up.
constexpr unsigned name_attempts = 100;

// A name in `dir` that no other run is likely to pick at the same time:
// the clock, where this run's stack lies, and the attempt, mixed (the
// finaliser of splitmix64) and written in base 36.
std::string fresh_name(const std::string& dir, unsigned attempt) {
  const auto now =
      static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
  std::uint64_t x =
      now ^ (reinterpret_cast<std::uintptr_t>(&dir) << 20) ^ (attempt * 0x9E3779B97F4A7C15ULL);
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ULL;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBULL;
  x ^= x >> 31;
  std::string name = dir + "/mpar-";
  for (int i = 0; i < 10; ++i, x /= 36) name += "0123456789abcdefghijklmnopqrstuvwxyz"[x % 36];
  return name;
}

int open_temporary_at(const char* path, int flags) noexcept {
  return retrying([&] { return system_calls.open(path, flags, temporary_mode); });
}

// A temporary file with a name that is removed at once: for a file system
// that makes none without one. Never follows a link, never opens a file
// that is there.
int open_named_temporary(const std::string& dir, std::optional<OsFailure>& failure) {
  for (unsigned attempt = 0; attempt < name_attempts; ++attempt) {
    const std::string name = fresh_name(dir, attempt);
    const int fd =
        open_temporary_at(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0 && errno == EEXIST) continue;
    if (fd < 0) {
      failure = failure_of("open");
      return -1;
    }
    if (retrying([&] { return system_calls.unlink(name.c_str()); }) != 0) {
      // The name stays (an empty file): nothing more can take it away.
      failure = failure_of("unlink");
      (void)close_descriptor(fd);
      return -1;
    }
    return fd;
  }
  failure = OsFailure{"open", EEXIST};
  return -1;
}

// An unlinked temporary file, read-write, above the standard streams; -1
// with `failure` set when none could be made.
int open_temporary(std::optional<OsFailure>& failure) noexcept {
  try {
    const std::string dir = temporary_directory();
    int fd = open_temporary_at(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC);
    // EISDIR: a kernel without O_TMPFILE; EOPNOTSUPP: a file system without it.
    if (fd < 0 && (errno == EISDIR || errno == EOPNOTSUPP)) {
      fd = open_named_temporary(dir, failure);
    } else if (fd < 0) {
      failure = failure_of("open");
    }
    return fd < 0 ? -1 : clear_of_standard_streams(fd, failure);
  } catch (const std::bad_alloc&) {
    failure = OsFailure{"open", ENOMEM};
    return -1;
  }
}

}  // namespace

Spool::Spool(Spool&& other) noexcept {
  *this = std::move(other);
}

Spool& Spool::operator=(Spool&& other) noexcept {
  if (this == &other) return *this;
  close_file();
  memory_bound_ = other.memory_bound_;
  beyond_ = other.beyond_;
  memory_ = std::move(other.memory_);
  file_ = std::exchange(other.file_, -1);
  spilled_ = other.spilled_;
  size_limit_ = other.size_limit_;
  size_ = other.size_;
  whole_ = other.whole_;
  refused_ = other.refused_;
  failure_ = other.failure_;
  return *this;
}

Spool::~Spool() {
  close_file();
}

void Spool::close_file() noexcept {
  if (file_ >= 0) (void)close_descriptor(file_);
  file_ = -1;
  spilled_ = 0;
}

void Spool::lose(OsFailure why) noexcept {
  whole_ = false;
  failure_ = why;
  std::string().swap(memory_);
  close_file();
}

bool Spool::append(std::string_view bytes) noexcept {
  if (bytes.empty()) return true;
  // Memory holds the first bytes, the temporary file the rest: once a byte
  // has gone there, every later one follows it.
  if (whole_ && file_ < 0 && memory_.size() + bytes.size() <= memory_bound_) {
    try {
      memory_.append(bytes);
      size_ += bytes.size();
      return true;
    } catch (const std::bad_alloc&) {
      // Memory holds no more: as if the bound were met.
    }
  }
  if (beyond_ == Beyond::refuse) {
    refused_ = true;
    return false;
  }
  size_ += bytes.size();
  if (!whole_) return true;
  if (beyond_ == Beyond::spill) {
    (void)spill(bytes);
  } else {
    whole_ = false;
    std::string().swap(memory_);
  }
  return true;
}

// The temporary file, and the file size limit that its writes must stay
// within (a write past it would raise SIGXFSZ), asked once.
bool Spool::make_file() noexcept {
  struct rlimit limit {};
  if (system_calls.file_size_limit(&limit) != 0) {
    lose(failure_of("getrlimit"));
    return false;
  }
  size_limit_ = limit.rlim_cur == RLIM_INFINITY ? UINT64_MAX : limit.rlim_cur;
  file_ = open_temporary(failure_);
  if (file_ >= 0) return true;
  lose(failure_.value_or(OsFailure{"open", EIO}));
  return false;
}

bool Spool::spill(std::string_view bytes) noexcept {
  if (file_ < 0 && !make_file()) return false;
  const std::uint64_t end = spilled_ + bytes.size();
  std::optional<OsFailure> failure;
  if (end > size_limit_) failure = OsFailure{"pwrite", EFBIG};
  std::size_t written = 0;
  if (!failure) failure = write_at(file_, bytes.data(), bytes.size(), spilled_, written);
  if (failure) {
    lose(*failure);
    return false;
  }
  spilled_ = end;
  return true;
}

std::optional<OsFailure> Spool::replay(const std::function<bool(std::string_view)>& sink) const {
  if (!memory_.empty() && !sink(memory_)) return std::nullopt;
  if (file_ < 0) return std::nullopt;
  const std::unique_ptr<char[]> block(new (std::nothrow) char[replay_block]);
  if (!block) return OsFailure{"pread", ENOMEM};
  for (std::uint64_t at = 0; at < spilled_;) {
    const auto length =
        static_cast<std::size_t>(std::min<std::uint64_t>(replay_block, spilled_ - at));
    std::size_t got = 0;
    if (const auto failure = read_at(file_, block.get(), length, at, got)) return failure;
    if (got == 0) return OsFailure{"pread", EIO};  // shorter than written: nothing more comes
    if (!sink({block.get(), got})) return std::nullopt;
    at += got;
  }
  return std::nullopt;
}

}  // namespace mpar::textio
