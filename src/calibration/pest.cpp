/*
 * Writes the template and the parameter value file for calibration tools, and checks that a
 * delimiter cannot be mistaken for other text. Both outputs take their places from
 * template_record, so the order of the values agrees between them. Text that the template keeps is
 * cut from the canonical text of the set, record by record. check_delimiter builds the same
 * template with blanks as delimiters; pest_template does not check its delimiter, so the check
 * must come first.
 */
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

// Writes space `p` for value `v` into `line`: the delimiter, a blank, the
// name, blanks, the delimiter.
void put_space(std::string& line, const TemplatePlace& p, params::ValueRef v, char delimiter) {
  const params::ValueName name = params::calibration_name(v);
  // A space at column 40, 16 wide, gets its delimiters in columns 40 and 55 and its name from 42;
  // names_fit_their_spaces guarantees that the name ends before the closing one.
  line[p.first] = delimiter;
  std::copy_n(name.text.data(), name.size, line.begin() + static_cast<std::ptrdiff_t>(p.first + 2));
  line[p.first + p.width - 1] = delimiter;
}

// Record `r` of the template, without its line end: the label, then each
// value as a space or as the text the canonical `record` has for it.
std::string template_line(const params::LayoutRecord& r, std::string_view record,
                          const ChosenParameters& chosen, char delimiter) {
  const TemplateRecord t = template_record(r, chosen);
  // Records that are not of the parameter kind have no places and are copied as they stand.
  if (t.count == 0) return std::string(record);
  std::string line(t.length, ' ');
  std::copy(r.text.begin(), r.text.end(), line.begin());
  for (std::size_t i = 0; i < t.count; ++i) {
    const TemplatePlace& p = t.place[i];
    if (p.space) {
      put_space(line, p, params::record_value(r, i), delimiter);
      continue;
    }
    // Read and write positions differ: an earlier space may have pushed this literal to the right
    // of its canonical columns.
    const params::ValueColumns c = params::value_columns(r, static_cast<int>(i));
    line.replace(p.first, p.width, record.substr(c.first, c.width));
  }
  return line;
}

// The template's records, each with its line end, after "ptf D" and LF.
std::string template_text(const writer::CanonicalText& canonical, char delimiter,
                          const ChosenParameters& chosen) {
  std::string out = "ptf ";
  out += delimiter;
  out += '\n';
  out.reserve(out.size() + params::canonical_file_size * 2);
  for (const params::LayoutRecord& r : params::layout) {
    out += template_line(r, canonical.record(r.number), chosen, delimiter);
    out += record_end;
  }
  return out;
}

}  // namespace

std::vector<TemplateSpace> template_spaces(const ChosenParameters& chosen) {
  std::vector<TemplateSpace> spaces;
  spaces.reserve(chosen.count());
  for (const params::LayoutRecord& r : params::layout) {
    const TemplateRecord t = template_record(r, chosen);
    for (std::size_t i = 0; i < t.count; ++i) {
      if (t.place[i].space)
        spaces.push_back(
            {r.number, t.place[i].first, t.place[i].width, params::record_value(r, i)});
    }
  }
  return spaces;
}

DelimiterCheck check_delimiter(std::string_view delimiter, const ParameterSet& set,
                               const ChosenParameters& chosen) {
  const auto problem = [&](DelimiterProblem p, std::string_view what) {
    return DelimiterCheck{
        p, "the template delimiter " + diagnostics::quoted(delimiter) + std::string(what)};
  };
  // The size test must come first, because front() on an empty view is undefined.
  if (delimiter.size() != 1)
    return problem(DelimiterProblem::not_one_character, " is not one character");
  const char c = delimiter.front();
  // Where char is signed, bytes beyond ASCII are negative and fail the first test; where it is
  // unsigned, the second catches them.
  if (c <= ' ' || c > '~')
    return problem(DelimiterProblem::not_printable, " is not a printable ASCII character");
  if (textio::is_letter_or_digit(c))
    return problem(DelimiterProblem::letter_or_digit, " is a letter or a digit");
  for (const params::ValueRef v : params::values) {
    const params::ValueName name = params::calibration_name(v);
    if (name.view().find(c) != std::string_view::npos)
      return problem(DelimiterProblem::in_names,
                     " appears in the calibration names (" + std::string(name.view()) + ")");
  }
  // The template with blanks for delimiters holds, besides its names, only
  // what it keeps of the file.
  const std::string kept = template_text(writer::canonical_text(set), ' ', chosen);
  // The loop above has ruled out the names, so a hit here lies in kept text; the search starts
  // after the first line, which is no record.
  if (std::string_view(kept).substr(kept.find('\n') + 1).find(c) != std::string_view::npos)
    return problem(DelimiterProblem::in_records, " appears in the parameter records");
  return {};
}

std::string pest_template(const ParameterSet& set, char delimiter, const ChosenParameters& chosen) {
  return template_text(writer::canonical_text(set), delimiter, chosen);
}

std::string pest_parameter_values(const ParameterSet& set, const ChosenParameters& chosen) {
  std::string out = "single point\n";
  out.reserve(chosen.count() * 32 + out.size());
  for (const TemplateSpace& s : template_spaces(chosen)) {
    out += params::calibration_name(s.value).view();
    out += ' ';
    out += diagnostics::value_text(set, s.value);
    // Scale 1 and offset 0 leave the value unchanged and let read_pest convert the decimal text
    // directly instead of computing in double precision.
    out += " 1.0 0.0\n";
  }
  return out;
}

}  // namespace mpar::calibration
