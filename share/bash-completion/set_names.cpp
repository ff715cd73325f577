// Writes the completion file from its template, with the names that --set
// takes in the place of @SET_NAMES@: every field of the field table, and
// each row of the hydraulic geometry as "hydraulic_geometry[R]".
//
//   set_names TEMPLATE OUTPUT
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "params/fields.hpp"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fputs("usage: set_names TEMPLATE OUTPUT\n", stderr);
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::string names;
  for (const mpar::params::NamedField& f : mpar::params::fields) {
    names += names.empty() ? "" : " ";
    names += f.name;
    if (f.kind != mpar::params::FieldKind::geometry) continue;
    for (std::size_t row = 1; row <= mpar::params::geometry_rows; ++row)
      names += " " + std::string(f.name) + "[" + std::to_string(row) + "]";
  }
  const std::string marker = "@SET_NAMES@";
  const std::size_t at = text.find(marker);
  if (!in || at == std::string::npos) {
    std::fprintf(stderr, "set_names: no %s in %s\n", marker.c_str(), argv[1]);
    return 1;
  }
  text.replace(at, marker.size(), names);
  std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
  out << text;
  return out.flush() ? 0 : 1;
}
