// The file of --values on arbitrary bytes: a JSON object, JSON lines, a
// CSV table (run_id, real_name or unnamed first column among them) or a
// PEST parameter value file, read as the command line reads it, and what
// --json, --template, --parameters and --pest-par make of the values it
// gives.
//
// An input is one byte for how a row is picked, then the file's bytes,
// handed over in a buffer of their exact size so that a read past their end
// is caught. Of the byte, the value modulo 5, less 1, is the row asked for
// (-1 to 3, 0 when none is); bit 3 skips the names of no value
// (--ignore-unknown); bits 4 and 5 pick by run id instead ("0", "base",
// "1"), when they are not both clear.
//
// Checked on every input: a refusal is one line that names the file and,
// but for the choice of a row, a line the file has (and a column of it for
// JSON syntax). An accepted file gives what it gives the same way when its
// only row is asked for by number. Its values, put into a set, then
//   - give JSON (as --json prints it) that reads back to the same bits, a
//     NaN as the reader's one NaN;
//   - give a CSV table, written here, that reads back to the same bits;
//   - give a PEST parameter value file of the template's parameters whose
//     every value converts back (std::from_chars) to the same bits, and
//     reads back as a values file to the same bits;
//   - give templates of every real, and of the reals the file gives (the
//     choice of --parameters), whose spaces stand where template_spaces
//     says, each the delimiter, the value's calibration name and blanks, at
//     least 16 columns wide and apart from its neighbours, in records that
//     stay within the 512 characters read, and which, given the canonical
//     text of each value, read as the canonical file;
// and each value the file gives is located on a line of it.
#include <array>
#include <bit>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "calibration/json.hpp"
#include "calibration/parameters.hpp"
#include "calibration/pest.hpp"
#include "calibration/values_file.hpp"
#include "params/record_values.hpp"
#include "params/value_names.hpp"
#include "params/value_text.hpp"
#include "textio/free_form.hpp"
#include "textio/shortest_real.hpp"
#include "textio/single.hpp"
#include "writer/writer.hpp"

