// Random parameter sets for the calibration tests, the same on every machine
// for the same seed.
#pragma once

#include <bit>
#include <cmath>
#include <cstdint>

#include "params/layout.hpp"
#include "params/values.hpp"
#include "textio/splitmix64.hpp"
#include "writer/writer.hpp"

namespace mpar::testing {

class RandomSets {
 public:
  explicit RandomSets(std::uint64_t seed) : state_(seed) {}

  // A number in [0, 1).
  double unit() { return static_cast<double>(next() >> 11) * 0x1p-53; }
  std::uint64_t next() { return textio::testing::splitmix64(state_); }

  // A set whose every value fits its field with a column and some rounding
  // to spare, so that it still fits when written with fewer digits: integers
  // up to w - 1 characters with their sign; fixed reals up to 10^(w - d - 3)
  // with a fraction of every size; exponent reals from 1e-30 to 1e30, and
  // negative only where they open their record (a negative one fills all
  // ten columns of E10.3). One value in eight is zero.
  params::ParameterSet fitting() {
    params::ParameterSet set;
    for (const params::LayoutRecord& r : params::layout) {
      for (int i = 0; i < static_cast<int>(r.field.value_count()); ++i) {
        const textio::Descriptor d = params::value_columns(r, i).descriptor;
        const params::ValueRef v = params::record_value(r, i);
        const bool zero = next() % 8 == 0;
        const double sign = next() % 2 == 0 ? 1.0 : -1.0;
        if (v.is_integer()) {
          const auto limit = static_cast<std::int64_t>(std::pow(10.0, d.width - 1));
          const auto n = static_cast<std::int64_t>(next() % static_cast<std::uint64_t>(limit));
          params::integer_value(set, v) = zero ? 0 : static_cast<std::int32_t>(sign * n);
          continue;
        }
        double x = 0;
        if (d.code == textio::edit_code::exponent)
          x = (i == 0 ? sign : 1.0) * std::pow(10.0, -30.0 + 60.0 * unit());
        else
          x = sign * 0.9 * std::pow(10.0, (d.width - d.digits - 3) * unit() - d.digits);
        params::real_value(set, v) = zero ? 0.0F : static_cast<float>(x);
      }
    }
    return set;
  }

  // A set of any bits: every integer, every single (NaN, infinities and
  // subnormals included).
  params::ParameterSet any_bits() {
    params::ParameterSet set;
    for (const params::ValueRef v : params::values) {
      const auto bits = static_cast<std::uint32_t>(next());
      if (v.is_integer())
        params::integer_value(set, v) = std::bit_cast<std::int32_t>(bits);
      else
        params::real_value(set, v) = std::bit_cast<float>(bits);
    }
    return set;
  }

 private:
  std::uint64_t state_;
};

}  // namespace mpar::testing
