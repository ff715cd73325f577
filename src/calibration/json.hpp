// The parameters as one JSON object, for scripts:
//
//   {"format": "mpar-parameters/1", "file": "ryn.in", "parameters":
//    {"grid_spacing_x": 25.0, ..., "dem_size_x": 400, ...}}
//
// on one line. Integers are JSON integers; reals the shortest decimal that
// reads back to the same single, always with a "." or an exponent, laid out
// as Python's repr lays out a float (textio/shortest_real.hpp), so that
// json.dumps of the Python package's to_dict() is the same text; NaN and the
// infinities the strings "NaN", "Infinity" and "-Infinity"; ranges arrays of
// two, `hydraulic_geometry` six rows of four.
#pragma once

#include <string>
#include <string_view>

#include "params/parameter_set.hpp"
#include "textio/escape.hpp"

namespace mpar::calibration {

// The object for `set` read from `file`, without a line end.
[[nodiscard]] std::string parameters_json(std::string_view file, const params::ParameterSet& set);

// `s` as a JSON string, quotes included. Bytes that are not UTF-8 (a file
// name may hold any) become U+FFFD, one for each broken stretch.
using textio::json_string;

// `v` as a JSON number (or one of the three strings).
[[nodiscard]] std::string json_real(float v);

}  // namespace mpar::calibration
