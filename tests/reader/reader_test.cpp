// The reader as a library: what it stores, and where it says it stopped.
#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "reader/labels.hpp"
#include "reader/reader.hpp"
#include "support/random_sets.hpp"
#include "support/run_program.hpp"
#include "support/text_reading.hpp"
#include "textio/single.hpp"
#include "writer/writer.hpp"

namespace mpar::reader {
namespace {

using testing::next_value_text;
using testing::TempDir;
using textio::Status;

struct ReadOutcome {
  std::optional<ReadFailure> failure;
  params::ParameterSet set;
};

ReadOutcome read_bytes(const std::string& bytes) {
  TempDir dir;
  testing::write_file(dir / "ryn.in", bytes);
  textio::TextFile file;
  EXPECT_FALSE(textio::open_text_file(file, parameter_file_unit, (dir / "ryn.in").string(),
                                      textio::Access::read_only));
  ReadOutcome o;
  o.failure = read_parameters(file, o.set);
  EXPECT_FALSE(textio::close_text_file(file));
  return o;
}

TEST(reader, example_file_fills_every_kind_of_field) {
  const ReadOutcome o = read_bytes(testing::example_file());
  ASSERT_FALSE(o.failure.has_value());
  EXPECT_EQ(o.set.grid_spacing_x, 25.0F);
  EXPECT_EQ(o.set.dem_size_y, 320);
  EXPECT_EQ(o.set.catchment_cell_count, 52340);
  EXPECT_EQ(o.set.divergence_threshold, -0.05F);
  EXPECT_EQ(o.set.saturated_conductivity_range[1], 5.0e-5F);
  EXPECT_EQ(o.set.hydraulic_geometry[5][3], 0.15F);
  // Records 65 and 71 share a label; only their place tells them apart.
  EXPECT_EQ(o.set.channel_initial_discharge, 0.25F);
  EXPECT_EQ(o.set.subsurface_initial_discharge, 0.05F);
}

TEST(reader, failure_says_where_it_stopped) {
  const auto records = testing::split_records(testing::example_file());
  auto first = [&](std::size_t n) {
    std::string s;
    for (std::size_t i = 0; i < n; ++i) s += records[i] + "\r\n";
    return s;
  };
  struct Case {
    const char* name;
    std::string bytes;
    InputStep step;
    int step_number;
    std::int64_t file_record;
    int layout_record;
    Status status;
  };
  const Case cases[] = {
      {"empty_file", "", InputStep::header_record, 1, 1, 1, Status::end_of_file},
      {"ends_inside_a_header", first(16), InputStep::header_record, 3 + 2 * 11 + 3, 17, 17,
       Status::end_of_file},
      {"ends_before_a_value_record", first(3), InputStep::value_record, 4, 4, 4,
       Status::end_of_file},
      {"bad_integer", first(5) + "n = 4.5\r\n", InputStep::values, 3 + 3 * 2, 6, 6,
       Status::invalid_character},
      {"too_few_values", first(29) + "r = 0.05\r\n", InputStep::values, 0, 30, 30,
       Status::end_of_file},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ReadOutcome o = read_bytes(c.bytes);
    ASSERT_TRUE(o.failure.has_value());
    EXPECT_EQ(o.failure->step, c.step);
    if (c.step_number != 0) {
      EXPECT_EQ(o.failure->step_number, c.step_number);
    }
    EXPECT_EQ(o.failure->file_record, c.file_record);
    EXPECT_EQ(o.failure->layout_record, c.layout_record);
    EXPECT_EQ(o.failure->status, c.status);
  }
}

TEST(reader, next_value_text_leaves_the_text_after_the_first_equals_sign) {
  TempDir dir;
  testing::write_file(dir / "f",
                      "no value here\r\na = b = 1\r\n" + std::string(511, 'x') + "=\r\nend\r\n");
  textio::TextFile file;
  EXPECT_FALSE(textio::open_text_file(file, 12, (dir / "f").string(), textio::Access::read_only));
  std::array<char, line_length> buffer;
  std::int64_t records = 0;
  ASSERT_EQ(next_value_text(file, buffer, &records), Status::ok);
  EXPECT_EQ(records, 2);
  EXPECT_EQ(std::string(buffer.data(), 9), " b = 1   ");
  EXPECT_EQ(std::string(buffer.data(), buffer.size()).find_first_not_of(' ', 6), std::string::npos);
  // "=" in the last column: the value text is all blanks.
  ASSERT_EQ(next_value_text(file, buffer, &records), Status::ok);
  EXPECT_EQ(std::string(buffer.data(), buffer.size()), std::string(line_length, ' '));
  EXPECT_EQ(next_value_text(file, buffer, &records), Status::end_of_file);
  EXPECT_FALSE(textio::close_text_file(file));
}

// The value search record by record, without skipping whole blocks: what
// the reader must see whatever the commentary looks like.
Status next_value_text_one_by_one(textio::TextFile& file, std::span<char> buffer,
                                  std::int64_t& records) {
  for (;;) {
    if (const Status s = textio::read_record(file, buffer); s != Status::ok) return s;
    ++records;
    const auto* eq = static_cast<const char*>(std::memchr(buffer.data(), '=', buffer.size()));
    if (eq == nullptr) continue;
    std::string rest(eq + 1, static_cast<std::size_t>(buffer.data() + buffer.size() - (eq + 1)));
    rest.resize(buffer.size(), ' ');
    std::copy(rest.begin(), rest.end(), buffer.begin());
    return Status::ok;
  }
}

// Commentary of every shape: short and empty lines, lines of about 512
// characters with "=" around column 512, "=" after a lone CR, lines far
// longer than a block, and files that end without a line end.
std::string random_commentary(std::mt19937& random) {
  std::string text;
  auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
  while (text.size() < 400000) {
    const int shape = pick(20);
    std::size_t length = shape < 12 ? pick(80) : shape < 17 ? 505 + pick(14) : 60000 + pick(80000);
    std::string line(length, 'c');
    for (char& ch : line) ch = " \tab"[pick(4)];
    if (pick(3) == 0 && length > 0)
      line[static_cast<std::size_t>(pick(static_cast<int>(length)))] = '=';
    if (pick(10) == 0 && length > 0)
      line[static_cast<std::size_t>(pick(static_cast<int>(length)))] = '\r';
    text += line;
    text += pick(4) == 0 ? "\r\n" : "\n";
  }
  if (pick(2) == 0) text += "last = line without a line end";
  return text;
}

TEST(reader, skipping_commentary_sees_what_reading_every_record_sees) {
  std::mt19937 random(4242);
  for (int round = 0; round < 12; ++round) {
    SCOPED_TRACE(round);
    TempDir dir;
    testing::write_file(dir / "f", random_commentary(random));
    textio::TextFile fast;
    textio::TextFile plain;
    EXPECT_FALSE(textio::open_text_file(fast, 12, (dir / "f").string(), textio::Access::read_only));
    EXPECT_FALSE(
        textio::open_text_file(plain, 13, (dir / "f").string(), textio::Access::read_only));
    std::array<char, line_length> a;
    std::array<char, line_length> b;
    std::int64_t records_fast = 0;
    std::int64_t records_plain = 0;
    for (int value = 0;; ++value) {
      const Status sa = next_value_text(fast, a, &records_fast);
      const Status sb = next_value_text_one_by_one(plain, b, records_plain);
      ASSERT_EQ(sa, sb) << "value " << value;
      ASSERT_EQ(records_fast, records_plain) << "value " << value;
      if (sa != Status::ok) break;
      ASSERT_EQ(std::string(a.data(), a.size()), std::string(b.data(), b.size()))
          << "value " << value;
    }
    EXPECT_FALSE(textio::close_text_file(fast));
    EXPECT_FALSE(textio::close_text_file(plain));
  }
}

// The rule by which a strict reading judges a label, on the line of one
// parameter: its own in any spelling a person uses, and where another's.
TEST(strict_reading, labels_are_judged_as_a_person_reads_them) {
  const auto record = [](int number) -> const params::LayoutRecord& {
    return params::layout[static_cast<std::size_t>(number - 1)];
  };
  const struct {
    const char* seen;
    int record;
    LabelVerdict verdict;
  } cases[] = {
      {"Threshold area ", 23, LabelVerdict::own},
      {"  threshold\tAREA  ", 23, LabelVerdict::own},
      {"Thr", 23, LabelVerdict::own},
      {"Threshold area (m2)", 23, LabelVerdict::own},
      {"Threshold areas", 23, LabelVerdict::unknown},
      {"", 23, LabelVerdict::own},
      {"dx", 4, LabelVerdict::unknown},
      {"Grid spacing x", 4, LabelVerdict::unknown},
      {"Grid spacing along the y-direction", 4, LabelVerdict::another},
      {"Threshold for the ASk function", 23, LabelVerdict::another},
      {"Threshold", 24, LabelVerdict::own},
      {"Time", 23, LabelVerdict::another},
      {"Tim", 23, LabelVerdict::unknown},
      {"Time interval subdivisions (SSFP)", 13, LabelVerdict::another},
      {"Time resolution [s]", 8, LabelVerdict::another},
      {"# Threshold area", 23, LabelVerdict::comment},
      {"! note", 23, LabelVerdict::comment},
      {"; note", 23, LabelVerdict::comment},
      {"// note", 23, LabelVerdict::comment},
      {"* note", 23, LabelVerdict::comment},
      {"/ note", 23, LabelVerdict::unknown},
      {"% note", 23, LabelVerdict::comment},
      {"-- note", 23, LabelVerdict::comment},
      {"- note", 23, LabelVerdict::unknown},
      {"C Threshold area", 23, LabelVerdict::comment},
      {"c\tnote", 23, LabelVerdict::comment},
      {"C", 23, LabelVerdict::unknown},
      {"Cn", 23, LabelVerdict::unknown},
      {"REM note", 23, LabelVerdict::comment},
      {"rem note", 23, LabelVerdict::comment},
      {"Remark", 23, LabelVerdict::unknown},
      // Records that share a label take each other's.
      {"Hydraulic geometry parameters", 61, LabelVerdict::own},
      {"Initial surface discharge at the outlet", 71, LabelVerdict::own},
      {"GS resistance coefficient range", 54, LabelVerdict::own},
      {"GS resistance coefficent range", 64, LabelVerdict::own},
      {"GS resistance coefficent range", 70, LabelVerdict::another},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.seen) + " for record " + std::to_string(c.record));
    EXPECT_EQ(judge_label(c.seen, record(c.record)), c.verdict);
  }
  // Every canonical line is its record's own, and another parameter's on the
  // line of every record that does not share its label: a canonical file
  // passes, and a canonical line read one parameter off is always told.
  const auto shared = [](const params::LayoutRecord& a, const params::LayoutRecord& b) {
    const bool gs = (a.number == 54 || a.number == 64) && (b.number == 54 || b.number == 64);
    return gs || params::label(a) == params::label(b);
  };
  for (const params::LayoutRecord& line : params::layout) {
    if (line.kind != params::RecordKind::parameter) continue;
    for (const params::LayoutRecord& r : params::layout) {
      if (r.kind != params::RecordKind::parameter) continue;
      SCOPED_TRACE("line " + std::to_string(line.number) + " read as " + std::to_string(r.number));
      EXPECT_EQ(judge_label(params::label(line), r),
                shared(line, r) ? LabelVerdict::own : LabelVerdict::another);
    }
  }
}

