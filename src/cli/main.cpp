// mpar: reads the catchment model's parameter file "ryn.in" and rewrites it
// in its canonical layout; the command line is described in cli.hpp.
//
// This is the one place that decides how the run ends: the library returns
// what went wrong, and the command line prints it and gives the status.
#include <cfenv>

#include "cli/cli.hpp"

int main(int argc, char** argv) {
  // Every floating-point exception masked, rounding to nearest: conversions
  // of extreme values yield their IEEE default results and never trap.
  std::fesetenv(FE_DFL_ENV);
  return mpar::cli::close_standard_output(mpar::cli::run(argc, argv));
}
