// splitmix64: a quick generator, good enough to spread test inputs, and the
// same sequence on every machine for the same seed.
#pragma once

#include <cstdint>

namespace mpar::textio::testing {

inline std::uint64_t splitmix64(std::uint64_t& state) {
  std::uint64_t z = (state += 0x9E37'79B9'7F4A'7C15u);
  z = (z ^ (z >> 30)) * 0xBF58'476D'1CE4'E5B9u;
  z = (z ^ (z >> 27)) * 0x94D0'49BB'1331'11EBu;
  return z ^ (z >> 31);
}

}  // namespace mpar::textio::testing
