// Every value that edited output writes must read back, through free-form
// input, as a value that is written as the same text. Two kinds of field are
// known not to: a field of asterisks, and the smallest subnormal under E10.3,
// whose text «0.140E-44» lies below the range that input accepts.
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "edited_output_compare.hpp"
#include "real_sample.hpp"
#include "textio/edited_output.hpp"
#include "textio/free_form.hpp"

namespace mpar::textio {
namespace {

using testing::Form;
using testing::RealDescriptor;
// The descriptors of the parameter file.
constexpr auto real_descriptors = testing::layout_real_descriptors;
constexpr auto integer_widths = testing::layout_integer_widths;

// The field starts as '?' so that a column the editor fails to write stays visible in the text and
// spoils the comparison.
std::string edit(const RealDescriptor& d, float v) {
  std::string field(static_cast<std::size_t>(d.width), '?');
  if (d.form == Form::fixed)
    edit_fixed_field({field.data(), field.size()}, d.digits, v);
  else
    edit_exponent_field({field.data(), field.size()}, d.digits, v);
  return field;
}

std::string edit(int width, std::int32_t v) {
  std::string field(static_cast<std::size_t>(width), '?');
  edit_integer_field({field.data(), field.size()}, v);
  return field;
}

// An empty field would count as all asterisks too, since the search then finds no other character.
bool all_asterisks(std::string_view field) {
  return field.find_first_not_of('*') == std::string_view::npos;
}

// Nine significant digits tell any two singles apart, and the bits also show the sign and payload
// of a NaN.
std::string describe(float v) {
  char text[64];
  std::snprintf(text, sizeof text, "%.9g (bits %08x)", static_cast<double>(v),
                std::bit_cast<std::uint32_t>(v));
  return text;
}

// Counts what the round trip found, and says in words what went wrong.
struct Findings {
  int asterisks = 0;
  int smallest_subnormal = 0;
  int faults = 0;

  // Only the first 20 faults are printed, but the count goes on, so the closing check on `faults`
  // still sees the full number.
  void fault(const std::string& what) {
    if (++faults <= 20) ADD_FAILURE() << what;
  }
};

void round_trip_real(const RealDescriptor& d, float v, Findings& found) {
  const std::string text = edit(d, v);
  float back = 0.0F;
  const ValueTarget target[] = {ValueTarget::of(back)};
  const Status status = parse_free_values(text, target);

  if (all_asterisks(text)) {
    ++found.asterisks;
    // Which error the reader reports does not matter here; it only must not accept the field.
    if (status == Status::ok)
      found.fault(testing::name_of(d) + " of " + describe(v) + ": asterisks read back as a value");
    return;
  }
  // Recognized by its text, ten columns wide with a blank or a minus in front. The next subnormal,
  // about 2.8E-45, already shows other digits. Here the status must be exactly
  // `real_out_of_range`.
  if (d.form == Form::exponent && (text == " 0.140E-44" || text == "-0.140E-44")) {
    ++found.smallest_subnormal;
    if (status != Status::real_out_of_range)
      found.fault(testing::name_of(d) + " of " + describe(v) + ": «" + text +
                  "» was not refused as out of range");
    return;
  }
  if (status != Status::ok) {
    found.fault(testing::name_of(d) + " of " + describe(v) + ": «" + text +
                "» does not read back (status " + std::to_string(code(status)) + ")");
    return;
  }
  const std::string again = edit(d, back);
  if (again != text)
    found.fault(testing::name_of(d) + " of " + describe(v) + ": «" + text + "» reads back as " +
                describe(back) + ", written «" + again + "»");
}

TEST(edited_output_roundtrip, every_real_field_reads_back_as_the_same_text) {
  Findings found;
  for (const RealDescriptor& d : real_descriptors)
    for (float v : testing::real_sample()) round_trip_real(d, v, found);

  EXPECT_EQ(found.faults, 0);
  // The two known refusals did occur, so the sample reached them.
  EXPECT_GT(found.asterisks, 0);
  EXPECT_GT(found.smallest_subnormal, 0);
}

// An integer that fits its field loses nothing, so this test compares the value read back, not a
// second text.
TEST(edited_output_roundtrip, every_integer_field_reads_back_as_the_same_text) {
  std::vector<std::int32_t> sample;
  constexpr std::int64_t limits[] = {0,      9,       99,       999,       9999,      99999,
                                     999999, 9999999, 99999999, 999999999, 2147483647};
  // Computed in 64 bits because 2147483647 + 1 does not fit in 32. The range check drops that sum
  // but keeps its negation, -2147483648. The other limits put values on both sides of each change
  // in the number of digits.
  for (std::int64_t limit : limits)
    for (std::int64_t k = -3; k <= 3; ++k)
      for (std::int64_t v : {limit + k, -(limit + k)})
        if (v >= std::numeric_limits<std::int32_t>::min() &&
            v <= std::numeric_limits<std::int32_t>::max())
          sample.push_back(static_cast<std::int32_t>(v));
  sample.push_back(std::numeric_limits<std::int32_t>::min());
  std::mt19937 random(7);
  // A distribution built without arguments draws from 0 to 2147483647, so the negative values of
  // the sample come from the loop above and the run below.
  std::uniform_int_distribution<std::int32_t> any;
  for (int k = 0; k < 100000; ++k) sample.push_back(any(random));
  // Crosses the bounds of a four-column field: 9999 and -999 still fit, 10000 and -1000 become
  // asterisks.
  for (std::int32_t v = -20000; v <= 20000; ++v) sample.push_back(v);

  Findings found;
  for (int w : integer_widths) {
    for (std::int32_t v : sample) {
      const std::string text = edit(w, v);
      std::int32_t back = 0;
      const ValueTarget target[] = {ValueTarget::of(back)};
      const Status status = parse_free_values(text, target);
      // Captures by reference, so the message ends with what `back` holds after the parse, even
      // when the parse failed.
      auto fault = [&](const char* what) {
        char line[96];
        std::snprintf(line, sizeof line, "I%d of %d: «%s» %s %d", w, v, text.c_str(), what, back);
        found.fault(line);
      };
      if (all_asterisks(text)) {
        ++found.asterisks;
        if (status == Status::ok) fault("reads back as the value");
      } else if (status != Status::ok) {
        fault("does not read back; destination");
      } else if (back != v) {
        fault("reads back as");
      }
    }
  }
  EXPECT_EQ(found.faults, 0);
  // Without this check a sample in which every value fits would pass and leave the asterisk branch
  // untried.
  EXPECT_GT(found.asterisks, 0);
}

}  // namespace
}  // namespace mpar::textio