namespace {

using mpar::calibration::ChosenParameters;
using mpar::calibration::ParameterValues;
using mpar::calibration::read_values;
using mpar::calibration::ValuesChoice;
using mpar::calibration::ValuesRead;
using mpar::params::ParameterSet;
using mpar::params::ValueRef;

constexpr std::string_view file_name = "v";

void check(bool condition) {
  if (!condition) std::abort();
}

std::uint32_t bits_of(const ParameterSet& set, ValueRef v) {
  return v.is_integer() ? static_cast<std::uint32_t>(mpar::params::integer_value(set, v))
                        : std::bit_cast<std::uint32_t>(mpar::params::real_value(set, v));
}

// The bits of `v` once written as text and read back: the same, but that
// the spellings have one NaN without a sign.
std::uint32_t through_text(const ParameterSet& set, ValueRef v) {
  const std::uint32_t bits = bits_of(set, v);
  if (v.is_integer() || mpar::params::real_value(set, v) == mpar::params::real_value(set, v))
    return bits;
  return mpar::textio::positive_nan_bits;
}

std::size_t count_lines(std::string_view text) {
  std::size_t n = 1;
  for (const char c : text) n += c == '\n' ? 1 : 0;
  return n;
}

// Line `n` (from 1) of `text`, without its line end.
std::string_view line_of(std::string_view text, std::size_t n) {
  for (; n > 1; --n) text.remove_prefix(text.find('\n') + 1);
  return text.substr(0, text.find('\n'));
}

// The decimal number at the front of `s`, which then starts after it.
std::optional<std::size_t> number_at(std::string_view& s) {
  std::size_t n = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
  if (ec != std::errc{} || end == s.data()) return std::nullopt;
  s.remove_prefix(static_cast<std::size_t>(end - s.data()));
  return n;
}

// "v: ..." for the choice of a row, else "v:LINE: ..." or "v:LINE:COLUMN: ...",
// the line one the file has (and `error_line`, 0 for none), the column at
// most one past the line's end.
void check_refusal(std::string_view error, std::int64_t error_line, std::string_view text) {
  check(!error.empty() && error.find_first_of("\n\r") == std::string_view::npos);
  check(error.starts_with(file_name) && error.size() > file_name.size() + 2);
  std::string_view rest = error.substr(file_name.size());
  check(rest.front() == ':');
  rest.remove_prefix(1);
  if (rest.front() == ' ') {
    constexpr std::array<std::string_view, 11> row_words = {" rows count from 1",
                                                            " no header",
                                                            " no object",
                                                            " no data row",
                                                            " rows: a row",
                                                            ": the file has",
                                                            " no run ",
                                                            " run \"",
                                                            " JSON objects have",
                                                            " a parameter value file holds",
                                                            " no parameter names a value"};
    bool known = false;
    for (const std::string_view w : row_words) known = known || rest.find(w) != rest.npos;
    check(known && error_line == 0);
    return;
  }
  const std::optional<std::size_t> line = number_at(rest);
  check(line && *line >= 1 && *line <= count_lines(text) && rest.starts_with(':'));
  check(error_line == static_cast<std::int64_t>(*line));
  rest.remove_prefix(1);
  if (rest.front() != ' ') {
    const std::optional<std::size_t> column = number_at(rest);
    check(column && *column >= 1 && *column <= line_of(text, *line).size() + 1);
    check(rest.starts_with(':'));
    rest.remove_prefix(1);
  }
  check(rest.size() > 1 && rest.front() == ' ');
}

// Every value of `got` that `values` gives holds its bits.
void check_gives(const ParameterValues& values, const ParameterValues& got) {
  for (const ValueRef v : mpar::params::values) {
    check(got.gives(v) == values.gives(v));
    if (values.gives(v)) check(bits_of(got.values, v) == bits_of(values.values, v));
  }
}

// `set` read back from `text`, a file of one row that gives all 81 values
// as text: each value holds its bits.
void check_reads_back(std::string_view text, const ParameterSet& set) {
  const ValuesRead again = read_values(file_name, text, 0);
  check(again.values.has_value());
  for (const ValueRef v : mpar::params::values) {
    check(again.values->gives(v));
    check(bits_of(again.values->values, v) == through_text(set, v));
  }
}

// The CSV table of one row that names each value by its JSON name.
std::string csv_of(const ParameterSet& set) {
  std::string header;
  std::string row;
  for (const ValueRef v : mpar::params::values) {
    if (!header.empty()) {
      header += ',';
      row += ',';
    }
    header += mpar::params::json_name(v).view();
    row += v.is_integer() ? std::to_string(mpar::params::integer_value(set, v))
                          : mpar::textio::shortest_real(mpar::params::real_value(set, v));
  }
  return header + "\r\n" + row + "\r\n";
}

// "single point", then "NAME VALUE 1.0 0.0" for each chosen value in the
// template's order; and the file reads back as a values file.
void check_parameter_values(const ParameterSet& set, const ChosenParameters& chosen) {
  const std::string file = mpar::calibration::pest_parameter_values(set, chosen);
  std::string_view text = file;
  constexpr std::string_view head = "single point\n";
  check(text.starts_with(head));
  text.remove_prefix(head.size());
  for (const mpar::calibration::TemplateSpace& s : mpar::calibration::template_spaces(chosen)) {
    const ValueRef v = s.value;
    const std::size_t end = text.find('\n');
    check(end != std::string_view::npos);
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end + 1);
    const mpar::params::ValueName calibration = mpar::params::calibration_name(v);
    const std::string_view name = calibration.view();
    check(line.starts_with(name) && line.size() > name.size() && line[name.size()] == ' ');
    line.remove_prefix(name.size() + 1);
    constexpr std::string_view tail = " 1.0 0.0";
    check(line.ends_with(tail));
    line.remove_suffix(tail.size());
    std::uint32_t bits = 0;
    if (const std::optional<float> spelled = mpar::textio::spelled_real(line)) {
      bits = std::bit_cast<std::uint32_t>(*spelled);
    } else {
      float x = 0;
      const auto [p, ec] = std::from_chars(line.data(), line.data() + line.size(), x);
      check(ec == std::errc{} && p == line.data() + line.size());
      bits = std::bit_cast<std::uint32_t>(x);
    }
    check(bits == through_text(set, v));
  }
  check(text.empty());
  const ValuesRead again = read_values(file_name, file, 0);
  check(again.values.has_value());
  for (const ValueRef v : mpar::params::values) {
    check(again.values->gives(v) == chosen.has(v));
    if (chosen.has(v)) check(bits_of(again.values->values, v) == through_text(set, v));
  }
}

