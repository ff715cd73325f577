#include "textio/failure.hpp"

#include <array>
#include <cstring>

namespace mpar::textio {

std::string error_text(int error) {
  std::array<char, 256> buffer{};
#if defined(_WIN32)
  // The C library's own text, copied into `buffer`.
  if (strerror_s(buffer.data(), buffer.size(), error) != 0) return "Unknown error";
  return buffer.data();
#else
  // The GNU form of strerror_r: it returns the text, in `buffer` or not,
  // and never shares it with another thread.
  return strerror_r(error, buffer.data(), buffer.size());
#endif
}

}  // namespace mpar::textio
