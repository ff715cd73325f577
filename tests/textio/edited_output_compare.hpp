// Side-by-side checks of the field editors against the reference editors of
// edited_output_reference.hpp: one value under a list of descriptors, the
// first field that differs described in words, and a driver that spreads a
// range of work over every hardware thread and stops at the first difference.
#pragma once

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "edited_output_reference.hpp"
#include "textio/edited_output.hpp"

namespace mpar::textio::testing {

// The widest field that the comparisons edit.
inline constexpr int widest_field = 32;

struct RealDescriptor {
  std::string_view name;
  RealForm form;
  int width;
  int digits;
};

// The real descriptors of the parameter file's layout.
inline constexpr RealDescriptor layout_real_descriptors[] = {
    {"F10.1", RealForm::fixed, 10, 1}, {"F10.2", RealForm::fixed, 10, 2},
    {"F10.3", RealForm::fixed, 10, 3}, {"F10.4", RealForm::fixed, 10, 4},
    {"F8.3", RealForm::fixed, 8, 3},   {"E10.3", RealForm::exponent, 10, 3},
};

// Other widths and digit counts: fields at the edge of their width, fields
// without digits after the point, and wide ones that show all nine
// significant digits and the zeros beyond them.
inline constexpr RealDescriptor general_real_descriptors[] = {
    {"F2.0", RealForm::fixed, 2, 0},      {"F3.1", RealForm::fixed, 3, 1},
    {"F3.3", RealForm::fixed, 3, 3},      {"F4.3", RealForm::fixed, 4, 3},
    {"F5.0", RealForm::fixed, 5, 0},      {"F5.3", RealForm::fixed, 5, 3},
    {"F6.3", RealForm::fixed, 6, 3},      {"F12.0", RealForm::fixed, 12, 0},
    {"F16.12", RealForm::fixed, 16, 12},  {"F20.1", RealForm::fixed, 20, 1},
    {"F24.9", RealForm::fixed, 24, 9},    {"F30.20", RealForm::fixed, 30, 20},
    {"E3.1", RealForm::exponent, 3, 1},   {"E4.3", RealForm::exponent, 4, 3},
    {"E7.3", RealForm::exponent, 7, 3},   {"E8.3", RealForm::exponent, 8, 3},
    {"E9.3", RealForm::exponent, 9, 3},   {"E10.1", RealForm::exponent, 10, 1},
    {"E12.0", RealForm::exponent, 12, 0}, {"E12.5", RealForm::exponent, 12, 5},
    {"E16.9", RealForm::exponent, 16, 9}, {"E20.12", RealForm::exponent, 20, 12},
};

constexpr bool all_fit(std::span<const RealDescriptor> descriptors) {
  for (const RealDescriptor& d : descriptors)
    if (d.width > widest_field) return false;
  return true;
}
static_assert(all_fit(layout_real_descriptors) && all_fit(general_real_descriptors));

inline std::string describe_real(float v) {
  char text[64];
  std::snprintf(text, sizeof text, "%.9g (bits %08x)", static_cast<double>(v),
                std::bit_cast<std::uint32_t>(v));
  return text;
}

// Fields as the library and the reference leave them. Both start as '?'
// everywhere, so that a column an editor forgot shows too. Plain buffers and
// memcmp keep the comparison cheap next to the editors, even unoptimised.
struct FieldPair {
  int width;
  char ours[widest_field];
  char expected[widest_field];

