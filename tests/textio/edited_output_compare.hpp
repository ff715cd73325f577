// Side-by-side checks of the field editors against the exact oracle of
// exact_decimal.hpp: one value under a list of descriptors, the first field
// that differs described in words, and a driver that spreads a range of work
// over every hardware thread and stops at the first difference.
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

#include "exact_decimal.hpp"
#include "params/layout.hpp"
#include "textio/edit_format.hpp"
#include "textio/edited_output.hpp"

namespace mpar::textio::testing {

// The widest field that the comparisons edit.
inline constexpr int widest_field = 32;

struct RealDescriptor {
  Form form;
  int width;
  int digits;
};

inline std::string name_of(const RealDescriptor& d) {
  const std::uint8_t code = d.form == Form::fixed ? edit_code::fixed : edit_code::exponent;
  return std::string(notation(Descriptor{code, d.width, d.digits}).view());
}

// Descriptors of one kind as the layout of the parameter file uses them,
// each once, in the order of their first use.
template <typename T, std::size_t N>
struct DescriptorSet {
  std::array<T, N> item{};
  std::size_t count = 0;
  [[nodiscard]] constexpr std::span<const T> view() const noexcept { return {item.data(), count}; }
  constexpr void add(const T& t) {
    for (std::size_t i = 0; i < count; ++i)
      if (item[i] == t) return;
    item[count++] = t;
  }
};

constexpr bool operator==(const RealDescriptor& a, const RealDescriptor& b) {
  return a.form == b.form && a.width == b.width && a.digits == b.digits;
}

inline constexpr auto layout_reals = [] {
  DescriptorSet<RealDescriptor, 16> set;
  for (const params::LayoutRecord& r : params::layout) {
    for_each_descriptor(r.format, [&](const Descriptor& d) {
      if (d.code == edit_code::fixed) set.add({Form::fixed, d.width, d.digits});
      if (d.code == edit_code::exponent) set.add({Form::exponent, d.width, d.digits});
    });
  }
  return set;
}();
inline constexpr std::span<const RealDescriptor> layout_real_descriptors = layout_reals.view();
static_assert(layout_reals.count == 6);  // F10.1 to F10.4, F8.3, E10.3

inline constexpr auto layout_integers = [] {
  DescriptorSet<int, 8> set;
  for (const params::LayoutRecord& r : params::layout) {
    for_each_descriptor(r.format, [&](const Descriptor& d) {
      if (d.code == edit_code::integer) set.add(d.width);
    });
  }
  return set;
}();
inline constexpr std::span<const int> layout_integer_widths = layout_integers.view();
static_assert(layout_integers.count == 3);  // I7, I10, I4

// Other widths and digit counts: fields at the edge of their width, fields
// without digits after the point, and wide ones that show all nine
// significant digits and the zeros beyond them.
inline constexpr RealDescriptor general_real_descriptors[] = {
    {Form::fixed, 2, 0},      {Form::fixed, 3, 1},     {Form::fixed, 3, 3},
    {Form::fixed, 4, 3},      {Form::fixed, 5, 0},     {Form::fixed, 5, 3},
    {Form::fixed, 6, 3},      {Form::fixed, 12, 0},    {Form::fixed, 16, 12},
    {Form::fixed, 20, 1},     {Form::fixed, 24, 9},    {Form::fixed, 30, 20},
    {Form::exponent, 3, 1},   {Form::exponent, 4, 3},  {Form::exponent, 7, 3},
    {Form::exponent, 8, 3},   {Form::exponent, 9, 3},  {Form::exponent, 10, 1},
    {Form::exponent, 12, 0},  {Form::exponent, 12, 5}, {Form::exponent, 16, 9},
    {Form::exponent, 20, 12},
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

inline bool finite_nonzero(float v) {
  return v != 0.0F && std::isfinite(v);
}

// The first descriptor under which `v` is edited otherwise than the oracle
// says, described; nothing when all agree.
inline std::optional<std::string> real_difference(float v,
                                                  std::span<const RealDescriptor> descriptors) {
  const ExactDecimal exact = finite_nonzero(v) ? exact_decimal(v) : ExactDecimal{};
  for (const RealDescriptor& d : descriptors) {
    char field[widest_field];
    std::memset(field, '?', sizeof field);
    const std::span<char> ours(field, static_cast<std::size_t>(d.width));
    if (d.form == Form::fixed) {
      edit_fixed_field(ours, d.digits, v);
    } else {
      edit_exponent_field(ours, d.digits, v);
    }
    const std::string_view text(field, ours.size());
    const ExpectedText expected = expected_field(d.form, d.width, d.digits, v, &exact);
    if (text == expected.first || (!expected.second.empty() && text == expected.second)) continue;
    return name_of(d) + " of " + describe_real(v) + ": «" + std::string(text) + "», exactly «" +
           expected.first + (expected.second.empty() ? "" : "» or «" + expected.second) + "»";
  }
  return std::nullopt;
}

inline std::optional<std::string> integer_difference(std::int32_t v, std::span<const int> widths) {
  for (const int w : widths) {
    char field[widest_field];
    std::memset(field, '?', sizeof field);
    edit_integer_field({field, static_cast<std::size_t>(w)}, v);
    const std::string text(field, static_cast<std::size_t>(w));
    if (const std::string expected = integer_text(w, v); text != expected) {
      return "I" + std::to_string(w) + " of " + std::to_string(v) + ": «" + text + "», expected «" +
             expected + "»";
    }
  }
  return std::nullopt;
}

// real_to_decimal of `v` against the oracle at every digit count, from none
// to nine, in both forms; the first difference described. In fixed form the
// count is e + d, so d is taken relative to the value's own exponent.
inline std::optional<std::string> digits_difference(float v) {
  if (!finite_nonzero(v)) return std::nullopt;
  const ExactDecimal exact = exact_decimal(v);
  for (int n = -1; n <= 9; ++n) {
    for (const Form form : {Form::fixed, Form::exponent}) {
      const int d = form == Form::fixed ? n - exact.exponent : n;
      if (d < 0 && form == Form::exponent) continue;
      const auto library_form =
          form == Form::fixed ? detail::RealForm::fixed : detail::RealForm::exponent;
      const detail::DecimalDigits ours = detail::real_to_decimal(v, library_form, d);
      const Shown shown{std::string(ours.digits()), ours.exponent};
      const Expected expected = expected_digits(exact, form, d);
      if (shown == expected.first || (expected.either && shown == expected.second)) continue;
      char text[200];
      std::snprintf(text, sizeof text, "real_to_decimal(%s, %s, %d): %s e%d, exactly %s e%d%s",
                    describe_real(v).c_str(), form == Form::fixed ? "fixed" : "exponent", d,
                    shown.digits.c_str(), shown.exponent, expected.first.digits.c_str(),
                    expected.first.exponent, expected.either ? " (or its neighbour)" : "");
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
  // The same code under Wine runs these checks, which allocate a string at
  // every step, nine times slower than on Linux: the Windows build checks
  // every eighth index of the same cases.
#if defined(_WIN32)
  constexpr std::uint64_t stride = 8;
#else
  constexpr std::uint64_t stride = 1;
#endif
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
      for (std::uint64_t i = begin; i < end; i += stride) {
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
