// The parameter file for calibration tools of the PEST family (PEST, PEST++,
// pyemu): a template that marks where each parameter goes, and a parameter
// value file of the parameters' current values.
//
// In the template each chosen value (calibration/parameters.hpp: every real
// by default) is a parameter space: the delimiter, a blank, the value's
// calibration name (params/values.hpp), blanks, the delimiter. Every other
// value, the integers among them, stays the literal text of the canonical
// file. A tool puts a number in place of each whole space and gets a
// parameter file that mpar and the model read:
//
//   ptf ~
//   ...
//   Threshold area = ~ thresh_area                      ~
//   Saturated soil water conductivity range = ~ ksat_lo      ~ ~ ksat_hi      ~
//   DEM rectangle size along the x-direction =     400
//
// The model reads its values in free form after the "=", so a space may be
// wider than the canonical field, and every space of a real is at least
// `min_space_width` columns: PEST++ writes as many significant digits as
// the space holds, 10 or more in 16 columns (fixed or exponent form, a
// sign included), and pyemu writes 7 into a space wider than 15 columns
// (4 into a narrower one). The model reads at most 10 significant digits
// of a number and rounds them to the nearest single, so a value that PEST++
// writes reads back as the same single. A record of the template may then
// be longer than the canonical one, but never longer than the 512
// characters that are read of it.
//
// A space takes the blanks in front of its field and ends where the field
// ends, or further when the field is narrower than a space; each later
// value of a record, space or literal text, starts one blank after the one
// before, so that a number that fills a space never runs into its neighbour.
// The template of the canonical file with the current values written into
// its spaces, and then rewritten, gives the canonical file again.
//
// The first line ends with LF, so that `head -1` shows "ptf ~" and nothing
// else; the records end with CR LF, as they do in the canonical file.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "calibration/parameters.hpp"
#include "params/columns.hpp"
#include "params/layout.hpp"
#include "params/parameter_set.hpp"
#include "params/record_values.hpp"
#include "params/values.hpp"

namespace mpar::calibration {

// The narrowest space of a real. PEST++ then writes 10 significant digits
// or more ("-1.234567891e-05", "25.0000000000000"), and pyemu, which writes
// 4 significant digits into a space of 15 columns or fewer, writes 7.
inline constexpr std::size_t min_space_width = 16;

// Where one value of a template record stands (columns from 0, line end
// excluded): a parameter space, delimiters included, or the value's
// canonical text.
struct TemplatePlace {
  std::size_t first = 0;
  std::size_t width = 0;
  bool space = false;
};

// The places of the values of one record, in record order, and the length
// of the record without its line end.
struct TemplateRecord {
  std::array<TemplatePlace, params::max_record_values> place{};
  std::size_t count = 0;
  std::size_t length = 0;
};

// The layout of `record` in a template of `chosen`. The label stays as it
// is; a record without chosen values is the canonical record.
[[nodiscard]] constexpr TemplateRecord template_record(const params::LayoutRecord& record,
                                                       const ChosenParameters& chosen) noexcept {
  TemplateRecord t;
  t.length = params::record_length(record);
  if (record.kind != params::RecordKind::parameter) return t;
  std::size_t end = record.text.size();  // of what stands before the next value
  bool after_space = false;
  for (std::size_t i = 0; i < record.field.value_count(); ++i) {
    const params::ValueColumns c = params::value_columns(record, static_cast<int>(i));
    // How far the text of the template has moved past the canonical columns.
    const std::size_t moved = i == 0 ? 0 : end - c.first;
    TemplatePlace& p = t.place[t.count++];
    p.space = chosen.has(params::record_value(record, i));
    if (p.space) {
      p.first = i == 0 ? end : end + 1;
      p.width = std::max(min_space_width, c.first + c.width + moved - p.first);
    } else {
      p.first = i == 0 ? c.first : end + (after_space ? 1 : 0);
      p.width = c.width;
    }
    end = p.first + p.width;
    after_space = p.space;
  }
  t.length = end;
  return t;
}

namespace detail {
// However the values of a record are chosen, its template stays within the
// 512 characters that are read: each value takes at most a blank, its
// field's blanks and the wider of its field and a space.
consteval bool templates_fit_the_record_view() {
  for (const params::LayoutRecord& r : params::layout) {
    std::size_t most = r.text.size();
    for (std::size_t i = 0; i < r.field.value_count(); ++i) {
      const params::ValueColumns c = params::value_columns(r, static_cast<int>(i));
      most += 1 + c.descriptor.skip_before + std::max(c.width, min_space_width);
    }
    if (most > params::record_view_length) return false;
  }
  return true;
}
static_assert(templates_fit_the_record_view());

// Every space holds its name between two delimiters, with a blank before it.
consteval bool names_fit_their_spaces() {
  for (const params::ValueRef v : params::values)
    if (min_space_width < params::calibration_name(v).size + 3) return false;
  return true;
}
static_assert(names_fit_their_spaces(), "a calibration name is too long for a template space");
}  // namespace detail

// One parameter space of a template.
struct TemplateSpace {
  int record = 0;  // 1 to 71, the canonical record; its line is record + 1
  std::size_t first = 0;
  std::size_t width = 0;
  params::ValueRef value;
};

// The spaces of a template of `chosen`, in the order in which they stand
// in it: record by record, each record's values in order.
[[nodiscard]] std::vector<TemplateSpace> template_spaces(const ChosenParameters& chosen);

// Why a delimiter cannot be used. The tools take the first character of the
// template's first line as the delimiter and every other place where it
// stands as the edge of a space.
enum class DelimiterProblem : std::uint8_t {
  none,
  not_one_character,
  not_printable,    // a control character, a blank or a byte beyond ASCII
  letter_or_digit,  // names and numbers are made of these
  in_names,         // it stands in a calibration name ("_")
  in_records,       // it stands in the text of the template outside its spaces
};

struct DelimiterCheck {
  DelimiterProblem problem = DelimiterProblem::none;
  std::string message;  // for a usage error; empty when the delimiter is good
};

// Whether `delimiter` (as given, so that "" or "~~" can be refused) can mark
// the spaces of the template of `chosen` values of `set`: not in any of the
// 81 calibration names, nor in the text that the template keeps outside its
// spaces (labels, titles, rules and the values that are no parameters):
//   check_delimiter("=", set).message
//     ->  "the template delimiter \"=\" appears in the parameter records"
//   check_delimiter("_", set).message
//     ->  "the template delimiter \"_\" appears in the calibration names (t_start)"
[[nodiscard]] DelimiterCheck check_delimiter(
    std::string_view delimiter, const params::ParameterSet& set,
    const ChosenParameters& chosen = ChosenParameters::every_real());

// The template of the `chosen` values of `set`'s canonical file, with
// `delimiter`, which check_delimiter has accepted: "ptf D", then the 71
// records.
[[nodiscard]] std::string pest_template(
    const params::ParameterSet& set, char delimiter,
    const ChosenParameters& chosen = ChosenParameters::every_real());

// The parameter value file of the `chosen` values of `set`, in the order of
// the template's spaces: "single point", then one line "NAME VALUE 1.0 0.0"
// per value, each real as the shortest decimal that reads back to the same
// single (an integer, chosen by no template, as an integer). Lines end with
// LF. `mpar --values` reads it back, as it reads PEST++'s own.
//   single point
//   dx 25.0 1.0 0.0
[[nodiscard]] std::string pest_parameter_values(
    const params::ParameterSet& set,
    const ChosenParameters& chosen = ChosenParameters::every_real());

}  // namespace mpar::calibration