// The template of `chosen` values of `set`, with "~".
void check_template(const ParameterSet& set, const ChosenParameters& chosen) {
  constexpr char delimiter = '~';
  if (!mpar::calibration::check_delimiter("~", set, chosen).message.empty()) return;
  const std::string text = mpar::calibration::pest_template(set, delimiter, chosen);
  const mpar::writer::CanonicalText canonical = mpar::writer::canonical_text(set);
  constexpr std::string_view head = "ptf ~\n";
  check(std::string_view(text).starts_with(head));
  std::array<std::string, mpar::params::layout.size()> lines;
  std::size_t at = head.size();
  for (std::string& line : lines) {
    const std::size_t end = text.find("\r\n", at);
    check(end != std::string::npos && end - at <= mpar::params::record_view_length);
    line = text.substr(at, end - at);
    at = end + 2;
  }
  check(at == text.size());
  // Every delimiter stands at the edge of a space where template_spaces
  // says, and the spaces, given each value's canonical text, read back.
  const std::vector<mpar::calibration::TemplateSpace> spaces =
      mpar::calibration::template_spaces(chosen);
  check(spaces.size() == chosen.count());
  std::size_t delimiters = 0;
  for (const std::string& line : lines)
    for (const char c : line) delimiters += c == delimiter ? 1 : 0;
  check(delimiters == 2 * spaces.size());
  for (const mpar::calibration::TemplateSpace& s : spaces) {
    std::string& line = lines[static_cast<std::size_t>(s.record - 1)];
    check(s.width >= 16 && s.first + s.width <= line.size());
    const std::string_view space(line.data() + s.first, s.width);
    check(space.front() == delimiter && space.back() == delimiter);
    const mpar::params::ValueName calibration = mpar::params::calibration_name(s.value);
    check(space.substr(1, 1) == " " && space.substr(2, calibration.size) == calibration.view());
    check(space.find_first_not_of(' ', 2 + calibration.size) == s.width - 1);
    check(s.first + s.width == line.size() || line[s.first + s.width] == ' ');
    const mpar::params::LayoutRecord& r =
        mpar::params::layout[static_cast<std::size_t>(s.record - 1)];
    check(s.first == r.text.size() || line[s.first - 1] == ' ');
    if (canonical.refused_record != 0) continue;
    std::size_t index = 0;
    while (mpar::params::record_value(r, index) != s.value) ++index;
    const mpar::params::ValueColumns c = mpar::params::value_columns(r, static_cast<int>(index));
    const std::string_view value =
        mpar::textio::trimmed(canonical.record(r.number).substr(c.first, c.width));
    line.replace(s.first, s.width, std::string(s.width - value.size(), ' ') + std::string(value));
  }
  if (canonical.refused_record != 0) return;
  ParameterSet read;
  for (const mpar::params::LayoutRecord& r : mpar::params::layout) {
    const std::string& line = lines[static_cast<std::size_t>(r.number - 1)];
    if (r.kind != mpar::params::RecordKind::parameter) {
      check(line == canonical.record(r.number));
      continue;
    }
    const std::optional<std::string_view> values = mpar::params::value_text(line);
    check(values.has_value() && line.substr(0, r.text.size()) == r.text);
    const mpar::params::TargetList targets = mpar::params::value_targets(read, r.field);
    check(mpar::textio::parse_free_values(*values, targets.view()) == mpar::textio::Status::ok);
  }
  check(mpar::writer::canonical_text(read).view() == canonical.view());
}

void check_locations(const ParameterValues& values, std::string_view text) {
  for (const mpar::params::LayoutRecord& r : mpar::params::layout) {
    for (std::size_t i = 0; i < r.field.value_count(); ++i) {
      const std::optional<mpar::Location> at = values.where(r.number, static_cast<int>(i));
      check(at.has_value() == values.gives(mpar::params::record_value(r, i)));
      if (!at) continue;
      check(at->file == file_name && at->line >= 1);
      check(static_cast<std::size_t>(at->line) <= count_lines(text) && !at->label.empty());
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::int64_t row = data[0] % 5 - 1;
  constexpr std::array<const char*, 4> runs = {nullptr, "0", "base", "1"};
  ValuesChoice choice;
  choice.row = row;
  choice.ignore_unknown = (data[0] & 0x08) != 0;
  if (const char* run = runs[(data[0] >> 4) & 3]) choice.run = run;
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  const ValuesRead read = read_values(file_name, text, choice);
  check(read.values.has_value() == read.error.empty());
  if (!read.values) {
    check_refusal(read.error, read.line, text);
    return 0;
  }
  const ParameterValues& values = *read.values;
  check(values.file == file_name);
  if (row == 0 && !choice.run) {
    ValuesChoice first_row = choice;
    first_row.row = 1;
    const ValuesRead first = read_values(file_name, text, first_row);
    check(first.values.has_value());
    check_gives(values, *first.values);
  }
  check_locations(values, text);
  ParameterSet set;
  values.apply_to(set);
  check_gives(values, ParameterValues{std::string(file_name), set, values.origin});
  check_reads_back(mpar::calibration::parameters_json("ryn.in", set), set);
  check_reads_back(csv_of(set), set);
  ChosenParameters given;
  for (const ValueRef v : mpar::params::values)
    if (!v.is_integer() && values.gives(v))
      check(given.add(mpar::params::calibration_name(v).view()).empty());
  for (const ChosenParameters& chosen : {ChosenParameters::every_real(), given}) {
    check_parameter_values(set, chosen);
    check_template(set, chosen);
  }
  return 0;
}
