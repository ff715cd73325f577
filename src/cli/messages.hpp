// How the program's lines reach the user when standard error cannot take
// them.
#pragma once

#include <string_view>

namespace mpar::cli {

// Writes `lines` (each ended by LF) on standard error in one write, or
// straight to the console when standard error cannot take them. Returns
// false when neither could; ends nothing.
[[nodiscard]] bool write_message(std::string_view lines) noexcept;

}  // namespace mpar::cli
