// Where in a file each record's values were read from, for messages that
// name the line a value came from.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace mpar::params {

// The records of the canonical file (params/layout.hpp holds them).
inline constexpr std::size_t record_count = 71;

// The file's line (1-based, as `grep -n` counts) that held the values of
// each of the 71 canonical records, indexed by record number - 1; 0 for
// header records and for records not read.
using ValueLines = std::array<std::int64_t, record_count>;

}  // namespace mpar::params