  explicit FieldPair(int w) : width(w) {
    std::memset(ours, '?', sizeof ours);
    std::memset(expected, '?', sizeof expected);
  }
  [[nodiscard]] std::span<char> ours_field() noexcept {
    return {ours, static_cast<std::size_t>(width)};
  }
  [[nodiscard]] std::span<char> expected_field() noexcept {
    return {expected, static_cast<std::size_t>(width)};
  }
  [[nodiscard]] bool same() const noexcept {
    return std::memcmp(ours, expected, static_cast<std::size_t>(width)) == 0;
  }
  [[nodiscard]] std::string difference(const std::string& what) const {
    const auto w = static_cast<std::size_t>(width);
    return what + ": «" + std::string(ours, w) + "», reference «" + std::string(expected, w) + "»";
  }
};

// The first descriptor under which `v` is edited otherwise than by the
// reference, described; nothing when all agree.
inline std::optional<std::string> real_difference(float v,
                                                  std::span<const RealDescriptor> descriptors) {
  for (const RealDescriptor& d : descriptors) {
    FieldPair pair(d.width);
    if (d.form == RealForm::fixed) {
      edit_fixed_field(pair.ours_field(), d.digits, v);
      reference::edit_fixed_field(pair.expected_field(), d.digits, v);
    } else {
      edit_exponent_field(pair.ours_field(), d.digits, v);
      reference::edit_exponent_field(pair.expected_field(), d.digits, v);
    }
    if (!pair.same()) return pair.difference(std::string(d.name) + " of " + describe_real(v));
  }
  return std::nullopt;
}

inline std::optional<std::string> integer_difference(std::int32_t v, std::span<const int> widths) {
  for (const int w : widths) {
    FieldPair pair(w);
    edit_integer_field(pair.ours_field(), v);
    reference::edit_integer_field(pair.expected_field(), v);
    if (!pair.same()) {
      char what[40];
      std::snprintf(what, sizeof what, "I%d of %d", w, v);
      return pair.difference(what);
    }
  }
  return std::nullopt;
}

// real_to_decimal of `v` against the reference at every digit count, from
// none to nine, in both forms; the first difference described. In fixed form
// the count is e + d, so d is taken relative to the value's own exponent,
// which a call that asks for no digit at all returns unrounded.
inline std::optional<std::string> digits_difference(float v) {
  if (v == 0.0F || !std::isfinite(v)) return std::nullopt;
  constexpr int no_digit = -1000;
  const int e = reference::real_to_decimal(v, RealForm::fixed, no_digit).exponent;
  for (int n = -1; n <= 9; ++n) {
    for (const RealForm form : {RealForm::fixed, RealForm::exponent}) {
      const int d = form == RealForm::fixed ? n - e : n;
      if (d < 0 && form == RealForm::exponent) continue;
      const DecimalDigits ours = real_to_decimal(v, form, d);
      const DecimalDigits expected = reference::real_to_decimal(v, form, d);
      if (ours.digits() == expected.digits() && ours.exponent == expected.exponent) continue;
      char text[160];
      std::snprintf(text, sizeof text, "real_to_decimal(%s, %s, %d): %.*s e%d, reference %.*s e%d",
                    describe_real(v).c_str(), form == RealForm::fixed ? "fixed" : "exponent", d,
                    ours.count, ours.digit.data(), ours.exponent, expected.count,
                    expected.digit.data(), expected.exponent);
      return std::string(text);
    }
  }
  return std::nullopt;
}

// Runs `check` on every index of [0, count) over all hardware threads, in
// chunks, and returns the description of the difference at the lowest index
// among those found before every thread stopped; the first difference stops
// them all.
inline std::optional<std::string> first_difference_in_parallel(
    std::uint64_t count, const std::function<std::optional<std::string>(std::uint64_t)>& check) {
  constexpr std::uint64_t chunk = 1U << 16;
  std::atomic<std::uint64_t> next{0};
  std::atomic<bool> found{false};
  std::mutex lock;
  std::uint64_t found_index = std::numeric_limits<std::uint64_t>::max();
  std::string found_text;

  auto work = [&] {
    for (;;) {
      const std::uint64_t begin = next.fetch_add(chunk);
      if (begin >= count || found.load(std::memory_order_relaxed)) return;
      const std::uint64_t end = std::min(count, begin + chunk);
      for (std::uint64_t i = begin; i < end; ++i) {
        if (std::optional<std::string> difference = check(i)) {
          const std::lock_guard<std::mutex> guard(lock);
          if (i < found_index) {
            found_index = i;
            found_text = std::move(*difference);
          }
          found.store(true);
          return;
        }
      }
    }
  };
  const unsigned threads = std::max(1U, std::thread::hardware_concurrency());
  std::vector<std::thread> pool;
  for (unsigned t = 0; t < threads; ++t) pool.emplace_back(work);
  for (std::thread& t : pool) t.join();
  if (!found) return std::nullopt;
  return found_text;
}

}  // namespace mpar::textio::testing
