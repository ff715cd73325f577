// The one spelling of a real outside the parameter file: the JSON output,
// the Python package, the PEST parameter value file and the located lines
// all show a single-precision value as the shortest decimal that reads back
// to it, bit for bit. Two layouts of those digits:
//
//                    compact (messages, PEST)   python (JSON, the package)
//   25.0F            "25.0"                     "25.0"
//   0.05F            "0.05"                     "0.05"
//   1e-4F            "1e-04"                    "0.0001"
//   1e-5F            "1e-05"                    "1e-05"
//   1e8F             "1e+08"                    "100000000.0"
//   90282311680.0F   "9.028231e+10"             "90282310000.0"
//   1e16F            "1e+16"                    "1e+16"
//   NaN, +inf, -inf  "NaN", "Infinity", "-Infinity"
//
// The compact layout is the one of the fewer characters, so that a message
// says 1e+08 as a person would type it. The python layout is the one of
// Python's repr of a float: plain from 1e-04 up to 1e+16, with zeros after
// the digits up to the point, and exponent form beyond; Python's json.dumps
// of the nearest double writes the same text, so JSON that a script writes
// from the package is the same as mpar's own.
//
// A finite value always shows a "." or an exponent, so that any reader takes
// it for a real, not an integer.
#pragma once

#include <cstdint>
#include <string>

namespace mpar::textio {

enum class RealLayout : std::uint8_t { compact, python };

[[nodiscard]] std::string shortest_real(float v, RealLayout layout = RealLayout::compact);

}  // namespace mpar::textio
