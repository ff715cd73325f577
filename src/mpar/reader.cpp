#include "mpar/reader.hpp"

#include "params/layout.hpp"
#include "params/record_values.hpp"
#include "params/value_text.hpp"
#include "textio/free_form.hpp"

namespace mpar {

using textio::Status;

Status next_value_text(textio::TextFile& file, std::span<char> buffer,
                       std::int64_t* records_read) noexcept {
  for (;;) {
    // Commentary without any "=" is passed a block at a time; the record
    // that may carry the value is then read and looked at as usual.
    std::int64_t skipped = 0;
    Status s = textio::skip_records_without(file, '=', skipped);
    if (s == Status::ok) s = textio::read_record(file, buffer);
    if (records_read != nullptr) *records_read += skipped + (s == Status::ok ? 1 : 0);
    if (s != Status::ok) return s;
    if (params::take_value_text(buffer)) return Status::ok;
    // No "=": no value on this record.
  }
}

std::optional<ReadFailure> read_parameters(textio::TextFile& file, params::ParameterSet& set,
                                           ValueLines* lines) {
  std::array<char, line_length> line_buffer;
  std::int64_t records_read = 0;
  int step_number = 0;
  auto failed = [&](InputStep step, const params::LayoutRecord& r,
                    Status s) -> std::optional<ReadFailure> {
    if (s == Status::ok) return std::nullopt;
    // A failed record read stopped at the record that could not be read; a
    // failed value read at the record that carried the "=".
    const std::int64_t at = step == InputStep::values ? records_read : records_read + 1;
    ReadFailure f{step, step_number, at, r.number, s};
    if (step == InputStep::values) {
      const std::string_view text(line_buffer.data(), line_buffer.size());
      f.value_text = text.substr(0, text.find_last_not_of(' ') + 1);
    }
    return f;
  };

  // The table lists every section's three header records before its
  // parameters, so walking it in order reads the file in order.
  for (const params::LayoutRecord& record : params::layout) {
    if (record.kind != params::RecordKind::parameter) {
      ++step_number;
      const Status s = textio::read_record(file, line_buffer);
      if (s == Status::ok) ++records_read;
      if (auto f = failed(InputStep::header_record, record, s)) return f;
      continue;
    }
    ++step_number;
    if (auto f = failed(InputStep::value_record, record,
                        next_value_text(file, line_buffer, &records_read)))
      return f;
    if (lines != nullptr) (*lines)[static_cast<std::size_t>(record.number - 1)] = records_read;
    ++step_number;
    const params::TargetList targets = params::value_targets(set, record.field);
    const std::string_view text(line_buffer.data(), line_buffer.size());
    if (auto f = failed(InputStep::values, record, textio::parse_free_values(text, targets.view())))
      return f;
  }
  return std::nullopt;
}

ReadResult read_parameter_file(std::string_view name, params::ParameterSet& set,
                               textio::Missing missing, ValueLines* lines) {
  textio::TextFile file;
  if (auto failure = textio::open_text_file(file, parameter_file_unit, name,
                                            textio::Access::read_only, missing))
    return {std::nullopt, failure};
  ReadResult result{read_parameters(file, set, lines), std::nullopt};
  // Closing a file that was only read changes nothing on disk; a failure to
  // close it cannot cost the user anything.
  (void)textio::close_text_file(file);
  return result;
}

}  // namespace mpar
