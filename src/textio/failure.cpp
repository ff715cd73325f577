#include "textio/failure.hpp"

#include <array>
#include <cstring>

namespace mpar::textio {

std::string error_text(int error) {
  // The GNU form of strerror_r: it returns the text, in `buffer` or not,
  // and never shares it with another thread.
  std::array<char, 256> buffer{};
  return strerror_r(error, buffer.data(), buffer.size());
}

}  // namespace mpar::textio
