// The parameter file for calibration tools of the PEST family: a template
// that marks where each value goes, and a parameter value file of the
// current values.
//
// In the template every value field is a parameter space: the delimiter, the
// value's calibration name (see params/values.hpp), blanks, the delimiter.
// A tool puts a number in place of each whole space and gets a parameter
// file that mpar reads; outside its spaces the template is the canonical
// text, so a tool that fills in the current values gives the canonical file.
//
//   ptf ~
//   ...
//   Threshold area = ~ thresh_area                      ~
//   Saturated soil water conductivity range = ~ ksat_lo      ~ ~ksat_hi~
//
// The first line ends with LF, so that `head -1` shows "ptf ~" and nothing
// else; the records end with CR LF, as they do in the canonical file, and a
// tool that copies the text around its spaces as it stands writes the
// canonical file byte for byte.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "params/columns.hpp"
#include "params/layout.hpp"
#include "params/parameter_set.hpp"
#include "params/values.hpp"

namespace mpar::calibration {

// The room of one value in its record (columns from 0, line end excluded),
// both delimiters included. The model reads its values in free form after
// the "=", so the first space of a record takes the blanks in front of its
// field too, back to the column after the label's "= "; a later space
// begins one column into its field, so that a number filling it never runs
// into the one before. Every space ends where its field ends.
struct TemplateSpace {
  int record = 0;  // 1 to 71
  std::size_t first = 0;
  std::size_t width = 0;
  params::ValueRef value;
};

inline constexpr std::array<TemplateSpace, params::value_total> template_spaces = [] {
  std::array<TemplateSpace, params::value_total> spaces{};
  std::size_t n = 0;
  for (const params::LayoutRecord& r : params::layout) {
    for (int i = 0; i < static_cast<int>(r.field.value_count()); ++i) {
      const params::ValueColumns c = params::value_columns(r, i);
      const std::size_t first = i == 0 ? r.text.size() : c.first + 1;
      spaces[n++] = {r.number, first, c.first + c.width - first, params::record_value(r, i)};
    }
  }
  return spaces;
}();

namespace detail {
// Every space holds its name between two delimiters.
consteval bool names_fit_their_spaces() {
  for (const TemplateSpace& s : template_spaces)
    if (s.width < params::calibration_name(s.value).size + 2) return false;
  return true;
}
static_assert(names_fit_their_spaces(), "a calibration name is too long for its template space");
}  // namespace detail

// Why a delimiter cannot be used. The tools take the first character of the
// template's first line as the delimiter and every other place where it
// stands as the edge of a space.
enum class DelimiterProblem : std::uint8_t {
  none,
  not_one_character,
  not_printable,    // a control character, a blank or a byte beyond ASCII
  letter_or_digit,  // names and numbers are made of these
  in_records,       // it stands in the records of the file
};

struct DelimiterCheck {
  DelimiterProblem problem = DelimiterProblem::none;
  std::string message;  // for a usage error; empty when the delimiter is good
};

// Whether `delimiter` (as given, so that "" or "~~" can be refused) can mark
// the spaces of the template of `set`:
//   check_delimiter("=", set).message
//     ->  "the template delimiter \"=\" appears in the parameter records"
[[nodiscard]] DelimiterCheck check_delimiter(std::string_view delimiter,
                                             const params::ParameterSet& set);

// The template of `set`'s canonical file with `delimiter`, which
// check_delimiter has accepted: "ptf D", then the 71 records.
[[nodiscard]] std::string pest_template(const params::ParameterSet& set, char delimiter);

// The parameter value file of `set`: "single point", then one line
// "NAME VALUE 1.0 0.0" per value in the order of the field table, each real
// as the shortest decimal that reads back to the same single, each integer
// as an integer. Lines end with LF.
//   single point
//   dx 25.0 1.0 0.0
[[nodiscard]] std::string pest_parameter_values(const params::ParameterSet& set);

}  // namespace mpar::calibration