// Which parameter a line's label names, for a line that stands where no
// value is read from it: with abbreviations for the text before an "=",
// only whole labels for a line without one, and the record read last first
// among those that share a label.
TEST(strict_reading, the_parameter_a_label_names) {
  const auto record = [](int number) -> const params::LayoutRecord* {
    return &params::layout[static_cast<std::size_t>(number - 1)];
  };
  const struct {
    const char* seen;
    int near;  // 0: none
    bool abbreviated;
    int named;  // 0: none
  } cases[] = {
      {"Exponent k of the ASk function", 0, false, 26},
      {"exponent K of the ask function  2.00", 0, false, 26},
      {"Exponent", 0, true, 26},
      {"Exponent", 0, false, 0},
      {"Exp", 0, true, 0},
      {"VEGETATION PARAMETERS", 0, true, 0},
      {"Vegetation", 0, false, 0},
      {"Initial surface discharge at the outlet", 0, true, 65},
      {"Initial surface discharge at the outlet", 71, true, 71},
      {"Hydraulic geometry parameters", 60, true, 60},
      {"Threshold area", 71, true, 23},
      {"", 23, true, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.seen);
    const params::LayoutRecord* named =
        parameter_named(c.seen, c.near != 0 ? record(c.near) : nullptr, c.abbreviated);
    EXPECT_EQ(named != nullptr ? named->number : 0, c.named);
  }
  // No header of the canonical file names a parameter.
  for (const params::LayoutRecord& r : params::layout) {
    if (r.kind != params::RecordKind::parameter) {
      EXPECT_EQ(parameter_named(r.text, nullptr, true), nullptr) << r.text;
    }
  }
}

