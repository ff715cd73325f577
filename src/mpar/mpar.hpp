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

#include <filesystem>
#include <string>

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

}  // namespace mpar
