// Parameter values from a file that a script or a calibration tool wrote,
// in the forms they write:
//
//   the JSON object of `mpar --json` (or its "parameters" object alone),
//   several of them one per line for several rows:
//     {"format": "mpar-parameters/1", "file": "ryn.in", "parameters": {...}}
//     {"threshold_area": 40000.0, "hydraulic_geometry[2]": [0.25, 0.45, 0.35, 0.3]}
//
//   a CSV table of one run per row, whose first column may name the run:
//   run_id in a pestpp-swp sweep table, real_name in a pestpp-ies parameter
//   ensemble, no name at all for the index of a pyemu ensemble:
//     run_id,thresh_area,ksat_lo          ,thresh_area,hg2_3
//     0,40000,1e-05                       base,50000.0,0.35
//
//   a PEST parameter value file, as `mpar --pest-par` and PEST++ write it:
//   "single point" (or double, nopoint), then NAME VALUE SCALE OFFSET per
//   line; the model gets VALUE x SCALE + OFFSET, as PEST gives it:
//     single point
//       thresh_area     5.000000000000000E+04     1.000000000000000     0.000000000000000
//
// Keys, columns and names are the JSON names of whole fields or of parts of
// them (a range's end, a geometry row or one of its values, indices from 1);
// a column or a name of a parameter value file holds one value, and may
// also be a calibration name ("ksat_lo"), in any case, as PEST names its
// parameters. One that names no value is refused, as a typo usually is,
// unless the file is taken with `ignore_unknown` (a table or .par file of a
// control file with several templates holds the parameters of the others
// too); in the JSON object of a format that this version reads, keys that
// it does not know are ignored, as the schema promises. Values left out
// keep what the parameter file holds.
//
// Each value is one number of its field's kind, written in full, whatever
// `--strict` says of the parameter file: no empty cell, no value without
// digits ("-", "."), no exponent without digits ("2.5e"), no second value
// in a cell ("1 2"), no repeat count ("3*0.5"). An integer field takes an
// integer only. A real is read as the model reads a number of the parameter
// file: its first 10 significant digits count, the rest is dropped, and the
// number is rounded once to the nearest single. A real that `mpar --json`
// writes (at most 9 digits) so reads back to the same bits, and one that
// PEST++ writes with 16 or 17 digits gives the single that the model reads
// from the template PEST++ fills with it. NaN and the infinities are the
// strings "NaN", "Infinity" and "-Infinity" (in CSV and .par files also
// nan, inf, -inf in any case). JSON text is UTF-8, as `mpar --json` writes
// it; a file in UTF-16 is refused with a word on it.
#pragma once

#include <array>
#include <cstddef>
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
  //   "trials.csv: no row 12: the file has 10"
  //   "sweep.csv: no run \"17\" in the run_id column"
  std::string error;
  // The line that `error` names (1 and 3 above), or 0 when it names the
  // file as a whole.
  std::int64_t line = 0;
};

// Which row of a file to take, and how to take its names.
struct ValuesChoice {
  // The Nth data row (or object), from 1; 0 when none is asked for, which a
  // file of one row allows.
  std::int64_t row = 0;
  // Or the row of a table whose first column (run_id, real_name, or one
  // without a name) holds exactly this text: the run id of a sweep, the
  // name of a realisation.
  std::optional<std::string> run;
  // Skip the keys, columns and names that name no value, instead of
  // refusing them; at least one must name a value.
  bool ignore_unknown = false;
};

// The most a file of values may hold. Every real table fits: a row of all
// 81 values at the 17 significant digits of PEST++'s doubles takes under
// 2 KiB, so 64 MiB hold more than 30 000 rows, far more than an ensemble or
// a sweep of one model has, while the file is read whole and split into
// its cells in a few hundred MiB. A larger file (or an endless one, such as
// /dev/zero) is read no further than this.
inline constexpr std::size_t values_file_limit = std::size_t{64} << 20;

// Reads the whole file called `path` ("-": standard input) into `bytes`,
// up to `values_file_limit`. What is wrong when it cannot, or nothing:
//   "No such file or directory"
//   "larger than 64 MiB, the most it may hold"
[[nodiscard]] std::string read_values_bytes(const std::string& path, std::string& bytes);

// The values of the row that `choice` picks of `bytes`, the contents of the
// file called `file`. JSON when the first character (after a UTF-8 byte
// order mark and blanks) is "{", a parameter value file when the first line
// is "single point" or another PEST header, CSV otherwise.
[[nodiscard]] ValuesRead read_values(std::string_view file, std::string_view bytes,
                                     const ValuesChoice& choice);

// The values of row `row` (from 1; 0 when none is asked for), names
// refused when they name no value.
[[nodiscard]] ValuesRead read_values(std::string_view file, std::string_view bytes,
                                     std::int64_t row);

}  // namespace mpar::calibration
