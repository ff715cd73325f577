// The reference conversions that the tests hold the production free-form
// input against: a plain copy of the first, character-at-a-time
// implementation (one state switch per character of a real, the token's end
// found before it is converted). It is kept as it was, slow and simple, so
// that any faster reading can be compared with it input by input.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "textio/free_form.hpp"

namespace mpar::textio::reference {

[[nodiscard]] Status parse_free_values(std::string_view record_text,
                                       std::span<const ValueTarget> targets) noexcept;

[[nodiscard]] Status convert_integer_field(std::string_view field,
                                           std::int32_t& destination) noexcept;

[[nodiscard]] Status convert_real_field(std::string_view field, float& destination) noexcept;

[[nodiscard]] SingleResult decimal_to_single(bool negative, std::string_view digits,
                                             std::int64_t exponent) noexcept;

}  // namespace mpar::textio::reference
