// A sample of single-precision values for the edited-output tests: each value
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

}  // namespace mpar::textio::testing
