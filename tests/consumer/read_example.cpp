// Reads the example parameter file through the installed libraries, checks a
// few of its values, and checks that the writer's records for them are the
// file's own bytes.
//
//   read_example PATH/ryn.in
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "mpar/reader.hpp"
#include "params/parameter_set.hpp"
#include "textio/record_file.hpp"
#include "wpar/writer.hpp"

namespace {

bool expect(bool ok, const char* what) {
  if (!ok) std::fprintf(stderr, "read_example: %s\n", what);
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: read_example PATH/ryn.in\n");
    return 2;
  }
  mpar::params::ParameterSet set;
  mpar::textio::TextFile file;
  if (mpar::textio::open_text_file(file, mpar::parameter_file_unit, argv[1],
                                   mpar::textio::Access::read_only, mpar::textio::Missing::leave)) {
    std::fprintf(stderr, "read_example: cannot look up %s\n", argv[1]);
    return 1;
  }
  const auto failure = mpar::read_parameters(file, set);
  (void)mpar::textio::close_text_file(file);
  if (failure) {
    std::fprintf(stderr, "read_example: reading stopped at record %lld of %s\n",
                 static_cast<long long>(failure->file_record), argv[1]);
    return 1;
  }

  bool ok = true;
  ok &= expect(set.grid_spacing_x == 25.0F && set.grid_spacing_y == 25.0F,
               "grid spacing is not 25 m");
  ok &= expect(set.dem_size_x == 400 && set.dem_size_y == 320, "DEM size is not 400 x 320");
  ok &= expect(set.catchment_cell_count == 52340, "cell count is not 52340");
  ok &= expect(set.hydraulic_geometry[5][3] == 0.15F, "last hydraulic geometry value is not 0.15");

  // The example is canonical: the writer's records, each with CR LF, are the
  // file itself.
  std::string rewritten;
  for (const std::string& record : mpar::wpar::edit_parameter_records(set))
    rewritten += record + "\r\n";
  std::ifstream in(argv[1], std::ios::binary);
  const std::string original{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  ok &= expect(rewritten == original, "the records edited from the values differ from the file");

  if (ok)
    std::printf("read_example: %s read, grid %gx%g m, %d cells\n", argv[1], set.grid_spacing_x,
                set.grid_spacing_y, set.catchment_cell_count);
  return ok ? 0 : 1;
}
