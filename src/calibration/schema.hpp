// The published description of the JSON parameter object (the output of
// `mpar --json`) as a JSON Schema, built from the field table so that it
// names every field with its shape.
//
// The format string names the object's major version. Adding a property,
// here or in "parameters", keeps it: readers ignore properties they do not
// know. Removing or renaming a property, or changing what a value holds or
// how it is written, makes a new major version with a new schema file.
#pragma once

#include <string>
#include <string_view>

namespace mpar::calibration {

inline constexpr std::string_view parameters_format = "mpar-parameters/1";
// The schema's own identifier; the installed file is named after it
// (share/mpar/mpar-parameters-1.schema.json).
inline constexpr std::string_view parameters_schema_id = "urn:mpar:schema:mpar-parameters-1";

// The schema's text, the bytes of the installed file.
[[nodiscard]] std::string parameters_schema();

}  // namespace mpar::calibration
