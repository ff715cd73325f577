// mpar: reads the catchment model's parameter file "ryn.in" and rewrites it
// in its canonical layout; the command line is described in cli.hpp.
#include <cfenv>

#include "mpar/cli.hpp"

int main(int argc, char** argv) {
  // Every floating-point exception masked, rounding to nearest: conversions
  // of extreme values yield their IEEE default results and never trap.
  std::fesetenv(FE_DFL_ENV);
  return mpar::cli::run(argc, argv);
}
