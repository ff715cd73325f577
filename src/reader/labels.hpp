// What the text before a parameter record's "=" says about the line: the
// parameter's own label, another parameter's, a comment, or anything else.
//
// The reader never needs a label to read a value, but a label is the one
// sign that a line is not the one the reader takes it for: a line with an
// "=" too many or too few above it shifts every later value onto the next
// parameter's line, and a commented-out copy of a parameter line is read
// as a parameter when its "=" was kept.
//
// Labels are compared as a person reads them: letters in either case, any
// run of blanks and tabs as one blank, none at either end. For a line read
// as record R, with S the label seen:
//
//   own       S is R's label, a start of it ("Threshold" for "Threshold
//             area"), or R's label with more after it from the end of a
//             word on ("Threshold area (m2)"). An empty label is its own too.
//   comment   S starts with "#", "!", ";", "//", "*", "%" or "--", or is
//             "C" or "REM" (in either case) with a blank after it.
//   another   S is, or starts with, the label of a parameter whose label is
//             not R's, or is a start of at least four characters of it
//             ("Time" on the line of "Threshold area").
//   unknown   anything else ("dx", "Grid spacing x"): read without doubt.
//
// Records 58 to 63 and records 65 and 71 share their labels, and so do
// records 54 and 64, whose labels differ in the spelling of "coefficient".
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "params/layout.hpp"

namespace mpar::reader {

enum class LabelVerdict : std::uint8_t { own, unknown, another, comment };

// The verdict on `seen`, the text before the "=" of a line read as the
// values of `own`.
[[nodiscard]] LabelVerdict judge_label(std::string_view seen,
                                       const params::LayoutRecord& own) noexcept;

// The parameter whose label `seen` is: the label itself, one with more
// after it from the end of a word on, and with `abbreviated` also a start
// of at least four characters of one. `near`, when `seen` names it, wins
// over the records that share its label; nothing when `seen` names none.
//   "Exponent k of the ASk function"  ->  record 26
//   "Initial surface discharge at the outlet", near 71  ->  record 71
[[nodiscard]] const params::LayoutRecord* parameter_named(std::string_view seen,
                                                          const params::LayoutRecord* near,
                                                          bool abbreviated) noexcept;

// Whether `before_equals`, the text of a line before its first "=", is
// exactly that of `own` in the canonical layout ("Threshold area ").
[[nodiscard]] inline bool is_canonical_label(std::string_view before_equals,
                                             const params::LayoutRecord& own) noexcept;

// A quick look at whether `before_equals`, the text of a line before its
// first "=", is that of `own` in the canonical layout ("Threshold area "),
// for a lenient reading that only needs to know when it is not: it compares
// where the "=" stands and the eight characters where the labels of that
// length part. Every canonical line passes, no canonical line passes for
// another record that does not share its label, and text that passes
// without being canonical is taken for the label it looks like.
[[nodiscard]] inline bool looks_canonical(std::string_view before_equals,
                                          const params::LayoutRecord& own) noexcept;

namespace detail {

// What `looks_canonical` compares for one record: the length of the text
// before the "=", and its eight characters at `at` as the word they make in
// memory.
struct LabelPrint {
  std::size_t length = 0;
  std::size_t at = 0;
  std::uint64_t word = 0;
};

constexpr std::uint64_t word_at(std::string_view s, std::size_t at) noexcept {
  std::uint64_t w = 0;
  for (std::size_t i = 0; i < 8; ++i) {
    const auto byte = static_cast<std::uint64_t>(static_cast<unsigned char>(s[at + i]));
    w |= byte << (8 * (std::endian::native == std::endian::little ? i : 7 - i));
  }
  return w;
}

constexpr std::string_view before_equals_of(const params::LayoutRecord& r) noexcept {
  return r.text.substr(0, r.text.size() - 2);
}

// The first place where the eight characters of `r` differ from those of
// every other record whose text is as long (records that share a label
// aside); the length itself when there is none.
constexpr std::size_t parting_place(const params::LayoutRecord& r) noexcept {
  const std::string_view text = before_equals_of(r);
  for (std::size_t at = 0; at + 8 <= text.size(); ++at) {
    bool parts = true;
    for (const params::LayoutRecord& o : params::layout) {
      if (o.kind != params::RecordKind::parameter) continue;
      const std::string_view other = before_equals_of(o);
      if (other == text || other.size() != text.size()) continue;
      parts = parts && word_at(other, at) != word_at(text, at);
    }
    if (parts) return at;
  }
  return text.size();
}

inline constexpr std::array<LabelPrint, params::layout.size()> label_prints = [] {
  std::array<LabelPrint, params::layout.size()> prints{};
  for (const params::LayoutRecord& r : params::layout) {
    if (r.kind != params::RecordKind::parameter) continue;
    const std::string_view text = before_equals_of(r);
    const std::size_t at = parting_place(r);
    prints[static_cast<std::size_t>(r.number - 1)] = {
        text.size(), at, at + 8 <= text.size() ? word_at(text, at) : 0};
  }
  return prints;
}();

consteval bool every_label_parts() {
  for (const params::LayoutRecord& r : params::layout)
    if (r.kind == params::RecordKind::parameter &&
        parting_place(r) + 8 > before_equals_of(r).size())
      return false;
  return true;
}
static_assert(every_label_parts(), "each label must part from the others in eight characters");

}  // namespace detail

inline bool is_canonical_label(std::string_view before_equals,
                               const params::LayoutRecord& own) noexcept {
  return before_equals == detail::before_equals_of(own);
}

inline bool looks_canonical(std::string_view before_equals,
                            const params::LayoutRecord& own) noexcept {
  const detail::LabelPrint& p = detail::label_prints[static_cast<std::size_t>(own.number - 1)];
  if (before_equals.size() != p.length) return false;
  std::uint64_t word = 0;
  std::memcpy(&word, before_equals.data() + p.at, sizeof word);
  return word == p.word;
}

}  // namespace mpar::reader
