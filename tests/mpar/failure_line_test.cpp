/*
 * Checks the line reported for a failed operation by comparing the text from failure_line and
 * refusal_line with literals. os_failure takes a call's name and its code, and both appear in the
 * line; refusal takes just a kind, so its line carries the unit alone. On Windows a second test
 * passes Win32 codes through os_failure, marked by a third field of true.
 */
#include "mpar/diagnostics.hpp"

#include <cerrno>
#include <string>

#include <gtest/gtest.h>

#include "support/run_program.hpp"
#include "textio/system_calls.hpp"

namespace mpar::diagnostics {
namespace {

TEST(failure_line, is_built_from_what_failed) {
  using textio::FailureKind;
  using textio::os_failure;
  using textio::refusal;
  // The expected texts hold the codes as digits, so the table relies on EROFS being 30 and ENOENT
  // being 2 on each platform that builds it.
  const struct {
    const char* name;
    std::int32_t unit;
    textio::Failure failure;
    std::string expected;
  } cases[] = {
      {"call keeps its spelling, the text its first capital only", 12,
       os_failure({"posix_fallocate", EROFS}),
       "Read-only file system (posix_fallocate, errno=30, unit=12)."},
      {"text of the system lowered", 12, os_failure({"open", ENOENT}),
       "No such file or directory (open, errno=2, unit=12)."},
      {"permission", 12, refusal(FailureKind::permission_denied), "Permission denied (unit=12)."},
      {"not connected", 12, refusal(FailureKind::not_connected), "Bad file descriptor (unit=12)."},
      {"negative unit", -3, refusal(FailureKind::permission_denied),
       "Permission denied (unit=-3)."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(failure_line(c.unit, c.failure), c.expected);
  }
  EXPECT_EQ(refusal_line(12, 23), "Value does not fit its field in record 23 (unit=12).");
}

#if defined(_WIN32)
// A Windows code gets the system's message, without its final period and
// line end, every letter small but the first, and the Win32 call's name as
// it is spelt; an errno keeps the C library's text.
TEST(failure_line, names_the_win32_call_with_the_message_of_its_code) {
  for (const int code : {2, 5, 32, 33, 112}) {
    SCOPED_TRACE(code);
    const std::string message = textio::windows_error_text(static_cast<unsigned long>(code));
    // Has to stop the test, because back() on an empty string is undefined.
    ASSERT_FALSE(message.empty());
    EXPECT_NE(message.back(), '.');
    EXPECT_EQ(message.find_first_of("\r\n"), std::string::npos);
    const std::string line = failure_line(12, textio::os_failure({"CreateFile", code, true}));
    // One capital, then none up to the call's name: a message with a second capital would not
    // match.
    EXPECT_TRUE(testing::matches(
        line, "[A-Z][^A-Z]* \\(CreateFile, errno=" + std::to_string(code) + ", unit=12\\)\\."))
        << line;
  }
  // Exact wording is compared under Wine alone; elsewhere the pattern above checks the shape.
  if (testing::under_wine()) {
    EXPECT_EQ(failure_line(12, textio::os_failure({"CreateFile", 5, true})),
              "Access denied (CreateFile, errno=5, unit=12).");
    EXPECT_EQ(failure_line(12, textio::os_failure({"WriteFile", 112, true})),
              "Disk full (WriteFile, errno=112, unit=12).");
  }
  // Code 2 again, as in the loop, but without the flag it is looked up as an errno.
  EXPECT_EQ(failure_line(12, textio::os_failure({"open", ENOENT})),
            "No such file or directory (open, errno=2, unit=12).");
}
#endif

}  // namespace
}  // namespace mpar::diagnostics
