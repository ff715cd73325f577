// A file's problem in the forms that CI systems show on the line, besides
// the lines on standard error that people read:
//
//   ::error file=ryn.in,line=23,title=mpar::Threshold area: "5OOOO.00" is not a number
//   {"file": "ryn.in", "line": 23, "label": "Threshold area", "status": 1,
//    "message": "\"5OOOO.00\" is not a number"}
//
// The first is a GitHub Actions workflow command, the second one JSON
// object per line for any other system. Both are made from the outcome's
// `where`, never from its text.
#pragma once

#include <cstdint>
#include <string>

#include "mpar/mpar.hpp"

namespace mpar::cli {

enum class ProblemFormat : std::uint8_t {
  text,    // the lines on standard error alone
  github,  // and a workflow command on standard output
  json,    // and a JSON object on standard output
};

// The problem that ended `outcome` (status 1, 3 or 12) as one line, LF
// included, in `format`; nothing for `ProblemFormat::text`.
[[nodiscard]] std::string problem_line(ProblemFormat format, const Outcome& outcome);

}  // namespace mpar::cli
