// Samples of single-precision values for the edited-output tests: each value
// with its negative, and runs of neighbours around the values that matter.
#pragma once

#include <cmath>
#include <limits>
#include <vector>

namespace mpar::textio::testing {

class RealSample {
 public:
  void add(float v) {
    values_.push_back(v);
    values_.push_back(-v);
  }
  // v and its n neighbours on either side.
  void add_around(float v, int n) {
    float up = v;
    float down = v;
    add(v);
    for (int k = 0; k < n; ++k) {
      up = std::nextafter(up, std::numeric_limits<float>::infinity());
      down = std::nextafter(down, 0.0F);
      add(up);
      add(down);
    }
  }
  [[nodiscard]] const std::vector<float>& values() const { return values_; }

 private:
  std::vector<float> values_;
};

// The sample the edited-output tests share, built once: the values where
// conversions go wrong (zero, infinity, NaN, the ends of the range, powers of
// two and ten, subnormals, exact decimal ties and values a hair beside them,
// the largest values each fixed field of the layout holds), values as a
// parameter file holds them, and random bit patterns.
[[nodiscard]] const std::vector<float>& real_sample();

}  // namespace mpar::textio::testing
