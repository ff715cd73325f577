// The file of --values on arbitrary bytes: a JSON object, JSON lines or a
// CSV table, read as the command line reads it, and what --json,
// --template and --pest-par make of the values it gives.
//
// An input is one byte for the row asked for (its value modulo 5, less 1:
// -1 to 3, 0 when none is), then the file's bytes, handed over in a buffer
// of their exact size so that a read past their end is caught.
//
// Checked on every input: a refusal is one line that names the file and,
// but for the choice of a row, a line the file has (and a column of it for
// JSON syntax). An accepted file gives what it gives the same way when its
// only row is asked for by number. Its values, put into a set, then
//   - give JSON (as --json prints it) that reads back to the same bits, a
//     NaN as the reader's one NaN;
//   - give a CSV table, written here, that reads back to the same bits;
//   - give a PEST parameter value file whose every value converts back
//     (std::from_chars) to the same bits;
//   - give a template that is the canonical text outside its spaces, each
//     space the delimiter, the value's calibration name and blanks;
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
#include "calibration/pest.hpp"
#include "calibration/values_file.hpp"
#include "params/value_names.hpp"
#include "textio/shortest_real.hpp"
#include "textio/single.hpp"
#include "writer/writer.hpp"

namespace {

using mpar::calibration::ParameterValues;
using mpar::calibration::read_values;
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
// the line one the file has, the column at most one past the line's end.
void check_refusal(std::string_view error, std::string_view text) {
  check(!error.empty() && error.find_first_of("\n\r") == std::string_view::npos);
  check(error.starts_with(file_name) && error.size() > file_name.size() + 2);
  std::string_view rest = error.substr(file_name.size());
  check(rest.front() == ':');
  rest.remove_prefix(1);
  if (rest.front() == ' ') {
    constexpr std::array<std::string_view, 6> row_words = {" rows count from 1", " no header",
                                                           " no object",         " no data row",
                                                           " rows: a row",       ": the file has"};
    bool known = false;
    for (const std::string_view w : row_words) known = known || rest.find(w) != rest.npos;
    check(known);
    return;
  }
  const std::optional<std::size_t> line = number_at(rest);
  check(line && *line >= 1 && *line <= count_lines(text) && rest.starts_with(':'));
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

// "single point", then "NAME VALUE 1.0 0.0" for each value in order.
void check_parameter_values(const ParameterSet& set) {
  const std::string file = mpar::calibration::pest_parameter_values(set);
  std::string_view text = file;
  constexpr std::string_view head = "single point\n";
  check(text.starts_with(head));
  text.remove_prefix(head.size());
  for (const ValueRef v : mpar::params::values) {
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
    if (v.is_integer()) {
      std::int32_t n = 0;
      const auto [p, ec] = std::from_chars(line.data(), line.data() + line.size(), n);
      check(ec == std::errc{} && p == line.data() + line.size());
      bits = static_cast<std::uint32_t>(n);
    } else if (const std::optional<float> spelled = mpar::textio::spelled_real(line)) {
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
}

// The template: "ptf ~", then the canonical records with the spaces in them.
void check_template(const ParameterSet& set) {
  constexpr char delimiter = '~';
  if (!mpar::calibration::check_delimiter("~", set).message.empty()) return;
  const std::string text = mpar::calibration::pest_template(set, delimiter);
  const mpar::writer::CanonicalText canonical = mpar::writer::canonical_text(set);
  constexpr std::string_view head = "ptf ~\n";
  check(std::string_view(text).starts_with(head));
  std::string filled = text.substr(head.size());
  check(filled.size() == canonical.view().size());
  std::size_t record_start = 0;
  int record = 1;
  for (const mpar::calibration::TemplateSpace& s : mpar::calibration::template_spaces) {
    for (; record < s.record; ++record) record_start = filled.find('\n', record_start) + 1;
    const std::string_view space(filled.data() + record_start + s.first, s.width);
    check(space.front() == delimiter && space.back() == delimiter);
    const std::string_view inside = space.substr(1, space.size() - 2);
    const mpar::params::ValueName calibration = mpar::params::calibration_name(s.value);
    const std::string_view name = calibration.view();
    const std::size_t at = inside.find_first_not_of(' ');
    check(at != std::string_view::npos && inside.substr(at, name.size()) == name);
    check(inside.find_first_not_of(' ', at + name.size()) == std::string_view::npos);
    // The space, and the column before a later one, stand for the value.
    const bool later =
        s.first != mpar::params::layout[static_cast<std::size_t>(s.record - 1)].text.size();
    const std::size_t from = record_start + s.first - (later ? 1 : 0);
    const std::size_t to = record_start + s.first + s.width;
    for (std::size_t i = from; i < to; ++i) filled[i] = canonical.view()[i];
  }
  check(filled == canonical.view());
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
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  const ValuesRead read = read_values(file_name, text, row);
  check(read.values.has_value() == read.error.empty());
  if (!read.values) {
    check_refusal(read.error, text);
    return 0;
  }
  const ParameterValues& values = *read.values;
  check(values.file == file_name);
  if (row == 0) {
    const ValuesRead first = read_values(file_name, text, 1);
    check(first.values.has_value());
    check_gives(values, *first.values);
  }
  check_locations(values, text);
  ParameterSet set;
  values.apply_to(set);
  check_gives(values, ParameterValues{std::string(file_name), set, values.origin});
  check_reads_back(mpar::calibration::parameters_json("ryn.in", set), set);
  check_reads_back(csv_of(set), set);
  check_parameter_values(set);
  check_template(set);
  return 0;
}
