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
// output and standard error, never ends the process itself. When standard
// output could not take what was printed, the run says so on standard error
// ("mpar: standard output: No space left on device") and returns 16. No
// exception leaves it: one that stops a step (memory that runs out) ends
// the step as its failure would, after one line that says what stopped
// what ("mpar: out of memory while reading ryn.in"): status 2 while the
// command line and the file of --values are read, 1 while a parameter file
// is read or shown, 12 while it is rewritten.
[[nodiscard]] int run(int argc, char** argv) noexcept;

// Closes standard output when the run wrote to it, as the program's last
// step: a file system that reports a failed write only at the close (NFS)
// makes the status 16 with its line, as a failed write does. Returns the
// status the program ends with.
[[nodiscard]] int close_standard_output(int status) noexcept;

}  // namespace mpar::cli
