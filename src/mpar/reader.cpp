#include "mpar/reader.hpp"

#include "params/layout.hpp"
#include "params/record_values.hpp"
#include "params/value_text.hpp"
#include "textio/free_form.hpp"

namespace mpar {

using textio::Status;

namespace {

// Reads records into `buffer` until one holds "=" among its first
// buffer.size() characters, and finds its value text there, in place: the
// blanks that pad the buffer stand for the padding to 512.
Status find_value_text(textio::TextFile& file, std::span<char> buffer, std::int64_t* records_read,
                       std::string_view& text) noexcept {
  for (;;) {
    const Status s = textio::read_record(file, buffer);
    if (records_read != nullptr && s == Status::ok) ++*records_read;
    if (s != Status::ok) return s;
    if (const auto found = params::value_text({buffer.data(), buffer.size()})) {
      text = *found;
      return Status::ok;
    }
    // No "=": the commentary that follows without any is passed a block at
    // a time. The record is read first, because a value record usually
    // comes next and then the look for commentary would be wasted.
    std::int64_t skipped = 0;
    const Status skipping = textio::skip_records_without(file, '=', skipped);
    if (records_read != nullptr) *records_read += skipped;
    if (skipping != Status::ok) return skipping;
  }
}

}  // namespace

Status next_value_text(textio::TextFile& file, std::span<char> buffer,
                       std::int64_t* records_read) noexcept {
  std::string_view text;
  const Status s = find_value_text(file, buffer, records_read, text);
  if (s == Status::ok) (void)params::take_value_text(buffer);
  return s;
}

std::optional<ReadFailure> read_parameters(textio::TextFile& file, params::ParameterSet& set,
                                           ValueLines* lines) {
  std::array<char, line_length> line_buffer;
  std::string_view text;  // the value text of the last value record, in line_buffer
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
      f.value_text = text.substr(0, text.find_last_not_of(' ') + 1);
    } else if (s == Status::os_failure || s == Status::is_directory) {
      f.os = file.failure();
    }
    return f;
  };

  // The table lists every section's three header records before its
  // parameters, so walking it in order reads the file in order.
  for (const params::LayoutRecord& record : params::layout) {
    if (record.kind != params::RecordKind::parameter) {
      ++step_number;
      // A header's content is never looked at: it is read into no room, so
      // that nothing is copied or padded.
      const Status s = textio::read_record(file, {});
      if (s == Status::ok) ++records_read;
      if (auto f = failed(InputStep::header_record, record, s)) return f;
      continue;
    }
    ++step_number;
    if (auto f = failed(InputStep::value_record, record,
                        find_value_text(file, line_buffer, &records_read, text)))
      return f;
    if (lines != nullptr) (*lines)[static_cast<std::size_t>(record.number - 1)] = records_read;
    ++step_number;
    const params::TargetList targets = params::value_targets(set, record.field);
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
