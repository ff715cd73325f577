// The library's read and rewrite report the program's endings as values and
// leave the calling process running, whatever the file.
#if defined(_WIN32)
#define NOMINMAX
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#include <sys/stat.h>
#endif

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "mpar/mpar.hpp"
#include "support/run_program.hpp"

namespace mpar::testing {
namespace {

TEST(library_outcome, reading_never_creates_or_blocks) {
  const TempDir dir;
  ParameterSet set;
  // Qualified because mpar::testing has a read_file of its own, used further down, which returns a
  // file's contents.
  const Outcome missing = mpar::read_file(dir / "ryn.in", set);
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.message, "error when reading the parameter file");
  EXPECT_FALSE(std::filesystem::exists(dir / "ryn.in"));

#if defined(_WIN32)
  // A named pipe, which a reader that connects would wait on.
  const std::wstring pipe = L"\\\\.\\pipe\\mpar-test-" + std::to_wstring(GetCurrentProcessId());
  // The server end is created but never waits for a client or writes, so a reader that waited for
  // data would hang the test.
  const HANDLE server =
      CreateNamedPipeW(pipe.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE, 1, 4096, 4096, 0, nullptr);
  ASSERT_NE(server, INVALID_HANDLE_VALUE);
  EXPECT_EQ(mpar::read_file(std::filesystem::path(pipe), set).status, 1);
  CloseHandle(server);
#else
  // No process opens the FIFO for writing, so a plain blocking open for reading would never
  // return.
  ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0644), 0);
  EXPECT_EQ(mpar::read_file(dir / "fifo", set).status, 1);
#endif
}

TEST(library_outcome, rewriting_returns_the_programs_failure_lines) {
  ParameterSet set;
  {
    const TempDir dir;
    write_file(dir / "ryn.in", example_file());
    // Both rewrites below start from these values, so the test stops here if they were not read.
    ASSERT_EQ(mpar::read_file(dir / "ryn.in", set).status, 0);
  }
  ParameterSet too_large = set;
  // F10.2 gives ten columns, and 100000000.00 needs twelve.
  too_large.threshold_area = 1e8F;
  // The messages are patterns, hence the escaped parentheses and periods. The second case leaves
  // the file writable, so its refusal can come from the value alone.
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
    // Not a parameter file at all: any truncation or partial write before the refusal would show
    // in the comparison at the end of the loop.
    const std::string before = "old bytes\r\n";
    write_file(dir / "ryn.in", before);
    // Read permission stays, since the test reads the file back afterwards.
    if (c.read_only)
      std::filesystem::permissions(dir / "ryn.in", std::filesystem::perms::owner_read);
    const Outcome o = mpar::write_file(dir / "ryn.in", *c.set);
    EXPECT_EQ(o.status, 12);
    EXPECT_TRUE(matches(o.message, c.message)) << o.message;
    EXPECT_EQ(read_file(dir / "ryn.in"), before);
  }
  // Here the system refuses the open, so the line names the call and an errno. The number is left
  // to the pattern instead of being fixed.
  const Outcome o = mpar::write_file(uncreatable_path(), set);
  EXPECT_EQ(o.status, 12);
  EXPECT_TRUE(matches(o.message, "[A-Z][^\n]* \\(open, errno=[0-9]+, unit=12\\)\\.")) << o.message;
}

}  // namespace
}  // namespace mpar::testing
