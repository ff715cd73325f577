// The writer's records one by one, and the read-back rule judged record by
// record as its definition says, from the reader's free-form input and the
// writer's editing alone: an oracle for the writer's own check, which tests
// and fuzz targets hold its canonical text and its refusals to.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "params/layout.hpp"
#include "params/record_values.hpp"
#include "params/value_text.hpp"
#include "textio/free_form.hpp"
#include "writer/writer.hpp"

namespace mpar::testing {

// The 71 records of a canonical text, without their line ends.
using Records = std::array<std::string, params::layout.size()>;

[[nodiscard]] inline Records edit_parameter_records(const params::ParameterSet& set) {
  writer::CanonicalText text;
  writer::edit_text(set, text);
  Records records;
  for (std::size_t i = 0; i < records.size(); ++i)
    records[i] = text.record(static_cast<int>(i) + 1);
  return records;
}

// Whether parameter record `text`, laid out under `record`, reads back as
// written: its value text, read in free form as the reader reads it, gives
// values, and they edit to the same text.
[[nodiscard]] inline bool reads_back(const params::LayoutRecord& record, std::string_view text) {
  const std::optional<std::string_view> values = params::value_text(text);
  if (!values) return false;
  params::ParameterSet read;
  const params::TargetList targets = params::value_targets(read, record.field);
  if (textio::parse_free_values(*values, targets.view()) != textio::Status::ok) return false;
  writer::CanonicalText again;
  writer::edit_text(read, again);
  return again.record(record.number) == text;
}

// The first parameter record of `records` that would not read back (1 to
// 71), or 0.
[[nodiscard]] inline int first_unreadable_record(const Records& records) {
  for (std::size_t i = 0; i < params::layout.size(); ++i) {
    const params::LayoutRecord& record = params::layout[i];
    if (record.kind == params::RecordKind::parameter && !reads_back(record, records[i]))
      return record.number;
  }
  return 0;
}

}  // namespace mpar::testing
