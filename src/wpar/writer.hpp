// The parameter file writer: rewrites "ryn.in" from a `ParameterSet` in the
// canonical layout, 71 records of fixed columns, each followed by CR LF.
//
// The file is rewritten in place (its inode, owner, permissions and links
// stay), and only once every record is known to read back as written: a
// value that cannot be shown in its field never costs the user the file.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "params/layout.hpp"
#include "params/parameter_set.hpp"
#include "stop/stop.hpp"

namespace mpar::wpar {

using Records = std::array<std::string, params::layout.size()>;

// The 71 records of the canonical file for `set`, without line ends.
[[nodiscard]] Records edit_parameter_records(const params::ParameterSet& set);

// Whether parameter record `text`, laid out under `record`, reads back as
// written: the text after its first "=", read in free form as the reader
// reads it, must succeed and edit to the same text.
[[nodiscard]] bool reads_back(const params::LayoutRecord& record, const std::string& text);

// The number (1 to 71) of the first parameter record whose value text, read
// in free form as the reader reads it, fails or edits to other text; 0 when
// every record reads back as written. Such records hold a field of asterisks,
// two fields run together, or a value the reader rejects.
[[nodiscard]] int first_unreadable_record(const Records& records);

// Rewrites `name`. Returns what stopped it: a record that would not read back
// (value_does_not_fit, the file untouched), a file that may not be written
// (permission_denied, untouched), or a failed system call (the old bytes
// left, or the new ones). A file that already holds the canonical text is
// not written at all.
[[nodiscard]] std::optional<stop::Failure> write_parameter_file(std::string_view name,
                                                                const params::ParameterSet& set);

}  // namespace mpar::wpar
