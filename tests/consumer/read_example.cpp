// A program of the model's own, built against the installed package through
// <mpar/mpar.hpp> alone: it reads the example parameter file, checks a few of
// its values and that its canonical text is the file itself, and then meets a
// failure of each kind, each of which must come back to it as an outcome.
//
//   read_example PATH/ryn.in
#include <stdlib.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "mpar/mpar.hpp"

namespace {

namespace fs = std::filesystem;

bool expect(bool ok, const char* what) {
  if (!ok) std::fprintf(stderr, "read_example: %s\n", what);
  return ok;
}

std::string bytes_of(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void put(const fs::path& file, const std::string& bytes) {
  std::ofstream(file, std::ios::binary) << bytes;
}

// Every failure is an outcome with the program's status and lines; none
// ends this process.
bool failures_come_back(const std::string& example) {
  std::string pattern = (fs::temp_directory_path() / "read_example-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) return expect(false, "no scratch directory");
  const fs::path dir = pattern;
  bool ok = true;
  mpar::ParameterSet set;

  // A file that cannot be read: status 1, the reader's line, where it stopped.
  put(dir / "short.in", example.substr(0, example.find("TERRAIN")));
  const mpar::Outcome unreadable = mpar::read_file(dir / "short.in", set);
  ok &= expect(unreadable.status == 1 &&
                   unreadable.message == "error when reading the parameter file" &&
                   unreadable.detail.starts_with((dir / "short.in").string() + ":16: end of file"),
               "a short file does not give the reader's outcome");
  const mpar::Outcome missing = mpar::read_file(dir / "missing.in", set);
  ok &= expect(missing.status == 1 && !fs::exists(dir / "missing.in"),
               "a missing file is not status 1, or was created");

  // A value that would not read back: status 12, the file untouched.
  put(dir / "ryn.in", example);
  ok &= expect(mpar::read_file(dir / "ryn.in", set).status == 0, "the copy does not read");
  set.threshold_area = 1e8F;
  const mpar::Outcome refused = mpar::write_file(dir / "ryn.in", set);
  ok &= expect(refused.status == 12 &&
                   refused.message == "Value does not fit its field in record 23 (unit=12)." &&
                   refused.detail.ends_with("Threshold area: 1e+08 does not fit F10.2") &&
                   bytes_of(dir / "ryn.in") == example,
               "a value too large for its field was not refused");

  // The operating system's refusal: a file without any write permission bit.
  set.threshold_area = 6000.0F;
  ::chmod((dir / "ryn.in").c_str(), 0444);
  const mpar::Outcome locked = mpar::write_file(dir / "ryn.in", set);
  ok &= expect(locked.status == 12 && locked.message == "Permission denied (unit=12)." &&
                   bytes_of(dir / "ryn.in") == example,
               "a file without write permission was not refused");

  fs::remove_all(dir);
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: read_example PATH/ryn.in\n");
    return 2;
  }
  mpar::ParameterSet set;
  if (const mpar::Outcome o = mpar::read_file(argv[1], set); o.status != 0) {
    std::fprintf(stderr, "read_example: %s\n%s\n", o.message.c_str(), o.detail.c_str());
    return 1;
  }

  bool ok = true;
  ok &= expect(set.grid_spacing_x == 25.0F && set.grid_spacing_y == 25.0F,
               "grid spacing is not 25 m");
  ok &= expect(set.dem_size_x == 400 && set.dem_size_y == 320, "DEM size is not 400 x 320");
  ok &= expect(set.catchment_cell_count == 52340, "cell count is not 52340");
  ok &= expect(set.hydraulic_geometry[5][3] == 0.15F, "last hydraulic geometry value is not 0.15");

  // The example is canonical: its canonical text is the file itself.
  std::string text;
  const std::string original = bytes_of(argv[1]);
  ok &= expect(mpar::canonical_text(set, text).status == 0 && text == original,
               "the canonical text differs from the file");
  ok &= failures_come_back(original);

  if (ok)
    std::printf("read_example: %s read, grid %gx%g m, %d cells; every failure came back\n", argv[1],
                set.grid_spacing_x, set.grid_spacing_y, set.catchment_cell_count);
  return ok ? 0 : 1;
}
