#include "wpar/writer.hpp"

#include <string>
#include <vector>

#include "params/record_values.hpp"
#include "stop/stop.hpp"
#include "textio/edited_output.hpp"
#include "textio/free_form.hpp"
#include "textio/record_file.hpp"

namespace mpar::wpar {
namespace {

using params::parameter_file_unit;
using params::record_view_length;

std::string edit_record(const params::ParameterSet& set, const params::LayoutRecord& record) {
  std::vector<std::string> built;
  const params::OutputList values = params::output_values(set, record);
  // The table's formats are fixed and give every value a descriptor of its
  // kind; anything else is a fault of the table itself.
  if (textio::edit_records(record.format, values.view(), built) != textio::EditResult::ok ||
      built.size() != 1)
    stop::report_io_error(parameter_file_unit, "Invalid edit format (");
  return std::move(built.front());
}

}  // namespace

bool reads_back(const params::LayoutRecord& record, const std::string& text) {
  const auto eq = text.find('=');
  if (eq == std::string::npos || eq >= record_view_length) return false;
  std::string value_text = text.substr(eq + 1);
  value_text.resize(record_view_length - 1 - eq, ' ');

  params::ParameterSet scratch;
  const params::TargetList targets = params::value_targets(scratch, record.field);
  if (textio::parse_free_values(value_text, targets.view()) != textio::Status::ok) return false;
  return edit_record(scratch, record) == text;
}

Records edit_parameter_records(const params::ParameterSet& set) {
  Records records;
  for (std::size_t i = 0; i < params::layout.size(); ++i)
    records[i] = edit_record(set, params::layout[i]);
  return records;
}

int first_unreadable_record(const Records& records) {
  for (std::size_t i = 0; i < params::layout.size(); ++i) {
    const params::LayoutRecord& record = params::layout[i];
    if (record.kind == params::RecordKind::parameter && !reads_back(record, records[i]))
      return record.number;
  }
  return 0;
}

std::optional<stop::Failure> write_parameter_file(std::string_view name,
                                                  const params::ParameterSet& set) {
  const Records records = edit_parameter_records(set);
  // Checked before the file is even opened: a refused value leaves every byte
  // of the old file in place.
  if (const int bad = first_unreadable_record(records); bad != 0)
    return stop::refusal(stop::FailureKind::value_does_not_fit, bad);
  textio::TextFile file;
  if (auto failure =
          textio::open_text_file(file, parameter_file_unit, name, textio::Access::read_write))
    return failure;
  if (auto failure = textio::rewind_file(file)) return failure;
  for (const std::string& record : records) {
    // Dropping the connection on a failure writes nothing more.
    if (auto failure = textio::write_record(file, record)) return failure;
  }
  return textio::close_text_file(file);
}

}  // namespace mpar::wpar
