#include "mpar/mpar.hpp"

#include <string>

#include "mpar/reader.hpp"
#include "stop/stop.hpp"
#include "textio/record_file.hpp"
#include "wpar/writer.hpp"

namespace mpar {
namespace {

// The program's status and first line for a failure line.
Outcome failed(const stop::Failure& failure) {
  return {static_cast<int>(stop::ExitStatus::io_failure),
          stop::failure_line(params::parameter_file_unit, failure),
          {}};
}

}  // namespace

Outcome read_file(const std::filesystem::path& path, ParameterSet& set) {
  const ReadResult result = read_parameter_file(path.native(), set, textio::Missing::leave);
  if (result.failure) return failed(*result.failure);
  if (result.unreadable)
    return {static_cast<int>(stop::ExitStatus::read_failure), std::string(read_error_message), {}};
  return {};
}

Outcome write_file(const std::filesystem::path& path, const ParameterSet& set) {
  if (const auto failure = wpar::write_parameter_file(path.native(), set)) return failed(*failure);
  return {};
}

Outcome canonical_text(const ParameterSet& set, std::string& text) {
  text.clear();
  const wpar::Records records = wpar::edit_parameter_records(set);
  if (const int bad = wpar::first_unreadable_record(records); bad != 0)
    return failed(stop::refusal(stop::FailureKind::value_does_not_fit, bad));
  for (const std::string& record : records) {
    text += record;
    text += "\r\n";
  }
  return {};
}

}  // namespace mpar
