// JSON strings from bytes that need not be UTF-8, such as a file name: the
// output is always UTF-8, with U+FFFD where the bytes were not.
#include "calibration/json.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <random>
#include <string>

#include "support/run_program.hpp"

namespace mpar::testing {
namespace {

constexpr std::string_view fffd = "\xEF\xBF\xBD";

std::string q(std::string_view inner) {
  return "\"" + std::string(inner) + "\"";
}

TEST(json_string, bytes_that_are_not_utf8_become_one_replacement_each_stretch) {
  const std::string r(fffd);
  struct Case {
    const char* name;
    std::string bytes;
    std::string json;
  };
  const Case cases[] = {
      {"ascii", "ryn.in", q("ryn.in")},
      {"two_bytes", "caf\xC3\xA9", q("caf\xC3\xA9")},
      {"four_bytes", "\xF0\x9F\x98\x80", q("\xF0\x9F\x98\x80")},
      {"replacement_itself", "\xEF\xBF\xBD", q(r)},
      {"latin1", "caf\xE9/ryn.in", q("caf" + r + "/ryn.in")},
      {"stray_continuations", "\x80\xBF", q(r + r)},
      {"never_a_lead", "\xC0\xC1\xF5\xFF", q(r + r + r + r)},
      {"cut_at_the_end", "a\xE2\x82", q("a" + r)},
      {"cut_by_ascii",
       "\xE2\x82"
       "A",
       q(r + "A")},
      {"cut_four_bytes", "\xF0\x9F\x98 ", q(r + " ")},
      {"cut_by_a_lead", "\xE2\xC3\xA9", q(r + "\xC3\xA9")},
      {"overlong", "\xC0\xAF", q(r + r)},
      {"overlong_three", "\xE0\x9F\x80", q(r + r + r)},
      {"overlong_four", "\xF0\x80\x80", q(r + r + r)},
      {"surrogate", "\xED\xA0\x80", q(r + r + r)},
      {"above_10ffff", "\xF4\x90\x80\x80", q(r + r + r + r)},
      {"highest", "\xF4\x8F\xBF\xBF", q("\xF4\x8F\xBF\xBF")},
      {"escapes_as_before", "a\"\\\x01\x7F\xFE", q("a\\\"\\\\\\u0001\x7F" + r)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(calibration::json_string(c.bytes), c.json);
  }
}

// Random bytes, weighted to the edges of the UTF-8 ranges: Python reads
// every string back as strict UTF-8 and JSON, and finds the text that its
// own decoding with errors="replace" gives.
#if !defined(_WIN32)  // the system's Python, and file names of any bytes
TEST(json_string, python_reads_what_its_own_replacing_decoder_gives) {
  constexpr std::array<unsigned char, 25> alphabet = {
      'a',  '"',  '\\', 0x01, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0, 0xC1,
      0xC2, 0xDF, 0xE0, 0xE1, 0xED, 0xEE, 0xEF, 0xF0, 0xF1, 0xF4, 0xF5, 0xFF};
  std::mt19937 random(2024);
  std::string lines;
  const auto hex = [](std::string_view s) {
    std::string h;
    for (const char c : s) {
      constexpr std::string_view digits = "0123456789abcdef";
      const auto u = static_cast<unsigned char>(c);
      h += digits[u >> 4];
      h += digits[u & 15];
    }
    return h;
  };
  for (int i = 0; i < 3000; ++i) {
    std::string bytes;
    for (unsigned n = random() % 10; n > 0; --n)
      bytes += static_cast<char>(alphabet[random() % 25]);
    lines += hex(bytes) + ":" + hex(calibration::json_string(bytes)) + "\n";
  }
  TempDir dir;
  write_file(dir / "cases", lines);
  const std::string check =
      "import json\n"
      "bad = 0\n"
      "for line in open('cases'):\n"
      "    given, written = (bytes.fromhex(h) for h in line.strip().split(':'))\n"
      "    if json.loads(written.decode('utf-8')) != given.decode('utf-8', 'replace'):\n"
      "        bad += 1\n"
      "        print(given, written)\n"
      "raise SystemExit(bad != 0)\n";
  const RunResult p = run_program("/usr/bin/python3", dir.path(), {.args = {"-c", check}});
  EXPECT_EQ(p.exit_status, 0) << p.out << p.err;
}

// On the real executable: the name of a file written in Latin-1.
TEST(json_string, a_file_name_in_latin1) {
  TempDir dir;
  const std::string name = "caf\xE9.in";
  write_file(dir / name, example_file());
  const RunResult r = run_mpar(dir.path(), {.args = {"--json", name}});
  ASSERT_EQ(r.exit_status, 0) << r.err;
  EXPECT_THAT(r.out, ::testing::StartsWith("{\"format\": \"mpar-parameters/1\", \"file\": \"caf" +
                                           std::string(fffd) + ".in\", "));
}
#endif

}  // namespace
}  // namespace mpar::testing
