// The command line of mpar:
//
//   mpar [OPTION]... [PATH]...
//
// Each PATH (a parameter file, or a directory that holds "ryn.in"; "ryn.in"
// when none is given) is handled on its own, one after the other; the exit
// status is the highest of theirs, or 2 for a usage error before any file is
// touched.
#pragma once

namespace mpar::cli {

// Runs the command line and returns the exit status; prints on standard
// output and standard error, never ends the process itself.
[[nodiscard]] int run(int argc, char** argv);

}  // namespace mpar::cli
