// The escapings of textio/escape.hpp, each in the form its reader takes back:
// JSON, a message line, diff's file names, GitHub's workflow commands.
// (json_string's UTF-8 repair is held to Python in calibration/json_test.)
#include "textio/escape.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace mpar::textio {
namespace {

TEST(escape, each_escaping_writes_what_its_reader_reads_back) {
  using Escaping = std::string (*)(std::string_view);
  struct Case {
    const char* name;
    Escaping escaping;
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"json_plain", json_quoted, "ryn.in", "\"ryn.in\""},
      {"json_quote_and_backslash", json_quoted, "a\"b\\c", R"("a\"b\\c")"},
      {"json_controls_as_u00hh", json_quoted, std::string("\x00\x1f\n", 3),
       R"("\u0000\u001f\u000a")"},
      {"json_keeps_del_and_utf8", json_quoted, "\x7F\xC3\xA9\xFF", "\"\x7F\xC3\xA9\xFF\""},
      {"line_plain", c_escaped, "--set x=\"1\"", "--set x=\"1\""},
      {"line_named_controls", c_escaped, "a\nb\tc\rd", R"(a\nb\tc\rd)"},
      {"line_other_controls_as_hex", c_escaped, std::string("\x00\x1b\x7f", 3), R"(\x00\x1b\x7f)"},
      {"name_plain_stays_bare", quoted_name, "dir with blanks/ryn.in", "dir with blanks/ryn.in"},
      {"name_with_a_tab", quoted_name, "tab\there", R"("tab\there")"},
      {"name_with_quote_and_backslash", quoted_name, "a\"b\\c", R"("a\"b\\c")"},
      {"name_other_controls_as_octal", quoted_name, "\r\x01\x7F", R"("\015\001\177")"},
      {"name_keeps_utf8", quoted_name, "caf\xC3\xA9\n", "\"caf\xC3\xA9\\n\""},
      {"workflow_data", workflow_data, "50% a:b,c\r\n", "50%25 a:b,c%0D%0A"},
      {"workflow_property", workflow_property, "50% a:b,c\r\n", "50%25 a%3Ab%2Cc%0D%0A"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.escaping(c.in), c.out);
  }
}

// Whatever the byte, the line that shows it stays one line: no control
// character comes through JSON's or a message's escaping, no CR or LF
// through a workflow command's, and a name with one is always quoted.
// A control character in `s`; DEL among them when `del`.
bool has_control(std::string_view s, bool del) {
  for (const char c : s) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || (del && u == 0x7F)) return true;
  }
  return false;
}

TEST(escape, no_byte_breaks_the_line) {
  for (int b = 0; b < 256; ++b) {
    SCOPED_TRACE(b);
    const std::string one(1, static_cast<char>(b));
    const bool control = has_control(one, true);
    EXPECT_FALSE(has_control(json_quoted(one), false));  // JSON takes DEL as it is
    EXPECT_FALSE(has_control(c_escaped(one), true));
    EXPECT_FALSE(has_control(quoted_name(one), true));
    EXPECT_EQ(c_escaped(one) == one, !control);
    EXPECT_EQ(quoted_name(one) == one, !control && b != '"' && b != '\\');
    for (const std::string& out : {workflow_data(one), workflow_property(one)})
      EXPECT_EQ(out.find_first_of("\r\n"), std::string::npos) << out;
  }
}

}  // namespace
}  // namespace mpar::textio
