// The parameter file of the catchment model as a library: read "ryn.in" into
// a `ParameterSet`, rewrite it in its canonical layout, or get the canonical
// text without touching any file.
//
// Every call reports what the program would exit with and print, and never
// ends the process, prints, or leaves a file open:
//
//   mpar::ParameterSet set;
//   if (const mpar::Outcome o = mpar::read_file("catchment/ryn.in", set); o.status != 0)
//     std::cerr << o.message << '\n' << o.detail << '\n';
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "mpar/reader.hpp"
#include "params/fields.hpp"
#include "params/parameter_set.hpp"

namespace mpar {

using ParameterSet = params::ParameterSet;

// What the program would exit with and print for the same file.
struct Outcome {
  int status = 0;       // 0, 1 (the file could not be read) or 12 (it could not be written)
  std::string message;  // the program's first line; empty on success
  std::string detail;   // "PATH:LINE: ..." where the failure has a place; may be empty
};

// Reads the parameter file at `path` into `set`. A missing file is not
// created: it gives status 1.
[[nodiscard]] Outcome read_file(const std::filesystem::path& path, ParameterSet& set);

// Rewrites the parameter file at `path` from `set` in the canonical layout,
// with every guarantee of the program: a value that would not read back is
// refused (status 12) and the file is left untouched.
[[nodiscard]] Outcome write_file(const std::filesystem::path& path, const ParameterSet& set);

// The canonical text of `set` (the 71 records with their CR LF, 4384 bytes)
// into `text`, or status 12 with the refusal line when a value would not read
// back; `text` is then left empty.
[[nodiscard]] Outcome canonical_text(const ParameterSet& set, std::string& text);

// What the command line needs beyond the three calls above: a read that may
// leave a missing file behind empty, and outcomes whose detail names the line
// each refused value was read from.

// `ValueLines` (declared with the reader): the file's line of each record's
// values.

enum class Missing : std::uint8_t {
  fail,    // a missing file gives status 1 and stays missing
  create,  // a missing file is created empty, then gives status 1 (the program's normal run)
};

// `read_file`, and `lines` learns where each value stood.
[[nodiscard]] Outcome read_file(const std::filesystem::path& path, ParameterSet& set,
                                Missing missing, ValueLines& lines);

// `write_file` and `canonical_text` whose detail, for a refused value, names
// the line of `lines` it came from:
//   "ryn.in:33: Threshold area: 1e+08 does not fit F10.2"
[[nodiscard]] Outcome write_file(const std::filesystem::path& path, const ParameterSet& set,
                                 const ValueLines& lines);
[[nodiscard]] Outcome canonical_text(const std::filesystem::path& path, const ParameterSet& set,
                                     const ValueLines& lines, std::string& text);

// The bytes of the file at `path` as they are now, into `bytes`; status 1
// with the reader's message when it cannot be read. Nothing is created.
[[nodiscard]] Outcome file_bytes(const std::filesystem::path& path, std::string& bytes);

}  // namespace mpar
