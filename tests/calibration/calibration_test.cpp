// PEST templates and parameter value files: the template's spaces for any
// choice of parameters, what PEST++ and pyemu write into them as the model
// then reads it, and the delimiter, parameter list and value file rules.
#include "calibration/pest.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <numbers>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "calibration/json.hpp"
#include "calibration/parameters.hpp"
#include "mpar/mpar.hpp"
#include "params/value_names.hpp"
#include "support/calibration_tools.hpp"
#include "support/random_sets.hpp"
#include "support/run_program.hpp"

namespace mpar::calibration {
namespace {

using params::ParameterSet;
using params::ValueRef;
using testing::FoundSpace;
using testing::RandomSets;
using testing::TempDir;

// Comparing bits instead of values lets a NaN equal itself and tells -0 from 0. The search for the
// last fitting value also steps through these integers.
std::uint32_t bits(float v) {
  return std::bit_cast<std::uint32_t>(v);
}

// `text` as a parameter file, read by the library.
struct Read {
  Outcome outcome;
  ParameterSet set;
};
// The text stays in the directory as ryn.in after the call, and later steps read that same file
// again. The outcome is handed back unchecked, so callers look at its status before they use the
// set.
Read read_text(const TempDir& dir, const std::string& text) {
  testing::write_file(dir / "ryn.in", text);
  Read r;
  r.outcome = read_file(dir / "ryn.in", r.set);
  return r;
}

ParameterSet example_set() {
  TempDir dir;
  const Read r = read_text(dir, testing::example_file());
  // EXPECT and not ASSERT, here and in the other helpers: a fatal assertion returns without a
  // value, which GoogleTest allows only in functions returning void.
  EXPECT_EQ(r.outcome.status, 0);
  return r.set;
}

std::string canonical_of(const ParameterSet& set) {
  std::string text;
  // Writing fails when a value does not fit its field, so callers must pass a set that fits.
  EXPECT_EQ(canonical_text(set, text).status, 0);
  return text;
}

// What the canonical file of `set` holds: `set` as it reads back.
ParameterSet as_canonical(const TempDir& dir, const ParameterSet& set) {
  // Writing rounds each value to the digits of its field: in F10.2, 1234.567 becomes 1234.57 and
  // reads back as that. The set returned here survives another round trip unchanged.
  const Read r = read_text(dir, canonical_of(set));
  EXPECT_EQ(r.outcome.status, 0) << r.outcome.detail;
  return r.set;
}

// Whether the writer takes `x` for value `v` of `set`: whether it fits.
bool fits(ParameterSet set, ValueRef v, float x) {
  // The set is passed by value, so the trial number goes into a copy. The answer covers the whole
  // set: the other values must already fit, or no x would.
  params::real_value(set, v) = x;
  std::string text;
  return canonical_text(set, text).status == 0;
}

// Each real chosen with probability one half.
ChosenParameters random_choice(RandomSets& random) {
  ChosenParameters chosen;
  for (const ValueRef v : params::values) {
    // Integers are skipped before a number is drawn, so they use up none of the random sequence. A
    // choice may also come out empty.
    if (v.is_integer() || random.next() % 2 == 0) continue;
    EXPECT_EQ(chosen.add(params::calibration_name(v).view()), "");
  }
  return chosen;
}

TEST(pest_template, records_by_example) {
  // The list mixes the forms a name can take: calibration names in either case, and a JSON name
  // with an index that stands for its whole row of four values.
  ChosenParameters some;
  ASSERT_EQ(some.add_list("thresh_area,ksat_hi,hydraulic_geometry[2],HG3_4"), "");
  struct Case {
    const char* name;
    ChosenParameters chosen;
    int record;
    std::string text;
  };
  const ChosenParameters all = ChosenParameters::every_real();
  // A space counts its delimiters: "~ ksat_lo      ~" is 2 + 7 + 6 + 1 = 16 columns. Widening one
  // moves what follows it to the right, whereas literals before the first space keep the columns
  // of the canonical file.
  const std::vector<Case> cases = {
      {"a rule", all, 1, std::string(78, '-')},
      {"a title", all, 2, "STRUCTURAL PARAMETERS"},
      {"a space as wide as its room", all, 4,
       "Grid spacing along the x-direction = ~ dx           ~"},
      {"an integer stays literal", all, 6, "DEM rectangle size along the x-direction =     400"},
      {"a wide room", all, 23, "Threshold area = ~ thresh_area                      ~"},
      {"a later space widened to 16", all, 34,
       "Saturated soil water conductivity range = ~ ksat_lo      ~ ~ ksat_hi      ~"},
      {"a first space widened", all, 71,
       "Initial surface discharge at the outlet = ~ q0_sub       ~"},
      {"a geometry row", all, 59,
       "Hydraulic geometry parameters = ~ hg2_1              ~ ~ hg2_2        ~ ~ hg2_3        ~ "
       "~ hg2_4        ~"},
      {"a value not chosen", some, 4, "Grid spacing along the x-direction =            25.00"},
      {"a literal before a space", some, 34,
       "Saturated soil water conductivity range =        0.100E-05 ~ ksat_hi      ~"},
      {"literals in their columns, then a space", some, 60,
       "Hydraulic geometry parameters =                  0.200   0.400   0.300 ~ hg3_4        ~"},
      {"nothing chosen", ChosenParameters(), 23,
       "Threshold area =                             50000.00"},
  };
  const ParameterSet set = example_set();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string t = pest_template(set, '~', c.chosen);
    const std::vector<std::string> lines = testing::template_lines(t);
    // The "ptf" line and 71 records, so the index of a line is its record number. That there are
    // also 71 reals is a coincidence: a rule or a title holds no value, and a geometry record
    // holds four.
    ASSERT_EQ(lines.size(), 72U);
    EXPECT_EQ(lines[0], "ptf ~");
    // The lines are split at LF, so the CR of each record is still at its end.
    EXPECT_EQ(lines[static_cast<std::size_t>(c.record)], c.text + "\r");
  }
  // The first line, "ptf ~" with its LF, is 6 characters long.
  EXPECT_EQ(pest_template(set, '~', ChosenParameters()).substr(6), canonical_of(set))
      << "a template of no parameter is the canonical file";
}

// The template of any choice: its spaces where template_spaces says, each
// at least 16 columns wide and never touching its neighbour, no record
// beyond the 512 characters read, and the current values put back into
// the spaces read as the canonical file does, and rewrite to it.
TEST(pest_template, the_spaces_of_any_choice_and_the_values_around_them) {
  RandomSets random(19);
  TempDir dir;
  for (int round = 0; round < 500; ++round) {
    SCOPED_TRACE(round);
    const ParameterSet set = round == 0 ? example_set() : random.fitting();
    // Every third round takes all reals, the template with the most spaces; the other rounds leave
    // literals between the spaces.
    const ChosenParameters chosen =
        round % 3 == 0 ? ChosenParameters::every_real() : random_choice(random);
    const std::string t = pest_template(set, '~', chosen);
    // The spaces are found twice: in the text, by looking for delimiters, and from
    // template_spaces, which works from the choice alone. The loop below holds one against the
    // other.
    const std::vector<FoundSpace> found = testing::find_spaces(t);
    const std::vector<TemplateSpace> spaces = template_spaces(chosen);
    // Both sizes are asserted because the loop uses one index for the two lists.
    ASSERT_EQ(found.size(), chosen.count());
    ASSERT_EQ(spaces.size(), found.size());
    const std::vector<std::string> lines = testing::template_lines(t);
    for (std::size_t k = 0; k < spaces.size(); ++k) {
      const TemplateSpace& s = spaces[k];
      const FoundSpace& f = found[k];
      SCOPED_TRACE(f.name);
      EXPECT_EQ(f.line, static_cast<std::size_t>(s.record));
      EXPECT_EQ(f.first, s.first);
      EXPECT_EQ(f.width, s.width);
      EXPECT_GT(f.width, 15U) << "pyemu writes 7 significant digits only past 15 columns";
      EXPECT_TRUE(chosen.has(s.value));
      EXPECT_EQ(f.name, params::calibration_name(s.value).view());
      const std::string& line = lines[f.line];
      const params::LayoutRecord& r = params::layout[static_cast<std::size_t>(s.record - 1)];
      // A space that starts right where the record's own text ends needs no blank before it.
      // Anywhere else a blank must keep it apart from the value on its left, or the two numbers
      // would be read as one.
      if (f.first != r.text.size()) {
        EXPECT_EQ(line[f.first - 1], ' ');
      }
      // The last character of the line is the CR, so this asks whether anything follows the space.
      if (f.first + f.width < line.size() - 1) {
        EXPECT_EQ(line[f.first + f.width], ' ');
      }
    }
    // The limit counts the text of the record; the extra one is for the CR that the split leaves.
    for (const std::string& line : lines) EXPECT_LE(line.size(), 512U + 1);
    // The canonical text of each value, right-justified in its space.
    const std::string canonical = canonical_of(set);
    const std::vector<std::string> records = testing::split_records(canonical);
    // Plays the part of a calibration tool that changes nothing: each space gets the digits which
    // the canonical file has for its value, so any difference after reading comes from the
    // template itself.
    const std::string current = testing::filled(
        t,
        [&](std::size_t k, std::size_t width) {
          const TemplateSpace& s = spaces[k];
          const params::LayoutRecord& r = params::layout[static_cast<std::size_t>(s.record - 1)];
          // Walks the values of the record until it meets the one of this space. The loop has no
          // other end, so the record named by the space must hold that value.
          int index = 0;
          while (params::record_value(r, static_cast<std::size_t>(index)) != s.value) ++index;
          const params::ValueColumns c = params::value_columns(r, index);
          std::string text =
              records[static_cast<std::size_t>(s.record - 1)].substr(c.first, c.width);
          text.erase(0, text.find_first_not_of(' '));
          // For 50000.00 in a space of 16 columns, this puts 8 blanks before the 8 characters.
          return std::string(width - text.size(), ' ') + text;
        },
        true);
    const Read r = read_text(dir, current);
    ASSERT_EQ(r.outcome.status, 0) << r.outcome.detail;
    EXPECT_EQ(canonical_of(r.set), canonical);
  }
}

// --- What PEST++ and pyemu write into the spaces -----------------------------

enum class Tool { pestpp, pyemu };

const char* tool_name(Tool tool) {
  return tool == Tool::pestpp ? "PEST++" : "pyemu";
}

// The parameter file that `tool` writes from the template of `chosen`
// values of `base`, with `value(v)` for each chosen value `v`; the texts
// it wrote, by value number.
struct ToolRun {
  std::string file;
  // Indexed by value number over all values, integers included, so the entry of a value that was
  // not chosen stays empty.
  std::vector<std::string> written = std::vector<std::string>(params::value_total);
};

template <class Value>
ToolRun tool_run(Tool tool, const ParameterSet& base, const ChosenParameters& chosen, Value value) {
  // The spaces come in the same order in which filled visits them, so its index k leads to the
  // value that belongs in the space.
  const std::vector<TemplateSpace> spaces = template_spaces(chosen);
  ToolRun run;
  run.file = testing::filled(
      pest_template(base, '~', chosen),
      [&](std::size_t k, std::size_t width) {
        const double x = value(spaces[k].value);
        std::string text = tool == Tool::pestpp ? testing::pestpp_number(x, width).value_or("")
                                                : testing::pyemu_number(x, width);
        // The text is kept as well as written, so that the check can work out from the very same
        // digits what the model would read.
        run.written[params::value_number(spaces[k].value)] = text;
        return text;
      },
      tool == Tool::pestpp);
  return run;
}

// Reads `run`, leniently and strictly: every value given reads as the model
// reads the text written, and as the same single for PEST++ when `exact`
// holds it; every other value is that of `base`; and the values rewrite.
void expect_read_as_the_model_reads(const TempDir& dir, Tool tool, const ToolRun& run,
                                    const ParameterSet& base, const ChosenParameters& chosen,
                                    const ParameterSet* exact) {
  // This call writes the run to ryn.in. The strict reading below opens the same file, so it has to
  // come before write_file replaces it at the end.
  const Read r = read_text(dir, run.file);
  ASSERT_EQ(r.outcome.status, 0) << r.outcome.message << "\n"
                                 << r.outcome.detail << "\n"
                                 << run.file;
  // The model command reads it strictly, to the same values.
  ParameterSet strict;
  const Outcome o = read_file(dir / "ryn.in", strict, ReadOptions{.strict = true});
  ASSERT_EQ(o.status, 0) << o.message << "\n" << o.detail;
  // Comparing the two JSON texts covers all the values in one step.
  EXPECT_EQ(parameters_json("", strict), parameters_json("", r.set));
  for (const ValueRef v : params::values) {
    SCOPED_TRACE(std::string(params::calibration_name(v).view()));
    const std::string& text = run.written[params::value_number(v)];
    if (!chosen.has(v)) {
      // Both the integer and the real part are compared, so the test need not ask which kind the
      // value is.
      EXPECT_EQ(params::output_value(r.set, v).integer, params::output_value(base, v).integer);
      EXPECT_EQ(bits(params::output_value(r.set, v).real),
                bits(params::output_value(base, v).real));
      continue;
    }
    // The expected single comes from the text the tool wrote and not from the number it was given,
    // because the tool may have rounded that number to fit the space.
    EXPECT_EQ(bits(params::real_value(r.set, v)), bits(testing::model_reads(text))) << text;
    // pyemu is left out: in a narrow space it writes 7 significant digits, and a single can need 9
    // to come back exactly.
    if (tool == Tool::pestpp && exact != nullptr) {
      EXPECT_EQ(bits(params::real_value(r.set, v)), bits(params::real_value(*exact, v))) << text;
    }
  }
  const Outcome w = write_file(dir / "ryn.in", r.set);
  EXPECT_EQ(w.status, 0) << w.message << "\n" << w.detail;
}

TEST(pest_template, pestpp_and_pyemu_numbers_read_as_the_model_reads_them) {
  RandomSets random(2019);
  TempDir dir;
  for (int round = 0; round < 1000; ++round) {
    SCOPED_TRACE(round);
    // The values that are not chosen reach the file as literals, rounded to their fields. The base
    // is rounded the same way first, or the comparison of those values bit for bit would fail.
    const ParameterSet base = as_canonical(dir, random.fitting());
    // The trial is not rounded to the fields, so the tools write digits that the canonical file
    // could not show.
    const ParameterSet trial = random.fitting();
    const ChosenParameters chosen =
        round % 4 == 0 ? ChosenParameters::every_real() : random_choice(random);
    for (const Tool tool : {Tool::pestpp, Tool::pyemu}) {
      SCOPED_TRACE(tool_name(tool));
      const ToolRun run = tool_run(
          tool, base, chosen, [&](ValueRef v) { return double{params::real_value(trial, v)}; });
      expect_read_as_the_model_reads(dir, tool, run, base, chosen, &trial);
    }
  }
}

// The most a value can be and still fit, from `from` (which fits) on, in
// the direction of `to`, found on the bits of the singles between them.
float last_fitting(const ParameterSet& set, ValueRef v, float from, float to) {
  // For singles of one sign the bits, taken as an integer, grow with the magnitude, so the search
  // can halve the distance between them. It needs `from` and `to` of the same sign with `to`
  // further from zero, and a single point beyond which nothing fits.
  if (fits(set, v, to)) return to;
  std::uint32_t good = bits(from);
  std::uint32_t bad = bits(to);
  // Throughout, `good` fits and `bad` does not. From 4 and 8, with 6 the last that fits, the loop
  // tries 6 and then 7 and stops with the neighbours 6 and 7. The largest range, from 0 up, takes
  // about 31 rounds.
  while (bad - good > 1) {
    const std::uint32_t mid = good + (bad - good) / 2;
    (fits(set, v, std::bit_cast<float>(mid)) ? good : bad) = mid;
  }
  return std::bit_cast<float>(good);
}

TEST(pest_template, the_edge_values_of_every_field_read_as_the_model_reads_them) {
  TempDir dir;
  const ParameterSet example = example_set();
  const float largest = std::numeric_limits<float>::max();
  // Each edge: the value it gives each real, or nothing where it has none.
  struct Edge {
    std::string name;
    // Looked up by value number, so it must hold one entry per value, in the order of
    // params::values.
    std::vector<std::optional<double>> value;
  };
  std::vector<Edge> edges;
  Edge top{"largest that fits", {}};
  Edge bottom{"most negative that fits", {}};
  for (const ValueRef v : params::values) {
    // An integer gets an entry without a number; skipping it would shift the entries of all values
    // after it.
    if (v.is_integer()) {
      top.value.emplace_back();
      bottom.value.emplace_back();
      continue;
    }
    // The search starts at zero, which has to fit the field.
    top.value.emplace_back(last_fitting(example, v, 0.0F, largest));
    // Where -1 does not fit (the second value of an E10.3 pair, which a
    // sign would run into the first), no negative value does.
    if (fits(example, v, -1.0F))
      bottom.value.emplace_back(last_fitting(example, v, -1.0F, -largest));
    else
      bottom.value.emplace_back();
  }
  edges.push_back(top);
  edges.push_back(bottom);
  // 1e-40 lies below the smallest normal single, about 1.2e-38, so it is held with reduced
  // precision. The multiples of pi added next have digits that never end, so the tools must round
  // them to any width.
  std::vector<double> fixed = {1e-30, -1e-30, 1e-40};
  for (int k = -6; k <= 6; ++k) fixed.push_back(std::numbers::pi * std::pow(10.0, k));
  for (const double x : fixed)
    edges.push_back(
        {std::to_string(x), std::vector<std::optional<double>>(params::value_total, x)});
  const ChosenParameters all = ChosenParameters::every_real();
  for (const Edge& e : edges) {
    for (const Tool tool : {Tool::pestpp, Tool::pyemu}) {
      SCOPED_TRACE(e.name + " " + tool_name(tool));
      // A value that fits its field as the model reads it, or the example's.
      ParameterSet exact = example;
      const auto value = [&](ValueRef v) {
        const std::optional<double> x = e.value[params::value_number(v)];
        const double example_value = params::real_value(example, v);
        if (!x) return example_value;
        // The number is tried at 16 columns, the narrowest a space can be, where rounding is
        // strongest. An edge value can be rounded up past what its field holds, so the fit is
        // judged on the number as the model reads it from the text.
        const std::string text =
            tool == Tool::pestpp ? *testing::pestpp_number(*x, 16) : testing::pyemu_number(*x, 16);
        if (!fits(example, v, testing::model_reads(text))) return example_value;
        // Records the value as given, not as rounded: for PEST++ the file must bring back this
        // very single.
        params::real_value(exact, v) = static_cast<float>(*x);
        return *x;
      };
      const ToolRun run = tool_run(tool, example, all, value);
      expect_read_as_the_model_reads(dir, tool, run, example, all, &exact);
    }
  }
}

// --- The delimiter ------------------------------------------------------------

TEST(pest_template, delimiters_that_cannot_mark_a_space_are_refused) {
  const ParameterSet example = example_set();
  ParameterSet with_exponent = example;
  // The plus sign of this exponent is in the records only while the value is a literal. When it is
  // chosen, a space takes its place and "+" becomes usable.
  with_exponent.depit_threshold_slope = 250.0F;  // E10.3 shows 0.250E+03
  // Everything except the threshold area stays a literal under this choice, so its template shows
  // the points and exponents of the other values.
  ChosenParameters not_depit;
  ASSERT_EQ(not_depit.add_list("thresh_area"), "");
  struct Case {
    const char* name;
    std::string delimiter;
    const ParameterSet* set;
    ChosenParameters chosen;
    DelimiterProblem problem;
    std::string message;
  };
  const ChosenParameters all = ChosenParameters::every_real();
  const std::vector<Case> cases = {
      {"tilde", "~", &example, all, DelimiterProblem::none, ""},
      {"at", "@", &example, all, DelimiterProblem::none, ""},
      {"plus_where_no_value_shows_it", "+", &example, all, DelimiterProblem::none, ""},
      {"plus_in_a_space", "+", &with_exponent, all, DelimiterProblem::none, ""},
      {"plus_in_an_exponent_kept", "+", &with_exponent, not_depit, DelimiterProblem::in_records,
       "the template delimiter \"+\" appears in the parameter records"},
      {"equals", "=", &example, all, DelimiterProblem::in_records,
       "the template delimiter \"=\" appears in the parameter records"},
      {"hyphen", "-", &example, all, DelimiterProblem::in_records,
       "the template delimiter \"-\" appears in the parameter records"},
      {"point_of_a_value_kept", ".", &example, not_depit, DelimiterProblem::in_records,
       "the template delimiter \".\" appears in the parameter records"},
      {"underscore", "_", &example, all, DelimiterProblem::in_names,
       "the template delimiter \"_\" appears in the calibration names (t_start)"},
      {"letter", "x", &example, all, DelimiterProblem::letter_or_digit,
       "the template delimiter \"x\" is a letter or a digit"},
      {"digit", "7", &example, all, DelimiterProblem::letter_or_digit,
       "the template delimiter \"7\" is a letter or a digit"},
      {"blank", " ", &example, all, DelimiterProblem::not_printable,
       "the template delimiter \" \" is not a printable ASCII character"},
      {"tab", "\t", &example, all, DelimiterProblem::not_printable,
       "the template delimiter \"\\u0009\" is not a printable ASCII character"},
      {"beyond_ascii", "\xC3", &example, all, DelimiterProblem::not_printable,
       "the template delimiter \"\xC3\" is not a printable ASCII character"},
      {"empty", "", &example, all, DelimiterProblem::not_one_character,
       "the template delimiter \"\" is not one character"},
      {"two", "~~", &example, all, DelimiterProblem::not_one_character,
       "the template delimiter \"~~\" is not one character"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const DelimiterCheck check = check_delimiter(c.delimiter, *c.set, c.chosen);
    EXPECT_EQ(check.problem, c.problem);
    EXPECT_EQ(check.message, c.message);
  }
}

TEST(pest_template, another_delimiter_marks_the_same_spaces) {
  const ParameterSet set = example_set();
  // A plain replacement is enough because the delimiter occurs nowhere in the template except as a
  // mark, the one in the first line included.
  std::string with_tilde = pest_template(set, '~');
  std::replace(with_tilde.begin(), with_tilde.end(), '~', '@');
  EXPECT_EQ(pest_template(set, '@'), with_tilde);
}

// --- The parameters chosen --------------------------------------------------

TEST(chosen_parameters, names_of_every_form_and_what_is_refused) {
  struct Case {
    const char* list;
    std::vector<const char*> chosen;  // calibration names, in value order
    std::string problem;
  };
  // The result follows the order of the values, not of the list, and a value named twice counts
  // once. A list is taken whole or not at all: "thresh_area,ncols" fails on its second name and
  // leaves the first unchosen too.
  const std::vector<Case> cases = {
      {"thresh_area", {"thresh_area"}, ""},
      {"KSAT_LO, threshold_area", {"thresh_area", "ksat_lo"}, ""},
      {"saturated_conductivity_range", {"ksat_lo", "ksat_hi"}, ""},
      {"saturated_conductivity_range[2]", {"ksat_hi"}, ""},
      {"hydraulic_geometry[2]", {"hg2_1", "hg2_2", "hg2_3", "hg2_4"}, ""},
      {"hydraulic_geometry[6][4],hg6_4", {"hg6_4"}, ""},
      {"treshold_area",
       {},
       "unknown parameter \"treshold_area\": name a value by its calibration name (thresh_area, "
       "ksat_lo, hg2_3) or by its JSON name (threshold_area, saturated_conductivity_range[1], "
       "hydraulic_geometry[2])"},
      {"hydraulic_geometry[7]", {}, "unknown parameter \"hydraulic_geometry[7]\": name a value"},
      {"thresh_area,ncols",
       {},
       "\"ncols\" is an integer (dem_size_x): calibration tools write every parameter as a real"},
      {"dem_size_x", {}, "\"dem_size_x\" is an integer (dem_size_x)"},
      {"dx,,dy", {}, "an empty name in \"dx,,dy\""},
      {"", {}, "an empty name in \"\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.list);
    ChosenParameters chosen;
    const std::string problem = chosen.add_list(c.list);
    if (c.problem.empty()) {
      EXPECT_EQ(problem, "");
    } else {
      // The expected text is the start of the message, so a case can leave out the long
      // explanation at its end.
      EXPECT_TRUE(problem.starts_with(c.problem)) << problem;
    }
    std::vector<std::string> names;
    for (const ValueRef v : params::values)
      if (chosen.has(v)) names.emplace_back(params::calibration_name(v).view());
    EXPECT_EQ(names, std::vector<std::string>(c.chosen.begin(), c.chosen.end()));
  }
  EXPECT_EQ(ChosenParameters::every_real().count(), 71U);
}

// --- The parameter value file ---------------------------------------------

TEST(pest_parameter_values, the_template_parameters_in_its_order_at_the_precision_that_reads_back) {
  RandomSets random(509);
  for (int round = 0; round < 200; ++round) {
    SCOPED_TRACE(round);
    // These sets need not fit their fields and can hold NaN or infinity: the value file is written
    // at full precision and not in the columns of a record.
    ParameterSet set = round == 0 ? example_set() : random.any_bits();
    const ChosenParameters chosen =
        round % 2 == 0 ? ChosenParameters::every_real() : random_choice(random);
    const std::string text = pest_parameter_values(set, chosen);
    // The template serves here for the names of its spaces and their order, which the value file
    // must follow.
    const std::vector<FoundSpace> spaces = testing::find_spaces(pest_template(set, '~', chosen));
    const std::vector<std::string> lines = testing::template_lines(text);
    ASSERT_EQ(lines.size(), 1 + spaces.size());
    ASSERT_TRUE(text.ends_with("\n"));
    EXPECT_EQ(lines[0], "single point");
    for (std::size_t n = 0; n < spaces.size(); ++n) {
      const std::string& line = lines[n + 1];
      SCOPED_TRACE(line);
      const std::size_t blank = line.find(' ');
      ASSERT_NE(blank, std::string::npos);
      EXPECT_EQ(line.substr(0, blank), spaces[n].name);
      ASSERT_TRUE(line.ends_with(" 1.0 0.0"));
      // The 8 is the length of " 1.0 0.0". In "dx 25.0 1.0 0.0", 15 characters with the first
      // blank at 2, the value starts at 3 and is 15 - 2 - 1 - 8 = 4 long: "25.0".
      const std::string value = line.substr(blank + 1, line.size() - blank - 1 - 8);
      const std::optional<ValueRef> v = params::find_calibration_name(spaces[n].name);
      ASSERT_TRUE(v);
      const float x = params::real_value(set, *v);
      // The text NaN cannot carry the bits of a particular NaN, so the comparison by bits is
      // skipped.
      if (std::isnan(x)) {
        EXPECT_EQ(value, "NaN");
        continue;
      }
      EXPECT_EQ(bits(std::strtof(value.c_str(), nullptr)), bits(x)) << value;
      // No shorter text reads back: one digit less of the mantissa does not.
      const std::string mantissa = value.substr(0, value.find('e'));
      // Collects the significant digits, without the point, the sign and the zeros at either end:
      // "0.15" gives "15" and "25.0" gives "25".
      std::string digits;
      for (const char c : mantissa)
        if (c >= '0' && c <= '9' && !(digits.empty() && c == '0')) digits += c;
      while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
      // Infinity has no digits to drop, and a single digit cannot be made shorter.
      if (std::isfinite(x) && digits.size() > 1) {
        char shorter[64];
        // The format prints one digit more than its precision, so the size less 2 gives one digit
        // fewer than the file has. For 25.0, with two digits, the precision is 0 and the text
        // "2e+01" reads as 20, not 25.
        std::snprintf(shorter, sizeof shorter, "%.*e", static_cast<int>(digits.size()) - 2,
                      static_cast<double>(x));
        EXPECT_NE(std::strtof(shorter, nullptr), x) << value;
      }
    }
  }
}

}  // namespace
}  // namespace mpar::calibration
