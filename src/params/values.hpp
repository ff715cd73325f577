// The 81 values of a `ParameterSet` one by one, each with its two names:
// the JSON name of the value alone, and its calibration name, which tools
// such as PEST use for the value's parameter.
//
//   threshold_area                  thresh_area
//   saturated_conductivity_range[1] ksat_lo
//   hydraulic_geometry[2][3]        hg2_3
//
// Values are numbered 0 to 80 in the order of the field table, the geometry
// row by row; indices in JSON names count from 1.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "params/fields.hpp"
#include "params/layout.hpp"
#include "params/parameter_set.hpp"
#include "textio/ascii.hpp"

namespace mpar::params {

// The 81 values, in the order of the field table, the geometry row by row.
inline constexpr std::array<ValueRef, value_total> values = [] {
  std::array<ValueRef, value_total> all{};
  std::size_t n = 0;
  for_each_value([&](ValueRef v) { all[n++] = v; });
  return all;
}();

// The number (0 to 80) of `ref`.
[[nodiscard]] constexpr std::size_t value_number(ValueRef ref) noexcept {
  std::size_t n = 0;
  for (std::size_t f = 0; f < ref.field; ++f) n += value_count(fields[f].kind);
  return n + ref.index;
}

// A short name built without allocation: the longest JSON name of a value
// has 36 characters.
struct ValueName {
  std::array<char, 40> text{};
  std::size_t size = 0;

  [[nodiscard]] constexpr std::string_view view() const noexcept { return {text.data(), size}; }
  constexpr void append(std::string_view s) noexcept {
    for (const char c : s)
      if (size < text.size()) text[size++] = c;
  }
  constexpr void append(std::size_t digit) noexcept {  // 0 to 9
    append(std::string_view(&"0123456789"[digit], 1));
  }
};

// The calibration name: "thresh_area", "ksat_lo", "ksat_hi", "hg2_3".
[[nodiscard]] constexpr ValueName calibration_name(ValueRef ref) noexcept {
  ValueName name;
  name.append(ref.named().stem);
  switch (ref.named().kind) {
    case FieldKind::range:
      name.append(ref.index == 0 ? "_lo" : "_hi");
      break;
    case FieldKind::geometry:
      name.append(std::size_t{ref.index} / geometry_columns + 1);
      name.append("_");
      name.append(std::size_t{ref.index} % geometry_columns + 1);
      break;
    default:
      break;
  }
  return name;
}

// The JSON name of the value alone: "threshold_area",
// "saturated_conductivity_range[1]", "hydraulic_geometry[2][3]".
[[nodiscard]] constexpr ValueName json_name(ValueRef ref) noexcept {
  ValueName name;
  name.append(ref.named().name);
  const auto bracketed = [&](std::size_t n) {
    name.append("[");
    name.append(n);
    name.append("]");
  };
  switch (ref.named().kind) {
    case FieldKind::range:
      bracketed(std::size_t{ref.index} + 1);
      break;
    case FieldKind::geometry:
      bracketed(std::size_t{ref.index} / geometry_columns + 1);
      bracketed(std::size_t{ref.index} % geometry_columns + 1);
      break;
    default:
      break;
  }
  return name;
}

// Which value value `index` of parameter record `record` carries.
[[nodiscard]] constexpr ValueRef record_value(const LayoutRecord& record,
                                              std::size_t index) noexcept {
  return record.field.value(index);
}

// The 81 values in the order in which the records of the file carry them:
// the order of a template's spaces (calibration/pest.hpp) when every value
// is one, and of the names of the Python package's ParameterSet.
inline constexpr std::array<ValueRef, value_total> values_in_record_order = [] {
  std::array<ValueRef, value_total> all{};
  std::size_t n = 0;
  for (const LayoutRecord& r : layout)
    for (std::size_t i = 0; i < r.field.value_count(); ++i) all[n++] = record_value(r, i);
  return all;
}();

namespace detail {
using textio::equal_ignoring_case;
using textio::is_letter;
using textio::is_letter_or_digit;
// Calibration tools compare names without regard to case and allow 12
// characters; the names start with a letter and hold letters, digits and "_".
consteval bool calibration_names_are_usable() {
  for (std::size_t i = 0; i < values.size(); ++i) {
    const ValueName name = calibration_name(values[i]);
    if (name.size == 0 || name.size > 12 || !is_letter(name.text[0])) return false;
    for (const char c : name.view())
      if (c != '_' && !is_letter_or_digit(c)) return false;
    for (std::size_t j = 0; j < i; ++j)
      if (equal_ignoring_case(name.view(), calibration_name(values[j]).view())) return false;
  }
  return true;
}
static_assert(calibration_names_are_usable(),
              "calibration names: 1 to 12 characters, unique regardless of case");

// The parameter records carry each of the 81 values exactly once.
consteval bool records_carry_every_value_once() {
  std::array<int, value_total> seen{};
  for (const LayoutRecord& r : layout) {
    if (r.kind != RecordKind::parameter) continue;
    for (std::size_t i = 0; i < r.field.value_count(); ++i) ++seen[value_number(r.field.value(i))];
  }
  for (const int n : seen)
    if (n != 1) return false;
  return true;
}
static_assert(records_carry_every_value_once());
}  // namespace detail

}  // namespace mpar::params
