// A parameter file in memory behind the system-call table, so that a fuzz
// target runs the program's own path thousands of times a second without a
// disk, and makes any call of the run fail on request.
//
// The memory holds the file, the directory that holds it, the standard
// streams and the console; another program may replace or remove the file
// while the run waits for its lock. The calls behave as Linux's do for a process
// running as root: permission bits never refuse an open (the program decides
// from them itself), a descriptor is gone after close even when close
// reports an error, flock locks belong to the open file description, and an
// open takes the lowest free descriptor, which is a standard stream's number
// only when that stream is closed. Other descriptors of the memory are
// numbered far above any real one, so one that strays into a real call
// fails there with EBADF.
//
//   memory::set_names("/fuzz");                // "/fuzz/ryn.in" and "ryn.in"
//   memory::reset({.bytes = text}, faults);
//   memory::install();
//   const int status = mpar::cli::run(argc, argv);
//   memory::uninstall();
//   memory::log().standard_output, ...         // what the run did
#pragma once

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace mpar::fuzz::memory {

// What stands at the file's name. `dangling_link`: a symbolic link to a
// missing file in the same directory.
enum class Node : std::uint8_t { regular, missing, directory, fifo, dangling_link };

// What another program does to the file while the run waits for its first
// lock of it: puts another file in its place (a rename onto the name, as an
// editor's save or a checkout does), or removes it. The run's descriptors
// opened before keep the old file, no longer linked anywhere.
enum class Meanwhile : std::uint8_t { nothing, replaced, removed };

// The file and the process around it as a run finds them.
struct Image {
  Node node = Node::regular;
  mode_t permissions = 0644;
  std::string bytes;
  rlim_t size_limit = RLIM_INFINITY;  // what getrlimit(RLIMIT_FSIZE) gives
  // The most that one read of the file or of standard input returns (0: all
  // that is asked), as a pipe-like file system or a signal may make it: the
  // reader then meets the end of its block at any byte.
  std::size_t read_chunk = 0;
  std::string standard_input;  // what reads of descriptor 0 give
  int closed_stream = -1;      // 0, 1 or 2: that standard stream is closed
  bool console = false;        // whether /dev/tty opens
  // Reads of the file through `read` never end: its bytes come over and
  // over (NUL bytes for an empty file), as a device such as /dev/zero gives
  // them. `pread` and `fstat` see the bytes once.
  bool endless = false;
  Meanwhile meanwhile = Meanwhile::nothing;
  std::string replacement;  // the bytes of the file put in its place (replaced)
};

// The file as a run finds it at its name once `image.meanwhile` has
// happened.
[[nodiscard]] Image as_found(const Image& image);

enum class FaultKind : std::uint8_t {
  error,           // the call does nothing and fails with `error`
  short_transfer,  // a read or write moves half of what was asked (two bytes or more)
  no_transfer,     // a write moves nothing and returns 0
};

// A fault that one call of the run meets. A fault that cannot happen to its
// call (EINTR for fstat, a short transfer for open) is not met at all.
struct Fault {
  unsigned call = 0;  // 1 for the run's first call; 0 for no fault
  FaultKind kind = FaultKind::error;
  int error = 0;
};

// One fault that took effect.
struct MetFault {
  const char* call = nullptr;  // the name of the call, as failure lines spell it
  int fd = -1;                 // the descriptor it was made on, if any
  Fault fault;
  // Whether the run may end otherwise than without it: not for EINTR and
  // short transfers, which the program must continue.
  [[nodiscard]] bool may_end_run() const noexcept {
    return fault.kind == FaultKind::no_transfer ||
           (fault.kind == FaultKind::error && fault.error != EINTR);
  }
};

// What the run did, for the checks after it. `misuse` names the first thing
// that a correct run never does, such as writing without the exclusive lock
// or closing a descriptor twice.
struct Log {
  unsigned calls = 0;
  // How many calls of a name (as failure lines spell it) the run made.
  [[nodiscard]] unsigned calls_named(std::string_view call) const noexcept;
  MetFault met[2];
  unsigned met_count = 0;
  unsigned opens = 0;               // opens of the file or its directory, made or refused
  unsigned locks = 0;               // locks taken on the file or its directory
  unsigned changes = 0;             // pwrite, ftruncate and fallocate calls that reached the file
  bool meanwhile_happened = false;  // `Image::meanwhile` happened, at the run's first lock
  // A write to standard output or standard error that failed or moved
  // nothing: what the run prints may be missing.
  bool output_lost = false;
  const char* misuse = nullptr;
  std::string standard_output;
  std::string standard_error;
  std::string console;
  std::array<unsigned, 15> per_call{};  // in the order of the system-call table
  [[nodiscard]] std::span<const MetFault> met_faults() const noexcept { return {met, met_count}; }
  [[nodiscard]] bool ending_fault_met() const noexcept;
};

// The directory that holds the file: the file is `directory` + "/ryn.in",
// and "ryn.in" (relative) too.
void set_names(std::string_view directory);

// A fresh file, its streams open but `closed_stream`, an empty log;
// `faults` are met by the calls they number (at most two are kept).
void reset(Image image, std::span<const Fault> faults = {});

[[nodiscard]] const Image& image() noexcept;
[[nodiscard]] const Log& log() noexcept;

// Puts the memory calls into the system-call table, and the real ones back.
void install() noexcept;
void uninstall() noexcept;

// The number of descriptors open now that the run opened itself.
[[nodiscard]] unsigned open_descriptors() noexcept;

// Ends the fuzz run with `what` on standard error when `condition` does
// not hold.
void check(bool condition, const char* what);

}  // namespace mpar::fuzz::memory
