// Parameter values from a file that a script or a calibration tool wrote:
// the JSON object of `mpar --json` (or its "parameters" object alone), or a
// CSV table with one run per row.
//
//   {"format": "mpar-parameters/1", "file": "ryn.in", "parameters": {...}}
//   {"threshold_area": 40000.0, "hydraulic_geometry[2]": [0.25, 0.45, 0.35, 0.3]}
//
//   threshold_area,saturated_conductivity_range[1],hydraulic_geometry[2][3]
//   40000,1e-05,0.35
//
// Keys and column names are the JSON names of whole fields or of parts of
// them (a range's end, a geometry row or one of its values, indices from 1);
// a CSV column holds one value, and may also be named by the value's
// calibration name ("ksat_lo"), as tables written for PEST are. Values left
// out keep what the parameter file holds. Several objects in one file, one
// per line as `mpar --json` writes them for several files, are rows too.
//
// Numbers are read as JSON numbers, each real rounded once to the nearest
// single, so that a real written by `mpar --json` reads back to the same
// bits; NaN and the infinities are the strings "NaN", "Infinity" and
// "-Infinity" (in CSV also nan, inf, -inf in any case). An integer field takes
// an integer only. JSON text is UTF-8, as `mpar --json` writes it.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "mpar/mpar.hpp"
#include "params/parameter_set.hpp"
#include "params/values.hpp"

namespace mpar::calibration {

// Where one value came from: the line of the file (1-based, as `grep -n`
// counts) and the key or column, as the file names it.
struct ValueOrigin {
  std::int64_t line = 0;  // 0: the file does not give this value
  params::ValueName key;
};

// The values that one row of a file gives, each with its origin.
struct ParameterValues {
  std::string file;  // as the messages name it
  params::ParameterSet values;
  std::array<ValueOrigin, params::value_total> origin{};  // by value number

  [[nodiscard]] bool gives(params::ValueRef v) const noexcept {
    return origin[params::value_number(v)].line != 0;
  }
  // Puts every value the file gives into `set`; the others stay.
  void apply_to(params::ParameterSet& set) const noexcept;
  // Where value `index` (0 to 3) of canonical record `record` stands in the
  // file (the key or column as its label, no reason yet), so that a value
  // the writer refuses is named where the user wrote it; nothing when the
  // file does not give that value.
  //   where(23, 0)->text() + "..."  ->  "trials.csv:8: threshold_area: ..."
  [[nodiscard]] std::optional<Location> where(int record, int index) const;
};

struct ValuesRead {
  std::optional<ParameterValues> values;
  // What is wrong, for a usage error, when there are no values:
  //   "trials.csv:1: unknown column \"treshold_area\""
  //   "p.json:3:18: expected ',' or '}'"
  //   "trials.csv: no row 12: the table has 10"
  std::string error;
};

// The values of row `row` (from 1; 0 when none is asked for, which a file of
// one row allows) of `bytes`, the contents of the file called `file`. JSON
// when the first character (after a UTF-8 byte order mark and blanks) is
// "{", CSV otherwise.
[[nodiscard]] ValuesRead read_values(std::string_view file, std::string_view bytes,
                                     std::int64_t row);

}  // namespace mpar::calibration
