// The values of one parameter record as the text services see them: input
// destinations for free-form reading, values for edited writing, in record
// order.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "params/layout.hpp"
#include "textio/free_form.hpp"

namespace mpar::params {

inline constexpr std::size_t max_record_values = 4;

struct TargetList {
  std::array<textio::ValueTarget, max_record_values> item{};
  std::size_t count = 0;
  [[nodiscard]] std::span<const textio::ValueTarget> view() const noexcept {
    return {item.data(), count};
  }
};

// Where free-form input stores the values of `field`.
[[nodiscard]] inline TargetList value_targets(ParameterSet& set, const FieldRef& field) noexcept {
  TargetList list;
  if (field.shape == FieldShape::integer) {
    list.item[list.count++] = textio::ValueTarget::of(integer_of(set, field));
  } else {
    for (float& v : reals_of(set, field)) list.item[list.count++] = textio::ValueTarget::of(v);
  }
  return list;
}

// One value to be edited: `integer` under Iw, `real` under Fw.d and Ew.d;
// the descriptor of its field says which.
struct OutputValue {
  std::int32_t integer = 0;
  float real = 0.0F;
};

struct OutputList {
  std::array<OutputValue, max_record_values> item{};
  std::size_t count = 0;
};

// What the writer edits for `record`: its values, in record order.
[[nodiscard]] inline OutputList output_values(const ParameterSet& set,
                                              const LayoutRecord& record) noexcept {
  OutputList list;
  if (record.field.shape == FieldShape::integer) {
    list.item[list.count++].integer = integer_of(set, record.field);
  } else {
    for (float v : reals_of(set, record.field)) list.item[list.count++].real = v;
  }
  return list;
}

}  // namespace mpar::params
