// Inputs of any length on the real executable: a values file past its
// bound is refused without being read further.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/run_program.hpp"

namespace mpar::testing {
namespace {

// --- A values file has a bound --------------------------------------------------

TEST(values_file, larger_than_64_mib_is_a_usage_error_that_names_it) {
  const std::string object = "{\"threshold_area\": 40000}";
  const std::size_t bound = std::size_t{64} << 20;
  auto padded = [&](std::size_t size) {
    return object + std::string(size - object.size() - 1, ' ') + "\n";
  };
  const std::string refused =
      ": larger than 64 MiB, the most it may hold\n"
      "Try 'mpar --help' for more information.\n";
  const struct {
    const char* name;
    std::optional<std::string> bytes;  // of "values.json"; nothing: the path is a device
    std::string path;
    int status;
    std::string err;
  } cases[] = {
      {"exactly the bound", padded(bound), "values.json", 0, ""},
      {"a byte more", padded(bound + 1), "values.json", 2, "mpar: --values values.json" + refused},
      {"endless zeros", std::nullopt, "/dev/zero", 2, "mpar: --values /dev/zero" + refused},
      {"endless random bytes", std::nullopt, "/dev/urandom", 2,
       "mpar: --values /dev/urandom" + refused},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    write_file(dir / "ryn.in", example_file());
    if (c.bytes) write_file(dir / "values.json", *c.bytes);
    const RunResult r = run_mpar(dir.path(), {.args = {"--values", c.path}});
    EXPECT_EQ(r.exit_status, c.status);
    EXPECT_EQ(r.err, c.err);
    const std::string after = read_file(dir / "ryn.in");
    EXPECT_EQ(after.find("40000.00") != std::string::npos, c.status == 0);
  }
}

}  // namespace
}  // namespace mpar::testing
