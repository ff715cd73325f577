#include "mpar/diagnostics.hpp"

#include <cerrno>
#include <string>

#include <gtest/gtest.h>

namespace mpar::diagnostics {
namespace {

TEST(failure_line, is_built_from_what_failed) {
  using textio::FailureKind;
  using textio::os_failure;
  using textio::refusal;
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

}  // namespace
}  // namespace mpar::diagnostics
