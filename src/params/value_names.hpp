// The names that pick values out of a set: the one parser of the keys of a
// values file, its CSV columns and the NAME of `--set NAME=VALUES`, and the
// list of those names that the shell completes.
//
//   threshold_area                   a whole field
//   hydraulic_geometry[2]            one row of the geometry (rows from 1)
//   saturated_conductivity_range[1]  one end of a range (1 or 2)
//   hydraulic_geometry[2][3]         one value of the geometry
//   ksat_lo                          a calibration name, in any case
//
// Each user of names says which forms it takes (`NameForms`).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "params/fields.hpp"
#include "params/values.hpp"
#include "textio/ascii.hpp"

namespace mpar::params {

// Values `first` to `first + count - 1` of field `field`: a whole field, a
// geometry row or one value, as a name picks them.
struct ValueSpan {
  std::uint8_t field = 0;
  std::uint8_t first = 0;
  std::uint8_t count = 0;

  [[nodiscard]] static constexpr ValueSpan of(const FieldRef& ref) noexcept {
    return {ref.field, ref.value(0).index, static_cast<std::uint8_t>(ref.value_count())};
  }
  [[nodiscard]] constexpr const NamedField& named() const noexcept { return fields[field]; }
  [[nodiscard]] constexpr bool is_integer() const noexcept {
    return named().kind == FieldKind::integer;
  }
  [[nodiscard]] constexpr std::size_t value_count() const noexcept { return count; }
  [[nodiscard]] constexpr ValueRef value(std::size_t i) const noexcept {
    return {field, static_cast<std::uint8_t>(first + i)};
  }
  // Whether it holds any of the values of `ref`.
  [[nodiscard]] constexpr bool overlaps(const FieldRef& ref) const noexcept {
    const ValueSpan other = of(ref);
    return ref.field == field && other.first < first + count && first < other.first + other.count;
  }
  friend constexpr bool operator==(ValueSpan, ValueSpan) = default;
};

// The forms of name a user takes, as a set of bits.
struct NameForms {
  bool whole_field = false;       // "saturated_conductivity_range"
  bool geometry_row = false;      // "hydraulic_geometry[2]"
  bool range_end = false;         // "saturated_conductivity_range[1]"
  bool geometry_value = false;    // "hydraulic_geometry[2][3]"
  bool calibration_name = false;  // "ksat_lo", in any case
};

// The keys of a JSON values file take every JSON name.
inline constexpr NameForms every_name_form{true, true, true, true, false};
// A CSV column takes calibration names too, as tables written for PEST
// name their columns, and `--set` takes what a values file takes.
inline constexpr NameForms column_name_forms{true, true, true, true, true};
inline constexpr NameForms setting_name_forms = column_name_forms;

namespace detail {
// The number of "[N]" at the front of `s`, which then starts after it: 1
// to `most`, in decimal digits without a leading zero.
constexpr std::optional<std::size_t> bracketed_index(std::string_view& s, std::size_t most) {
  if (s.size() < 3 || s.front() != '[' || s[1] == '0') return std::nullopt;
  std::size_t n = 0;
  std::size_t i = 1;
  for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
    n = 10 * n + static_cast<std::size_t>(s[i] - '0');
    if (n > most) return std::nullopt;
  }
  if (i == 1 || i == s.size() || s[i] != ']') return std::nullopt;
  s.remove_prefix(i + 1);
  return n;
}
}  // namespace detail

// The value whose calibration name is `name`, compared as calibration tools
// compare names, regardless of case.
[[nodiscard]] constexpr std::optional<ValueRef> find_calibration_name(std::string_view name) {
  for (const ValueRef v : values)
    if (textio::equal_ignoring_case(calibration_name(v).view(), name)) return v;
  return std::nullopt;
}

