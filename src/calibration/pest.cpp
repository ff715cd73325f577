#include "calibration/pest.hpp"

#include <algorithm>

#include "mpar/diagnostics.hpp"
#include "textio/ascii.hpp"
#include "textio/record_file.hpp"
#include "writer/writer.hpp"

namespace mpar::calibration {
namespace {

using params::ParameterSet;

constexpr std::string_view record_end = textio::line_end;

// Writes the space `s` into `record`: the delimiter, a blank when there is
// room for it, the name, blanks, the delimiter.
void put_space(char* record, const TemplateSpace& s, char delimiter) {
  const params::ValueName name = params::calibration_name(s.value);
  std::fill_n(record + s.first, s.width, ' ');
  record[s.first] = delimiter;
  record[s.first + s.width - 1] = delimiter;
  std::copy_n(name.text.data(), name.size, record + s.first + (s.width >= name.size + 3 ? 2 : 1));
  // The column in front of a later space keeps the numbers apart whatever
  // the current values are: a value written from the first column of its
  // field (a NaN, say) must not leave a character there.
  if (s.first != params::layout[static_cast<std::size_t>(s.record - 1)].text.size())
    record[s.first - 1] = ' ';
}

}  // namespace

DelimiterCheck check_delimiter(std::string_view delimiter, const ParameterSet& set) {
  const auto problem = [&](DelimiterProblem p, std::string_view what) {
    return DelimiterCheck{
        p, "the template delimiter " + diagnostics::quoted(delimiter) + std::string(what)};
  };
  if (delimiter.size() != 1)
    return problem(DelimiterProblem::not_one_character, " is not one character");
  const char c = delimiter.front();
  if (c <= ' ' || c > '~')
    return problem(DelimiterProblem::not_printable, " is not a printable ASCII character");
  if (textio::is_letter_or_digit(c))
    return problem(DelimiterProblem::letter_or_digit, " is a letter or a digit");
  const writer::CanonicalText canonical = writer::canonical_text(set);
  if (canonical.view().find(c) != std::string_view::npos)
    return problem(DelimiterProblem::in_records, " appears in the parameter records");
  return {};
}

std::string pest_template(const ParameterSet& set, char delimiter) {
  const writer::CanonicalText canonical = writer::canonical_text(set);
  std::string out = "ptf ";
  out += delimiter;
  out += '\n';
  const std::size_t head = out.size();
  out.reserve(head + params::canonical_file_size);
  const TemplateSpace* space = template_spaces.data();
  const TemplateSpace* const end = space + template_spaces.size();
  for (const params::LayoutRecord& r : params::layout) {
    const std::size_t at = out.size();
    out += canonical.record(r.number);
    for (; space != end && space->record == r.number; ++space)
      put_space(out.data() + at, *space, delimiter);
    out += record_end;
  }
  return out;
}

std::string pest_parameter_values(const ParameterSet& set) {
  std::string out = "single point\n";
  out.reserve(params::value_total * 32);
  for (const params::ValueRef v : params::values) {
    out += params::calibration_name(v).view();
    out += ' ';
    out += diagnostics::value_text(set, v);
    out += " 1.0 0.0\n";
  }
  return out;
}

}  // namespace mpar::calibration
