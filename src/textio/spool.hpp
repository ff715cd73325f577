// The bytes of a stream that can be read only once (standard input), kept in
// the order they came, so that they can be looked at again or given back.
//
// The first bytes, up to a bound, are held in memory. What comes past the
// bound is forgotten, refused, or spilled into a temporary file, as the
// spool's owner chose: a temporary file has no name (O_TMPFILE; on Windows
// it is deleted when it is closed) or loses it at once, in
// temporary_directory(), so that nothing is left behind however the run
// ends, as sort and tac keep what does not fit in memory. A spill
// goes as far as that file system and the file size limit let it.
//
//   Spool kept(8 << 20, Beyond::spill);
//   kept.append(block);                      // for every block read
//   kept.replay([](std::string_view part) { return print(part); });
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "textio/failure.hpp"

namespace mpar::textio {

// What a spool does with the bytes that come past its bound in memory.
enum class Beyond : std::uint8_t {
  forget,  // holds no more of them: it only counts them
  refuse,  // takes none of them: `append` fails, and the stream should be read no further
  spill,   // writes them to its temporary file
};

class Spool {
 public:
  Spool() noexcept = default;  // holds nothing and forgets all
  Spool(std::size_t memory_bound, Beyond beyond) noexcept
      : memory_bound_(memory_bound), beyond_(beyond) {}
  Spool(const Spool&) = delete;
  Spool& operator=(const Spool&) = delete;
  Spool(Spool&& other) noexcept;
  Spool& operator=(Spool&& other) noexcept;
  ~Spool();  // closes the temporary file, which takes it away

  // Takes `bytes` after those before. False only for a spool that refuses
  // what comes past its bound: then `refused` says so, and `bytes` were not
  // taken. A spool that cannot hold what it spills (the temporary file
  // could not be made or written) lets go of all it held and says why in
  // `failure`.
  [[nodiscard]] bool append(std::string_view bytes) noexcept;

  // Every byte taken is held.
  [[nodiscard]] bool whole() const noexcept { return whole_; }
  // More came than the bound, and the spool refused it.
  [[nodiscard]] bool refused() const noexcept { return refused_; }
  [[nodiscard]] std::size_t memory_bound() const noexcept { return memory_bound_; }
  // How many bytes were taken.
  [[nodiscard]] std::uint64_t size() const noexcept { return size_; }
  // The first bytes, those held in memory (all of them when nothing spilled).
  [[nodiscard]] std::string_view memory() const noexcept { return memory_; }
  // Why a spool that spills no longer holds every byte: the call that
  // failed, as made for the temporary file.
  [[nodiscard]] const std::optional<OsFailure>& failure() const noexcept { return failure_; }

  // Hands every byte held to `sink`, in order, in parts of at most a block
  // beyond those in memory, until `sink` returns false. The failure of a
  // read of the temporary file, if one failed.
  [[nodiscard]] std::optional<OsFailure> replay(
      const std::function<bool(std::string_view)>& sink) const;

 private:
  // Puts `bytes` into the temporary file, making it first.
  bool spill(std::string_view bytes) noexcept;
  bool make_file() noexcept;
  // Lets go of what is held, after `why`.
  void lose(OsFailure why) noexcept;
  void close_file() noexcept;

  std::size_t memory_bound_ = 0;
  Beyond beyond_ = Beyond::forget;
  std::string memory_;
  int file_ = -1;                 // the temporary file, once made
  std::uint64_t spilled_ = 0;     // bytes in it
  std::uint64_t size_limit_ = 0;  // the file size limit, as found when it was made
  std::uint64_t size_ = 0;
  bool whole_ = true;
  bool refused_ = false;
  std::optional<OsFailure> failure_;
};

}  // namespace mpar::textio
