// The reference the field editors are checked against: the plain, step-by-step
// form of the real conversion and of the Iw, Fw.d and Ew.d editors, kept as
// first written and never tuned. Every double operation is rounded on its own
// (the .cpp is built without contraction into fused multiply-adds), digit
// after digit, sixteen test digits for every rounding. The fast editors of the
// library must give exactly the same fields for every value.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "textio/edited_output.hpp"

namespace mpar::textio::reference {

[[nodiscard]] DecimalDigits real_to_decimal(float value, RealForm form, int d) noexcept;
[[nodiscard]] bool lay_out_fixed(std::span<char> field, int d, int p, std::string_view digits,
                                 bool negative) noexcept;
void edit_integer_field(std::span<char> field, std::int32_t value) noexcept;
void edit_fixed_field(std::span<char> field, int decimals, float value) noexcept;
void edit_exponent_field(std::span<char> field, int digits, float value) noexcept;

}  // namespace mpar::textio::reference
