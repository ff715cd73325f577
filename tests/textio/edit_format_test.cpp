// Compiled formats: the bytes a notation compiles to, and the descriptors a
// walk of those bytes meets.
#include "textio/edit_format.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace mpar::textio {
namespace {

// Builds a format from bytes as given, bypassing compile_format, so that a walk can be tested on
// sequences no notation here produces. It appends from the initial length of a default EditFormat,
// and the list has to fit into code.
EditFormat raw_format(std::initializer_list<std::uint8_t> bytes) {
  EditFormat f;
  for (std::uint8_t b : bytes) f.code[f.length++] = b;
  return f;
}

TEST(edit_format, notations_compile_to_their_bytes) {
  struct Case {
    std::string_view name;
    EditFormat format;
    std::vector<std::uint8_t> bytes;
  };
  // Counts take two bytes, high byte first: 300 is 0x01, 0x2C, since 1 * 256 + 44 = 300. A written
  // count of 1 keeps its three bytes (0x3D, 0x00, 0x01), whereas I4 without a count has none.
  const Case cases[] = {
      {"text, skip, fixed",
       compile_format("A, 6X, F10.2"),
       {0x01, 0x16, 0x00, 0x29, 0x00, 0x06, 0x08, 0x0A, 0x02, 0x04}},
      {"repeat count",
       compile_format("A, 14X, 4F8.3"),
       {0x01, 0x16, 0x00, 0x29, 0x00, 0x0E, 0x3D, 0x00, 0x04, 0x08, 0x08, 0x03, 0x04}},
      {"blanks ignored, a count of 1 kept",
       compile_format(" 1E10.3 ,I4 "),
       {0x01, 0x3D, 0x00, 0x01, 0x09, 0x0A, 0x03, 0x06, 0x04, 0x04}},
      {"a count above 255 in two bytes",
       compile_format("300X, A"),
       {0x01, 0x29, 0x01, 0x2C, 0x16, 0x00, 0x04}},
      {"nothing", compile_format(""), {0x01, 0x04}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto bytes = c.format.bytes();
    EXPECT_EQ(std::vector<std::uint8_t>(bytes.begin(), bytes.end()), c.bytes);
  }
}

// Each descriptor as "notation*repeat+skip", e.g. "F8.3*4+14".
std::vector<std::string> walk(const EditFormat& format) {
  std::vector<std::string> seen;
  // The callback runs once per descriptor, not once per repetition: 4F8.3 adds the single entry
  // "F8.3*4+14". A descriptor without a count shows as "*1".
  for_each_descriptor(format, [&](const Descriptor& d) {
    seen.push_back(std::string(notation(d).view()) + "*" + std::to_string(d.repeat) + "+" +
                   std::to_string(d.skip_before));
  });
  return seen;
}

TEST(edit_format, a_walk_meets_each_descriptor_with_its_count_and_skip) {
  struct Case {
    std::string_view name;
    EditFormat format;
    std::vector<std::string> seen;
  };
  // Skips gather until the next descriptor takes them: 2X and 3X give the second A a skip of 5. In
  // the first raw case 0x07 stands where a code is due, so the I2 after it is not met. In the
  // second, 0x08, 0x0A lacks its digits byte, so only the A before it is reported.
  const Case cases[] = {
      {"a parameter record", compile_format("A, 14X, 4F8.3"), {"A*1+0", "F8.3*4+14"}},
      {"skips add up", compile_format("A, 2X, 3X, A"), {"A*1+0", "A*1+5"}},
      {"a count applies to one descriptor only",
       compile_format("3I4, 2X, E10.3"),
       {"I4*3+0", "E10.3*1+2"}},
      {"a skip after the last descriptor is not reported", compile_format("A, 5X"), {"A*1+0"}},
      {"a byte that is no code ends the walk",
       raw_format({0x01, 0x06, 0x02, 0x07, 0x06, 0x02, 0x04}),
       {"I2*1+0"}},
      {"an item cut off by the end ends the walk",
       raw_format({0x01, 0x16, 0x00, 0x08, 0x0A}),
       {"A*1+0"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(walk(c.format), c.seen);
  }
}

}  // namespace
}  // namespace mpar::textio
