// PEST templates and parameter value files: the template's spaces, what a
// calibration tool makes of them, and the delimiter and value file rules.
#include "calibration/pest.hpp"

#include <algorithm>
#include <bit>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "mpar/mpar.hpp"
#include "support/random_sets.hpp"
#include "support/run_program.hpp"
#include "textio/free_form.hpp"

namespace mpar::calibration {
namespace {

using params::ParameterSet;
using testing::RandomSets;
using testing::TempDir;

ParameterSet example_set() {
  TempDir dir;
  testing::write_file(dir / "ryn.in", testing::example_file());
  ParameterSet set;
  EXPECT_EQ(read_file(dir / "ryn.in", set).status, 0);
  return set;
}

std::string canonical_of(const ParameterSet& set) {
  std::string text;
  EXPECT_EQ(canonical_text(set, text).status, 0);
  return text;
}

// The template without its first line, and that line.
struct Template {
  std::string first_line;
  std::string records;
};
Template split_template(const std::string& t) {
  const auto lf = t.find('\n');
  return {t.substr(0, lf), t.substr(lf + 1)};
}

TEST(pest_template, records_by_example) {
  const ParameterSet set = example_set();
  const Template t = split_template(pest_template(set, '~'));
  EXPECT_EQ(t.first_line, "ptf ~");
  const std::vector<std::string> records = testing::split_records(t.records);
  ASSERT_EQ(records.size(), 71U);
  EXPECT_EQ(testing::join_records(records), t.records) << "every record ends with CR LF";
  struct Case {
    int record;
    std::string text;
  };
  const std::vector<Case> cases = {
      {1, std::string(78, '-')},
      {2, "STRUCTURAL PARAMETERS"},
      {4, "Grid spacing along the x-direction = ~ dx           ~"},
      {6, "DEM rectangle size along the x-direction = ~ncols~"},
      {11, "Time interval of the simulation start = ~ t_start~"},
      {22, "Channel initiation method (A:1,ASk:2,ND:3) = ~cim~"},
      {23, "Threshold area = ~ thresh_area                      ~"},
      {34, "Saturated soil water conductivity range = ~ ksat_lo      ~ ~ksat_hi~"},
      {30, "Residual soil water content range = ~ thr_lo         ~ ~ thr_hi~"},
      {59, "Hydraulic geometry parameters = ~ hg2_1              ~ ~hg2_2~ ~hg2_3~ ~hg2_4~"},
      {71, "Initial surface discharge at the outlet = ~ q0_sub  ~"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.record);
    EXPECT_EQ(records[static_cast<std::size_t>(c.record - 1)], c.text);
  }
}

// A space as found in a template record: from a delimiter to the next.
struct FoundSpace {
  int record;
  std::size_t first;
  std::size_t width;
  std::string name;  // blanks around it dropped
};

std::vector<FoundSpace> spaces_in(const std::string& records, char delimiter) {
  std::vector<FoundSpace> found;
  const std::vector<std::string> lines = testing::split_records(records);
  for (std::size_t r = 0; r < lines.size(); ++r) {
    const std::string& line = lines[r];
    for (std::size_t at = line.find(delimiter); at != std::string::npos;) {
      const std::size_t end = line.find(delimiter, at + 1);
      if (end == std::string::npos) {
        ADD_FAILURE() << "record " << r + 1 << ": a delimiter without its partner";
        break;
      }
      std::string name = line.substr(at + 1, end - at - 1);
      name.erase(0, name.find_first_not_of(' '));
      name.erase(name.find_last_not_of(' ') + 1);
      found.push_back({static_cast<int>(r + 1), at, end - at + 1, name});
      at = line.find(delimiter, end + 1);
    }
  }
  return found;
}

// The room of value `index` of `record`: the first takes the blanks in
// front of its field back to the column after "= "; a later one begins one
// column into its field; each ends where its field ends.
std::pair<std::size_t, std::size_t> room(const params::LayoutRecord& record, int index) {
  const params::ValueColumns c = params::value_columns(record, index);
  const std::size_t label_end = record.text.find("= ") + 2;
  const std::size_t first = index == 0 ? label_end : c.first + 1;
  return {first, c.first + c.width - first};
}

// Puts `text` into every space of `records`, each right-justified in its
// whole space, from `fill(space number, width)`.
template <class Fill>
std::string filled(std::string records, const std::vector<FoundSpace>& spaces, Fill fill) {
  std::vector<std::string> lines = testing::split_records(records);
  for (std::size_t k = 0; k < spaces.size(); ++k) {
    const FoundSpace& s = spaces[k];
    const std::string text = fill(k, s.width);
    EXPECT_LE(text.size(), s.width);
    lines[static_cast<std::size_t>(s.record - 1)].replace(
        s.first, s.width, std::string(s.width - std::min(s.width, text.size()), ' ') + text);
  }
  return testing::join_records(lines);
}

TEST(pest_template, one_space_per_value_each_its_room_and_the_canonical_text_around_them) {
  RandomSets random(19);
  for (int round = 0; round < 1000; ++round) {
    SCOPED_TRACE(round);
    const ParameterSet set = round == 0 ? example_set() : random.fitting();
    const std::string canonical = canonical_of(set);
    const Template t = split_template(pest_template(set, '~'));
    const std::vector<FoundSpace> spaces = spaces_in(t.records, '~');
    ASSERT_EQ(spaces.size(), params::value_total);
    std::set<std::string> names;
    std::size_t k = 0;
    for (const params::LayoutRecord& r : params::layout) {
      for (int i = 0; i < static_cast<int>(r.field.value_count()); ++i, ++k) {
        const FoundSpace& s = spaces[k];
        ASSERT_EQ(s.record, r.number) << s.name;
        EXPECT_EQ(std::make_pair(s.first, s.width), room(r, i)) << s.name;
        EXPECT_EQ(s.name, params::calibration_name(params::record_value(r, i)).view());
        std::string lower = s.name;
        for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        EXPECT_TRUE(names.insert(lower).second) << s.name << " twice";
        EXPECT_LE(s.name.size(), 12U);
      }
    }
    // The current values put back give the canonical file.
    const std::vector<std::string> lines = testing::split_records(canonical);
    EXPECT_EQ(filled(t.records, spaces,
                     [&](std::size_t n, std::size_t) {
                       const FoundSpace& s = spaces[n];
                       return lines[static_cast<std::size_t>(s.record - 1)].substr(s.first,
                                                                                   s.width);
                     }),
              canonical);
  }
}

// --- What a calibration tool writes into the spaces -----------------------

// How PEST and PEST++ write a number: as many significant digits as fit the
// space (at most 13 characters in single precision, 23 in double), in fixed
// or exponent form, whichever shows more; right-justified.
struct PestStyle {
  const char* name;
  std::size_t longest;
  char exponent_letter;
  bool exponent_only;  // the fixed form is never chosen
  bool fixed_first;    // the fixed form whenever it fits (no exponent forced)
};

constexpr PestStyle pest_styles[] = {
    {"single", 13, 'e', false, false},
    {"double", 23, 'd', false, false},
    {"single_exponent", 13, 'E', true, false},
    {"double_fixed", 23, 'e', false, true},
};

// The digits of `text` from its first nonzero one (all of them for zero).
int significant_digits(const std::string& text) {
  const std::string mantissa = text.substr(0, text.find_first_of("eEdD"));
  const auto first = mantissa.find_first_of("123456789");
  const std::string_view from = first == std::string::npos
                                    ? std::string_view(mantissa)
                                    : std::string_view(mantissa).substr(first);
  return static_cast<int>(
      std::count_if(from.begin(), from.end(), [](char c) { return c >= '0' && c <= '9'; }));
}

std::string printed(const char* format, int precision, double x) {
  char text[128];
  std::snprintf(text, sizeof text, format, precision, x);
  return text;
}

std::string pest_number(double x, std::size_t width, const PestStyle& style) {
  struct Candidate {
    std::string text;
    int digits;
    bool fixed;
  };
  std::vector<Candidate> fitting;
  const auto consider = [&](const std::string& text, bool fixed) {
    // A fixed text of a nonzero value that shows no nonzero digit shows nothing.
    if (text.size() > std::min(width, style.longest)) return;
    if (fixed && x != 0 && text.find_first_of("123456789") == std::string::npos) return;
    fitting.push_back({text, significant_digits(text), fixed});
  };
  if (!style.exponent_only) {
    for (int d = 0; d < 40; ++d) consider(printed("%.*f", d, x) + (d == 0 ? "." : ""), true);
  }
  for (int p = 1; p < 20; ++p) {
    std::string t = printed("%.*e", p - 1, x);
    const std::size_t e = t.find('e');
    t[e] = style.exponent_letter;
    consider(t, false);
    // The same without the exponent's "+" and leading zeros: 1.5e5, 1.5e-5.
    const std::string sign = t[e + 1] == '-' ? "-" : "";
    std::string power = t.substr(e + 2);
    power.erase(0, std::min(power.find_first_not_of('0'), power.size() - 1));
    consider(t.substr(0, e + 1) + sign + power, false);
  }
  const bool any_fixed =
      std::any_of(fitting.begin(), fitting.end(), [](auto& c) { return c.fixed; });
  const Candidate* best = nullptr;
  for (const Candidate& c : fitting) {
    if (style.fixed_first && any_fixed && !c.fixed) continue;
    if (best == nullptr || c.digits > best->digits) best = &c;
  }
  EXPECT_NE(best, nullptr) << x << " fits no space of " << width;
  return best == nullptr ? std::string() : best->text;
}

std::string pest_integer(std::int32_t n) {
  return std::to_string(n);
}

TEST(pest_template, a_tools_numbers_in_every_space_read_as_written_and_rewrite_canonically) {
  RandomSets random(2019);
  TempDir dir;
  const std::filesystem::path file = dir / "ryn.in";
  for (int round = 0; round < 1000; ++round) {
    const PestStyle& style = pest_styles[round % std::size(pest_styles)];
    SCOPED_TRACE(std::to_string(round) + " " + style.name);
    const ParameterSet set = random.fitting();
    const Template t = split_template(pest_template(set, '~'));
    const std::vector<FoundSpace> spaces = spaces_in(t.records, '~');
    ASSERT_EQ(spaces.size(), params::value_total);
    std::vector<std::string> written(spaces.size());
    testing::write_file(file, filled(t.records, spaces, [&](std::size_t k, std::size_t width) {
                          const params::ValueRef v = template_spaces[k].value;
                          written[k] = v.is_integer()
                                           ? pest_integer(params::integer_value(set, v))
                                           : pest_number(params::real_value(set, v), width, style);
                          return written[k];
                        }));
    ParameterSet read;
    const Outcome o = read_file(file, read);
    ASSERT_EQ(o.status, 0) << o.message << "\n" << o.detail << "\n" << testing::read_file(file);
    for (std::size_t k = 0; k < spaces.size(); ++k) {
      const params::ValueRef v = template_spaces[k].value;
      if (v.is_integer()) {
        std::int32_t want = 0;
        ASSERT_EQ(textio::convert_integer_field(written[k], want), textio::Status::ok);
        EXPECT_EQ(params::integer_value(read, v), want) << written[k];
      } else {
        float want = 0;
        ASSERT_EQ(textio::convert_real_field(written[k], want), textio::Status::ok);
        EXPECT_EQ(std::bit_cast<std::uint32_t>(params::real_value(read, v)),
                  std::bit_cast<std::uint32_t>(want))
            << spaces[k].name << " " << written[k];
      }
    }
    const Outcome w = write_file(file, read);
    ASSERT_EQ(w.status, 0) << w.message << "\n" << w.detail;
    EXPECT_EQ(testing::read_file(file), canonical_of(read));
  }
}

TEST(pest_template, the_writing_model_shows_as_many_digits_as_fit) {
  struct Case {
    double x;
    std::size_t width;
    std::size_t style;
    const char* text;
  };
  const std::vector<Case> cases = {
      {0.3, 7, 0, "0.30000"},
      {1234.5678, 9, 0, "1234.5678"},
      {-1.5e-7, 9, 0, "-1.500e-7"},
      {2.5e20, 9, 0, "2.5000e20"},
      {1.0 / 3, 23, 1, "0.333333333333333314830"},
      {1.0 / 3, 9, 2, "3.3333E-1"},
      {50000, 36, 0, "50000.0000000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(pest_number(c.x, c.width, pest_styles[c.style]), c.text);
  }
}

// --- The delimiter ------------------------------------------------------------

TEST(pest_template, delimiters_that_cannot_mark_a_space_are_refused) {
  const ParameterSet example = example_set();
  ParameterSet with_exponent = example;
  with_exponent.depit_threshold_slope = 250.0F;  // E10.3 shows 0.250E+03
  struct Case {
    const char* name;
    std::string delimiter;
    const ParameterSet* set;
    DelimiterProblem problem;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"tilde", "~", &example, DelimiterProblem::none, ""},
      {"at", "@", &example, DelimiterProblem::none, ""},
      {"plus_where_no_value_shows_it", "+", &example, DelimiterProblem::none, ""},
      {"plus_in_an_exponent", "+", &with_exponent, DelimiterProblem::in_records,
       "the template delimiter \"+\" appears in the parameter records"},
      {"equals", "=", &example, DelimiterProblem::in_records,
       "the template delimiter \"=\" appears in the parameter records"},
      {"hyphen", "-", &example, DelimiterProblem::in_records,
       "the template delimiter \"-\" appears in the parameter records"},
      {"point", ".", &example, DelimiterProblem::in_records,
       "the template delimiter \".\" appears in the parameter records"},
      {"letter", "x", &example, DelimiterProblem::letter_or_digit,
       "the template delimiter \"x\" is a letter or a digit"},
      {"digit", "7", &example, DelimiterProblem::letter_or_digit,
       "the template delimiter \"7\" is a letter or a digit"},
      {"blank", " ", &example, DelimiterProblem::not_printable,
       "the template delimiter \" \" is not a printable ASCII character"},
      {"tab", "\t", &example, DelimiterProblem::not_printable,
       "the template delimiter \"\\u0009\" is not a printable ASCII character"},
      {"beyond_ascii", "\xC3", &example, DelimiterProblem::not_printable,
       "the template delimiter \"\xC3\" is not a printable ASCII character"},
      {"empty", "", &example, DelimiterProblem::not_one_character,
       "the template delimiter \"\" is not one character"},
      {"two", "~~", &example, DelimiterProblem::not_one_character,
       "the template delimiter \"~~\" is not one character"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const DelimiterCheck check = check_delimiter(c.delimiter, *c.set);
    EXPECT_EQ(check.problem, c.problem);
    EXPECT_EQ(check.message, c.message);
  }
}

TEST(pest_template, another_delimiter_marks_the_same_spaces) {
  const ParameterSet set = example_set();
  std::string with_tilde = pest_template(set, '~');
  std::replace(with_tilde.begin(), with_tilde.end(), '~', '@');
  EXPECT_EQ(pest_template(set, '@'), with_tilde);
}

// --- The parameter value file ---------------------------------------------

TEST(pest_parameter_values, every_value_by_name_at_the_precision_that_reads_back) {
  RandomSets random(509);
  for (int round = 0; round < 200; ++round) {
    SCOPED_TRACE(round);
    ParameterSet set = round == 0 ? example_set() : random.any_bits();
    for (const params::ValueRef v : params::values)
      if (!v.is_integer() && !std::isfinite(params::real_value(set, v)))
        params::real_value(set, v) = 1.0F;
    const std::string text = pest_parameter_values(set);
    ASSERT_TRUE(text.starts_with("single point\n"));
    ASSERT_TRUE(text.ends_with("\n"));
    std::vector<std::string> lines;
    for (std::size_t at = 13; at < text.size();) {
      const std::size_t lf = text.find('\n', at);
      lines.push_back(text.substr(at, lf - at));
      at = lf + 1;
    }
    ASSERT_EQ(lines.size(), params::value_total);
    for (std::size_t n = 0; n < lines.size(); ++n) {
      const params::ValueRef v = params::values[n];
      char name[32];
      char value[64];
      char rest[32];
      ASSERT_EQ(std::sscanf(lines[n].c_str(), "%31s %63s %31[^\n]", name, value, rest), 3)
          << lines[n];
      EXPECT_EQ(std::string(name), params::calibration_name(v).view());
      EXPECT_EQ(std::string(rest), "1.0 0.0");
      if (v.is_integer()) {
        EXPECT_EQ(std::string(value), std::to_string(params::integer_value(set, v)));
        continue;
      }
      const float x = params::real_value(set, v);
      EXPECT_EQ(std::bit_cast<std::uint32_t>(std::strtof(value, nullptr)),
                std::bit_cast<std::uint32_t>(x))
          << value;
      // No shorter text reads back.
      std::string mantissa = std::string(value).substr(0, std::string(value).find('e'));
      mantissa.erase(mantissa.find_last_not_of("0.") + 1);
      const int digits = significant_digits(mantissa);
      if (digits > 1) {
        EXPECT_NE(std::strtof(printed("%.*e", digits - 2, x).c_str(), nullptr), x) << value;
      }
    }
  }
}

}  // namespace
}  // namespace mpar::calibration
