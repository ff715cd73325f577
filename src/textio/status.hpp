// Status codes of the input operations (record reads and free-form reads).
// Callers that only need "did it work" compare against `Status::ok`.
#pragma once

#include <cstdint>

namespace mpar::textio {

enum class Status : std::int32_t {
  ok = 0,
  end_of_file = -1,            // no further record, or the text ran out
  os_failure = 1,              // an operating-system file call failed
  is_directory = 72,           // the name denotes a directory
  integer_out_of_range = 171,  // also for a repeat count
  invalid_character = 173,     // in a numeric value or a repeat count
  real_out_of_range = 176,
  quoted_value = 182,          // a value starting with ' or "
  parenthesised_value = 184,   // a complex constant
  invalid_repeat_count = 185,  // a value starting with "*", or a count <= 0
};

[[nodiscard]] constexpr std::int32_t code(Status s) noexcept {
  return static_cast<std::int32_t>(s);
}

}  // namespace mpar::textio
