// The values of a field, or of one record, as the text services see them:
// destinations for free-form reading, values for edited writing, in record
// order. The one place where a `FieldRef` becomes the places of its values.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <type_traits>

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
  std::array<textio::ValueTarget, max_record_values> item{};
  std::size_t count = 0;
  [[nodiscard]] std::span<const textio::ValueTarget> view() const noexcept {
    return {item.data(), count};
  }
};

// The reals that record field `ref` (a real, a range, one geometry row)
// holds in `set`, side by side in record order. Decided once per record, not
// per value: the reader and the writer ask for them on every record.
template <class Set>
[[nodiscard]] constexpr auto reals_of(Set& set, const FieldRef& ref) noexcept {
  using Real = std::conditional_t<std::is_const_v<Set>, const float, float>;
  const NamedField& f = ref.named();
  switch (f.kind) {
    case FieldKind::real:
      return std::span<Real>(&(set.*f.real), 1);
    case FieldKind::range:
      return std::span<Real>(set.*f.range);
    case FieldKind::geometry:
      return std::span<Real>(set.hydraulic_geometry[ref.row_index()]);
    case FieldKind::integer:
      break;
  }
  return std::span<Real>();
}

// Where free-form input stores the values of record field `ref`, in record
// order.
[[nodiscard]] inline TargetList value_targets(ParameterSet& set, const FieldRef& ref) noexcept {
  TargetList list;
  if (ref.is_integer()) {
    list.item[list.count++] = textio::ValueTarget::of(set.*ref.named().integer);
  } else {
    for (float& v : reals_of(set, ref)) list.item[list.count++] = textio::ValueTarget::of(v);
  }
  return list;
}

// Where free-form input stores the values of `ref` (a `FieldRef` or a
// `ValueSpan`), and one value more of their kind, which nothing keeps: a
// reading into all of them tells whether the text holds a value more than
// `ref` takes. It holds its own spare, so it is made in place and never
// copied.
class TargetsAndSpare {
 public:
  template <class Values>
  TargetsAndSpare(ParameterSet& set, const Values& ref) noexcept : count_(ref.value_count()) {
    for (std::size_t i = 0; i < count_; ++i) item_[i] = value_target(set, ref.value(i));
    item_[count_] = ref.is_integer() ? textio::ValueTarget::of(spare_integer_)
                                     : textio::ValueTarget::of(spare_real_);
  }
  TargetsAndSpare(const TargetsAndSpare&) = delete;
  TargetsAndSpare& operator=(const TargetsAndSpare&) = delete;

  // The values of `ref`, then the spare.
  [[nodiscard]] std::span<const textio::ValueTarget> view() const noexcept {
    return {item_.data(), count_ + 1};
  }
  // How many `ref` takes: the index of the spare.
  [[nodiscard]] std::size_t count() const noexcept { return count_; }

 private:
  std::array<textio::ValueTarget, max_field_values + 1> item_{};
  std::size_t count_;
  std::int32_t spare_integer_ = 0;
  float spare_real_ = 0.0F;
};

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
  if (record.field.is_integer()) {
    list.item[list.count++].integer = set.*record.field.named().integer;
  } else {
    for (const float v : reals_of(set, record.field)) list.item[list.count++].real = v;
  }
  return list;
}

}  // namespace mpar::params
