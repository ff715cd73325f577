// Where a parameter record keeps its values: the text after the first "="
// among the record's first 512 characters, padded with blanks to 512. The
// reader reads every value from this text, and the writer's read-back check
// reads each record it would write the same way, through this function.
#pragma once

#include <cstring>
#include <optional>
#include <string_view>

namespace mpar::params {

// The text after the first "=" of `line`, a record's first 512 characters
// (all of it when it is shorter), or nothing when it holds no "=". Blanks
// after it change nothing for free-form input, so the view stands for the
// text padded to 512 as well.
//   "dx = 25.0"  ->  " 25.0"
[[nodiscard]] inline std::optional<std::string_view> value_text(std::string_view line) noexcept {
  const auto* eq = static_cast<const char*>(std::memchr(line.data(), '=', line.size()));
  if (eq == nullptr) return std::nullopt;
  return line.substr(static_cast<std::size_t>(eq + 1 - line.data()));
}

}  // namespace mpar::params