// The values that `name` picks among the names of `forms`, or nothing. No
// JSON name is a calibration name, so the two never pick different values.
[[nodiscard]] constexpr std::optional<ValueSpan> parse_value_name(std::string_view name,
                                                                  NameForms forms) {
  const std::size_t bracket = std::min(name.find('['), name.size());
  const int number = field_number(name.substr(0, bracket));
  if (number < 0 && forms.calibration_name) {
    if (const std::optional<ValueRef> v = find_calibration_name(name))
      return ValueSpan{v->field, v->index, 1};
  }
  if (number < 0) return std::nullopt;
  const auto field = static_cast<std::uint8_t>(number);
  const FieldKind kind = fields[field].kind;
  std::string_view rest = name.substr(bracket);
  if (rest.empty()) {
    if (!forms.whole_field) return std::nullopt;
    return ValueSpan{field, 0, static_cast<std::uint8_t>(value_count(kind))};
  }
  if (kind == FieldKind::range) {
    const std::optional<std::size_t> end = detail::bracketed_index(rest, 2);
    if (!end || !rest.empty() || !forms.range_end) return std::nullopt;
    return ValueSpan{field, static_cast<std::uint8_t>(*end - 1), 1};
  }
  if (kind != FieldKind::geometry) return std::nullopt;
  const std::optional<std::size_t> row = detail::bracketed_index(rest, geometry_rows);
  if (!row) return std::nullopt;
  const auto row_start = static_cast<std::uint8_t>((*row - 1) * geometry_columns);
  if (rest.empty()) {
    if (!forms.geometry_row) return std::nullopt;
    return ValueSpan{field, row_start, static_cast<std::uint8_t>(geometry_columns)};
  }
  const std::optional<std::size_t> column = detail::bracketed_index(rest, geometry_columns);
  if (!column || !rest.empty() || !forms.geometry_value) return std::nullopt;
  return ValueSpan{field, static_cast<std::uint8_t>(row_start + *column - 1), 1};
}

namespace detail {
consteval bool no_field_is_called_as_a_value() {
  for (const NamedField& f : fields)
    if (find_calibration_name(f.name)) return false;
  return true;
}
static_assert(no_field_is_called_as_a_value(), "a field name must be no calibration name");
}  // namespace detail

// The name of `span` in the form that picks it: "threshold_area",
// "hydraulic_geometry[2]", "saturated_conductivity_range[1]".
[[nodiscard]] constexpr ValueName name_of(ValueSpan span) noexcept {
  if (span.count == 1) return json_name(span.value(0));
  ValueName name;
  name.append(span.named().name);
  if (span.count == geometry_columns && span.named().kind == FieldKind::geometry) {
    name.append("[");
    name.append(std::size_t{span.first} / geometry_columns + 1);
    name.append("]");
  }
  return name;
}

// Calls `visit(name, span)` for every JSON name of `forms`, in the order of
// the field table: each field, then its ends or its rows, each row followed
// by its values. Calibration names are not listed: every value they name
// has a JSON name.
template <class Visit>
constexpr void for_each_value_name(NameForms forms, Visit&& visit) {
  for (std::size_t f = 0; f < fields.size(); ++f) {
    const auto field = static_cast<std::uint8_t>(f);
    const FieldKind kind = fields[f].kind;
    const ValueSpan whole{field, 0, static_cast<std::uint8_t>(value_count(kind))};
    if (forms.whole_field) visit(name_of(whole), whole);
    if (kind == FieldKind::range && forms.range_end) {
      for (std::uint8_t end = 0; end < 2; ++end)
        visit(name_of({field, end, 1}), ValueSpan{field, end, 1});
    }
    if (kind != FieldKind::geometry) continue;
    for (std::size_t r = 0; r < geometry_rows; ++r) {
      const auto start = static_cast<std::uint8_t>(r * geometry_columns);
      const ValueSpan row{field, start, static_cast<std::uint8_t>(geometry_columns)};
      if (forms.geometry_row) visit(name_of(row), row);
      if (!forms.geometry_value) continue;
      for (std::size_t c = 0; c < geometry_columns; ++c) {
        const ValueSpan one{field, static_cast<std::uint8_t>(start + c), 1};
        visit(name_of(one), one);
      }
    }
  }
}

}  // namespace mpar::params
