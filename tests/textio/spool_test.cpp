// The spool of a stream: what it gives back against the bytes it took, with
// a small bound in memory so that the temporary file does most of the work.
#include "textio/spool.hpp"

#include <filesystem>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "splitmix64.hpp"
#include "support/run_program.hpp"

namespace mpar::testing {
namespace {

using textio::Beyond;
using textio::Spool;

// Every byte the spool holds, as `replay` gives them.
std::string replayed(const Spool& spool) {
  std::string all;
  EXPECT_FALSE(spool.replay([&](std::string_view part) {
    all.append(part);
    return true;
  }));
  return all;
}

// $TMPDIR for the life of the object.
struct TemporaryDirectory {
  explicit TemporaryDirectory(const std::filesystem::path& dir) {
    set_environment("TMPDIR", dir.string().c_str());
  }
  ~TemporaryDirectory() { set_environment("TMPDIR", nullptr); }
  TemporaryDirectory(const TemporaryDirectory&) = delete;
  TemporaryDirectory& operator=(const TemporaryDirectory&) = delete;
};

// Parts of every length from none to past the bound, in random order: what
// comes back is what went in, memory holds the first bytes, and the file
// that held the rest is gone with the spool.
TEST(spool, gives_back_in_order_what_it_took_in_memory_and_past_it) {
  TempDir dir;
  const TemporaryDirectory tmpdir(dir.path());
  std::uint64_t state = 17;
  for (int round = 0; round < 50; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const std::size_t bound = textio::testing::splitmix64(state) % 300;
    std::string taken;
    {
      Spool spool(bound, Beyond::spill);
      for (int part = 0; part < 20; ++part) {
        std::string bytes(textio::testing::splitmix64(state) % 150, '\0');
        for (char& c : bytes) c = static_cast<char>(textio::testing::splitmix64(state));
        EXPECT_TRUE(spool.append(bytes));
        taken += bytes;
      }
      EXPECT_TRUE(spool.whole());
      EXPECT_EQ(spool.size(), taken.size());
      EXPECT_LE(spool.memory().size(), bound);
      EXPECT_EQ(taken.substr(0, spool.memory().size()), spool.memory());
      EXPECT_EQ(replayed(spool), taken);
      EXPECT_EQ(replayed(spool), taken) << "a second replay";
    }
    EXPECT_TRUE(std::filesystem::is_empty(dir.path())) << "a temporary file was left behind";
  }
}

TEST(spool, past_its_bound_forgets_refuses_or_says_why_it_cannot_hold_more) {
  TempDir dir;
  const TemporaryDirectory tmpdir(dir / "missing");
  const std::string first(10, 'a');
  const std::string more(5, 'b');
  Spool forgets(12, Beyond::forget);
  Spool refuses(12, Beyond::refuse);
  Spool spills(12, Beyond::spill);
  for (Spool* s : {&forgets, &refuses, &spills}) EXPECT_TRUE(s->append(first));

  EXPECT_TRUE(forgets.append(more));
  EXPECT_FALSE(forgets.whole());
  EXPECT_FALSE(forgets.failure());
  EXPECT_EQ(forgets.size(), 15U);

  EXPECT_FALSE(refuses.append(more));
  EXPECT_TRUE(refuses.refused());
  EXPECT_TRUE(refuses.whole()) << "what it took, it holds";
  EXPECT_EQ(replayed(refuses), first);

  EXPECT_TRUE(spills.append(more));
  EXPECT_FALSE(spills.whole()) << "no directory for the temporary file";
  ASSERT_TRUE(spills.failure());
#if defined(_WIN32)
  EXPECT_STREQ(spills.failure()->call, "CreateFile");
  EXPECT_EQ(spills.failure()->error, 3);  // the path is not found
#else
  EXPECT_STREQ(spills.failure()->call, "open");
  EXPECT_EQ(spills.failure()->error, ENOENT);
#endif
  EXPECT_EQ(spills.memory(), "") << "what it cannot give back whole, it lets go";
}

}  // namespace
}  // namespace mpar::testing
