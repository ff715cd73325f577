// The one spelling of a real outside the parameter file: the JSON output,
// the Python package's repr, the PEST parameter value file and the located
// lines all show a single-precision value as the shortest decimal text that
// reads back to it, bit for bit.
//
//   25.0F            ->  "25.0"
//   0.05F            ->  "0.05"
//   1e8F             ->  "1e+08"
//   90282311680.0F   ->  "9.028231e+10"  (the exponent form, when it needs fewer digits)
//   NaN, +inf, -inf  ->  "NaN", "Infinity", "-Infinity"
//
// A finite value always shows a "." or an exponent, so that any reader takes
// it for a real, not an integer.
#pragma once

#include <string>

namespace mpar::textio {

[[nodiscard]] std::string shortest_real(float v);

}  // namespace mpar::textio
