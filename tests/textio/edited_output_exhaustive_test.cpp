// Every one of the 2^32 bit patterns of a float under every real descriptor
// of the layout and at every digit count, and every 32-bit integer under
// every integer width of the layout, against the exact oracle. Hours of CPU
// time in a Release build: built only with MPAR_EXHAUSTIVE.
#include <gtest/gtest.h>

#include <bit>
#include <chrono>
#include <cstdint>
#include <cstdio>

#include "edited_output_compare.hpp"

namespace mpar::textio {
namespace {

constexpr std::uint64_t all_patterns = std::uint64_t{1} << 32;

// Prints how long a sweep took, so that a run shows its cost.
class Stopwatch {
 public:
  explicit Stopwatch(const char* what) : what_(what) {}
  Stopwatch(const Stopwatch&) = delete;
  Stopwatch& operator=(const Stopwatch&) = delete;
  ~Stopwatch() {
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start_;
    std::printf("%s: %.1f s\n", what_, took.count());
  }

 private:
  const char* what_;
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

TEST(edited_output_exhaustive, every_float_under_the_layout_real_descriptors) {
  const Stopwatch watch("2^32 floats x 6 descriptors");
  const auto difference = testing::first_difference_in_parallel(all_patterns, [](std::uint64_t i) {
    return testing::real_difference(std::bit_cast<float>(static_cast<std::uint32_t>(i)),
                                    testing::layout_real_descriptors);
  });
  EXPECT_FALSE(difference.has_value()) << *difference;
}

// The digits behind every other width: every float at every digit count.
TEST(edited_output_exhaustive, every_float_at_every_digit_count) {
  const Stopwatch watch("2^32 floats x 11 digit counts x 2 forms");
  const auto difference = testing::first_difference_in_parallel(all_patterns, [](std::uint64_t i) {
    return testing::digits_difference(std::bit_cast<float>(static_cast<std::uint32_t>(i)));
  });
  EXPECT_FALSE(difference.has_value()) << *difference;
}

TEST(edited_output_exhaustive, every_integer_under_the_layout_integer_widths) {
  const Stopwatch watch("2^32 integers x 3 widths");
  const auto difference = testing::first_difference_in_parallel(all_patterns, [](std::uint64_t i) {
    return testing::integer_difference(static_cast<std::int32_t>(static_cast<std::uint32_t>(i)),
                                       testing::layout_integer_widths);
  });
  EXPECT_FALSE(difference.has_value()) << *difference;
}

}  // namespace
}  // namespace mpar::textio
