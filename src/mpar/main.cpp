// mpar: reads the catchment model's parameter file "ryn.in" in the current
// directory and rewrites it in its canonical layout. Arguments are ignored.
#include <cfenv>
#include <string_view>

#include "mpar/reader.hpp"
#include "params/parameter_set.hpp"
#include "stop/stop.hpp"
#include "wpar/writer.hpp"

namespace {
constexpr std::string_view parameter_file_name = "ryn.in";
mpar::params::ParameterSet parameters;
}  // namespace

int main() {
  // Every floating-point exception masked, rounding to nearest: conversions
  // of extreme values yield their IEEE default results and never trap.
  std::fesetenv(FE_DFL_ENV);
  mpar::read_parameter_file(parameter_file_name, parameters);
  mpar::wpar::write_parameter_file(parameter_file_name, parameters);
  mpar::stop::stop_normally();
}
