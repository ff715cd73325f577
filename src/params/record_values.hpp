// The values of one parameter record as the text services see them: input
// destinations for free-form reading, output values for edited writing, in
// record order.
#pragma once

#include <array>
#include <cstddef>
#include <span>

#include "params/layout.hpp"
#include "textio/edited_output.hpp"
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

struct OutputList {
  std::array<textio::OutputValue, 1 + max_record_values> item{};
  std::size_t count = 0;
  [[nodiscard]] std::span<const textio::OutputValue> view() const noexcept {
    return {item.data(), count};
  }
};

// What the writer edits for `record`: its text first, then its values.
[[nodiscard]] inline OutputList output_values(const ParameterSet& set,
                                              const LayoutRecord& record) noexcept {
  OutputList list;
  list.item[list.count++] = textio::OutputValue::of(record.text);
  if (record.field.shape == FieldShape::integer) {
    list.item[list.count++] = textio::OutputValue::of(integer_of(set, record.field));
  } else {
    for (float v : reals_of(set, record.field))
      list.item[list.count++] = textio::OutputValue::of(v);
  }
  return list;
}

}  // namespace mpar::params
