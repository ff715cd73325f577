// Where a parameter record keeps its values: the text after the first "="
// among the record's first 512 characters, padded with blanks to 512. The
// reader reads every value from this text, and the writer's read-back check
// reads each record it would write the same way, through these functions.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <optional>
#include <span>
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

// The same in place: `line`, a record's first line.size() characters padded
// with blanks, becomes its value text, moved to the front and padded with
// blanks again. Returns false, leaving `line` as it was, when it holds no "=".
//   "dx = 25.0      "  ->  " 25.0          "
[[nodiscard]] inline bool take_value_text(std::span<char> line) noexcept {
  const std::optional<std::string_view> text = value_text({line.data(), line.size()});
  if (!text) return false;
  std::memmove(line.data(), text->data(), text->size());
  std::fill(line.begin() + static_cast<std::ptrdiff_t>(text->size()), line.end(), ' ');
  return true;
}

}  // namespace mpar::params
