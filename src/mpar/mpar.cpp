#include "mpar/mpar.hpp"

#include <sys/stat.h>

#include <string>

#include "mpar/reader.hpp"
#include "stop/stop.hpp"
#include "textio/record_file.hpp"
#include "wpar/writer.hpp"

namespace mpar {
namespace {

Outcome read_failure() {
  return {1, std::string(read_error_message), {}};
}

Outcome refused(int record) {
  return {12,
          stop::detail::failure_line(
              params::parameter_file_unit,
              "Value does not fit its field in record " + std::to_string(record) + " ("),
          {}};
}

}  // namespace

Outcome read_file(const std::filesystem::path& path, ParameterSet& set) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return read_failure();
  textio::TextFile file;
  textio::open_text_file(file, params::parameter_file_unit, path.native(),
                         textio::Access::read_only);
  const auto failure = read_parameters(file, set);
  textio::close_text_file(file);
  return failure ? read_failure() : Outcome{};
}

Outcome write_file(const std::filesystem::path& path, const ParameterSet& set) {
  std::string text;
  if (Outcome o = canonical_text(set, text); o.status != 0) return o;
  wpar::write_parameter_file(path.native(), set);
  return {};
}

Outcome canonical_text(const ParameterSet& set, std::string& text) {
  text.clear();
  const wpar::Records records = wpar::edit_parameter_records(set);
  if (const int bad = wpar::first_unreadable_record(records); bad != 0) return refused(bad);
  for (const std::string& record : records) {
    text += record;
    text += "\r\n";
  }
  return {};
}

}  // namespace mpar
