// Writes the completion file from its template, with the names that --set
// takes (params/value_names.hpp) in the place of @SET_NAMES@.
//
//   set_names TEMPLATE OUTPUT
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "params/value_names.hpp"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fputs("usage: set_names TEMPLATE OUTPUT\n", stderr);
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::string names;
  mpar::params::for_each_value_name(
      mpar::params::setting_name_forms,
      [&](const mpar::params::ValueName& name, mpar::params::ValueSpan) {
        names += names.empty() ? "" : " ";
        names += name.view();
      });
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
