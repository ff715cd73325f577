// The values of a field, or of one record, as the text services see them:
// destinations for free-form reading, values for edited writing, in record
// order. The one place where a `FieldRef` becomes the places of its values.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "params/fields.hpp"
#include "params/layout.hpp"
#include "textio/free_form.hpp"

namespace mpar::params {

// A record holds at most four values; a whole field, at most the 24 of the
// geometry.
inline constexpr std::size_t max_record_values = geometry_columns;
inline constexpr std::size_t max_field_values = geometry_rows * geometry_columns;

// Where free-form input stores one value.
[[nodiscard]] inline textio::ValueTarget value_target(ParameterSet& set, ValueRef v) noexcept {
  return v.is_integer() ? textio::ValueTarget::of(integer_value(set, v))
                        : textio::ValueTarget::of(real_value(set, v));
}

struct TargetList {
  std::array<textio::ValueTarget, max_field_values> item{};
  std::size_t count = 0;
  [[nodiscard]] std::span<const textio::ValueTarget> view() const noexcept {
    return {item.data(), count};
  }
};

// Where free-form input stores the values of `ref`, in record order.
[[nodiscard]] inline TargetList value_targets(ParameterSet& set, const FieldRef& ref) noexcept {
  TargetList list;
  for (std::size_t i = 0; i < ref.value_count(); ++i)
    list.item[list.count++] = value_target(set, ref.value(i));
  return list;
}

// One value to be edited: `integer` under Iw, `real` under Fw.d and Ew.d;
// the descriptor of its field says which.
struct OutputValue {
  std::int32_t integer = 0;
  float real = 0.0F;
};

[[nodiscard]] constexpr OutputValue output_value(const ParameterSet& set, ValueRef v) noexcept {
  OutputValue out;
  if (v.is_integer()) {
    out.integer = integer_value(set, v);
  } else {
    out.real = real_value(set, v);
  }
  return out;
}

struct OutputList {
  std::array<OutputValue, max_record_values> item{};
  std::size_t count = 0;
};

// What the writer edits for `record`: its values, in record order.
[[nodiscard]] inline OutputList output_values(const ParameterSet& set,
                                              const LayoutRecord& record) noexcept {
  OutputList list;
  for (std::size_t i = 0; i < record.field.value_count(); ++i)
    list.item[list.count++] = output_value(set, record.field.value(i));
  return list;
}

}  // namespace mpar::params
