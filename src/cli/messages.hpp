// How the program's lines reach the user when standard error cannot take
// them.
#pragma once

#include <string_view>

namespace mpar::cli {

// Writes `lines` (each ended by LF) on standard error in one write, or
// straight to the console when standard error cannot take them. Returns
// false when neither could; ends nothing.
[[nodiscard]] bool write_message(std::string_view lines) noexcept;

// Says that the run waits for `name`, which another program has locked.
void tell_of_the_wait(std::string_view name) noexcept;

}  // namespace mpar::cli
