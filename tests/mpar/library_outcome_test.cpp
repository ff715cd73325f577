// The library's read and rewrite report the program's endings as values and
// leave the calling process running, whatever the file.
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "mpar/mpar.hpp"
#include "support/run_program.hpp"

namespace mpar::testing {
namespace {

TEST(library_outcome, reading_never_creates_or_blocks) {
  const TempDir dir;
  ParameterSet set;
  const Outcome missing = mpar::read_file(dir / "ryn.in", set);
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.message, "error when reading the parameter file");
  EXPECT_FALSE(std::filesystem::exists(dir / "ryn.in"));

  // Opening a FIFO for reading normally waits until some process opens the other end, and none
  // does here. A reader that opened it the ordinary way would hang the test, so getting a status
  // back at all is half of what is checked.
  ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0644), 0);
  EXPECT_EQ(mpar::read_file(dir / "fifo", set).status, 1);
}

TEST(library_outcome, rewriting_returns_the_programs_failure_lines) {
  // Filled once from the example file and kept outside the block, so the cases below need the
  // values but not the directory they came from.
  ParameterSet set;
  {
    const TempDir dir;
    write_file(dir / "ryn.in", example_file());
    ASSERT_EQ(mpar::read_file(dir / "ryn.in", set).status, 0);
  }
  // 100000000.00 takes 12 characters, more than the field of record 23 holds, while the rest of
  // the set stays valid.
  ParameterSet too_large = set;
  too_large.threshold_area = 1e8F;
  const struct {
    const char* name;
    const ParameterSet* set;
    bool read_only;
    const char* message;
  } cases[] = {
      {"no write permission bit", &set, true, "Permission denied \\(unit=12\\)\\."},
      {"value too large", &too_large, false,
       "Value does not fit its field in record 23 \\(unit=12\\)\\."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const TempDir dir;
    // These bytes are no parameter file, so the comparison after the write shows whether a refused
    // write changed anything.
    const std::string before = "old bytes\r\n";
    write_file(dir / "ryn.in", before);
    if (c.read_only)
      std::filesystem::permissions(dir / "ryn.in", std::filesystem::perms::owner_read);
    const Outcome o = mpar::write_file(dir / "ryn.in", *c.set);
    EXPECT_EQ(o.status, 12);
    EXPECT_THAT(o.message, ::testing::MatchesRegex(c.message));
    EXPECT_EQ(read_file(dir / "ryn.in"), before);
  }
  // Even root cannot create a file in /proc.
  const Outcome o = mpar::write_file("/proc/ryn.in", set);
  EXPECT_EQ(o.status, 12);
  EXPECT_THAT(o.message,
              ::testing::MatchesRegex("[A-Z][^\n]* \\(open, errno=[0-9]+, unit=12\\)\\."));
}

}  // namespace
}  // namespace mpar::testing
