// A unified diff of a file's lines against the canonical text, as `diff -u`
// prints it, so that `patch` applied to the file gives the canonical file.
//
// Lines are split at LF and compared with whatever else they hold, a CR
// included: a file with LF line ends differs on every line.
#pragma once

#include <string>
#include <string_view>

namespace mpar::cli {

// The diff from `old_text` to `new_text`, both named `name` in the header;
// empty when they are equal. Three lines of context around each change.
// Each name in the header ends with a tab («--- with space/ryn.in\t»), and a
// name with a control character, a quotation mark or a backslash is written
// in quotes with C escapes («--- "tab\there/ryn.in"\t»).
[[nodiscard]] std::string unified_diff(std::string_view name, std::string_view old_text,
                                       std::string_view new_text);

}  // namespace mpar::cli