// Every text the writer writes reads strictly, to the values the lenient
// reading gives: sets that fit their fields, and sets of any bits (NaN,
// infinities, the extremes) wherever the writer takes them.
TEST(strict_reading, every_canonical_text_passes_and_reads_the_same) {
  testing::RandomSets random(18);
  std::size_t texts = 0;
  auto expect_strict_reads_as_lenient = [&](const std::string_view text) {
    params::ParameterSet lenient;
    params::ParameterSet strict;
    ASSERT_FALSE(testing::read_text(text, lenient, Strictness::lenient).has_value());
    const std::optional<ReadFailure> f = testing::read_text(text, strict, Strictness::strict);
    ASSERT_FALSE(f.has_value()) << "refused at record " << f->layout_record << ":\n" << text;
    ASSERT_EQ(std::memcmp(&strict, &lenient, sizeof strict), 0) << text;
    ++texts;
  };
  expect_strict_reads_as_lenient(testing::example_file());
  for (int i = 0; i < 10'000; ++i) {
    const writer::CanonicalText fitting = writer::canonical_text(random.fitting());
    ASSERT_EQ(fitting.refused_record, 0);
    expect_strict_reads_as_lenient(fitting.view());
    const writer::CanonicalText any = writer::canonical_text(random.any_bits());
    if (any.refused_record == 0) expect_strict_reads_as_lenient(any.view());
    if (HasFailure()) return;
  }
  EXPECT_GT(texts, 10'000U);
}

// A setting (--set) is what a person types: read as a strict reading reads
// a record's values, every value given, and nothing after them, not even
// what a file may carry as a comment («1 x», «1 /»). A real also takes the
// spellings of `mpar --json`.
TEST(setting, gives_every_value_strictly_and_nothing_after_them) {
  const params::FieldRef one = params::FieldRef::of("threshold_area");
  const params::FieldRef range = params::FieldRef::of("vegetation_height_range");
  const params::FieldRef integer = params::FieldRef::of("dem_size_x");
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::bit_cast<float>(textio::positive_nan_bits);
  const struct {
    const char* text;
    params::FieldRef ref;
    Status status;  // ok: no failure, unless `doubt` says one
    Doubt doubt;
    std::vector<float> read;  // what a setting that passes reads
  } cases[] = {
      {"60000", one, Status::ok, Doubt::none, {60000.0F}},
      {"2*0.5", range, Status::ok, Doubt::none, {0.5F, 0.5F}},
      {"0.5, 20", range, Status::ok, Doubt::none, {0.5F, 20.0F}},
      {"Infinity", one, Status::ok, Doubt::none, {inf}},
      {"-Infinity", one, Status::ok, Doubt::none, {-inf}},
      {"NaN", one, Status::ok, Doubt::none, {nan}},
      {"-inf", one, Status::ok, Doubt::none, {-inf}},
      {"Infinity,-Infinity", range, Status::ok, Doubt::none, {inf, -inf}},
      {"2*Infinity", range, Status::ok, Doubt::none, {inf, inf}},
      {"512", integer, Status::ok, Doubt::none, {}},
      // Nothing after the values.
      {"1 2", one, Status::ok, Doubt::further_value, {}},
      {"2*3", one, Status::ok, Doubt::surplus_repeat, {}},
      {"3*1", range, Status::ok, Doubt::surplus_repeat, {}},
      {"1 x", one, Status::ok, Doubt::value_too_many, {}},
      {"1 -", one, Status::ok, Doubt::value_too_many, {}},
      {"1 ,,", one, Status::ok, Doubt::value_too_many, {}},
      {"1 /", one, Status::ok, Doubt::value_too_many, {}},
      // Every value, and each with digits.
      {"", one, Status::end_of_file, Doubt::none, {}},
      {"0.5", range, Status::end_of_file, Doubt::none, {}},
      {"-", one, Status::ok, Doubt::no_digit, {}},
      {".", one, Status::ok, Doubt::no_digit, {}},
      {"E5", one, Status::ok, Doubt::no_digit, {}},
      {"+", integer, Status::ok, Doubt::no_digit, {}},
      {"2.5e", one, Status::ok, Doubt::no_exponent_digit, {}},
      {"3*", one, Status::ok, Doubt::repeat_without_value, {}},
      {",0.7", range, Status::ok, Doubt::empty_value, {}},
      {"0.5 /", range, Status::ok, Doubt::slash, {}},
      {"x", one, Status::invalid_character, Doubt::none, {}},
      {"4.5", integer, Status::invalid_character, Doubt::none, {}},
      {"Infinity", integer, Status::invalid_character, Doubt::none, {}},
      {"infinity", one, Status::invalid_character, Doubt::none, {}},
      {"Infinityx", one, Status::invalid_character, Doubt::none, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    params::ParameterSet set;
    const params::ValueSpan span = params::ValueSpan::of(c.ref);
    const std::optional<ReadFailure> f = read_setting(c.text, set, span);
    const bool fails = c.status != Status::ok || c.doubt != Doubt::none;
    ASSERT_EQ(f.has_value(), fails);
    if (fails) {
      EXPECT_EQ(f->status, c.status);
      EXPECT_EQ(f->doubt, c.doubt);
      EXPECT_EQ(f->value_text, c.text);
    }
    for (std::size_t i = 0; i < c.read.size(); ++i)
      EXPECT_EQ(std::bit_cast<std::uint32_t>(params::real_value(set, span.value(i))),
                std::bit_cast<std::uint32_t>(c.read[i]));
  }
}

}  // namespace
}  // namespace mpar::reader
