#include "reader/labels.hpp"

#include <array>
#include <cstddef>

#include "textio/ascii.hpp"

namespace mpar::reader {
namespace {

using params::LayoutRecord;

using textio::is_blank;
using textio::trimmed;

using textio::is_letter_or_digit;
using textio::lower;

// The characters of a trimmed label as they are compared: lower case, a run
// of blanks and tabs as one blank.
class Letters {
 public:
  explicit constexpr Letters(std::string_view s) noexcept : s_(s) {}
  [[nodiscard]] constexpr bool done() const noexcept { return i_ == s_.size(); }
  [[nodiscard]] constexpr char peek() const noexcept {
    return is_blank(s_[i_]) ? ' ' : lower(s_[i_]);
  }
  constexpr void next() noexcept {
    if (!is_blank(s_[i_])) {
      ++i_;
      return;
    }
    while (i_ < s_.size() && is_blank(s_[i_])) ++i_;
  }

 private:
  std::string_view s_;
  std::size_t i_ = 0;
};

enum class Overlap : std::uint8_t { none, same, start_of, extends };

struct Relation {
  Overlap overlap = Overlap::none;
  std::size_t length = 0;  // characters of the seen label compared, as compared
};

// How the trimmed label `seen` stands to the trimmed label `label`.
constexpr Relation relate(std::string_view seen, std::string_view label) noexcept {
  Letters a(seen);
  Letters b(label);
  std::size_t n = 0;
  for (; !a.done() && !b.done(); a.next(), b.next(), ++n)
    if (a.peek() != b.peek()) return {};
  if (a.done()) return {b.done() ? Overlap::same : Overlap::start_of, n};
  // More follows: it extends the label only from the end of a word on.
  return {is_letter_or_digit(a.peek()) ? Overlap::none : Overlap::extends, n};
}

// Record 54's label and record 64's, one spelled "coefficent", the other
// "coefficient": a file whose author corrected the one, or misspelled the
// other, has not shifted.
constexpr std::array<std::string_view, 2> gs_labels = {"GS resistance coefficent range",
                                                       "GS resistance coefficient range"};

// The spellings of a record's label that count as its own.
struct Forms {
  std::array<std::string_view, 2> spelling{};
  std::size_t count = 1;
};

constexpr Forms forms(const LayoutRecord& r) noexcept {
  Forms f;
  f.spelling[0] = params::label(r);
  if (f.spelling[0] == gs_labels[0]) f.spelling[f.count++] = gs_labels[1];
  if (f.spelling[0] == gs_labels[1]) f.spelling[f.count++] = gs_labels[0];
  return f;
}

constexpr bool share_label(const LayoutRecord& a, const LayoutRecord& b) noexcept {
  const Forms fa = forms(a);
  const Forms fb = forms(b);
  for (std::size_t i = 0; i < fa.count; ++i)
    for (std::size_t j = 0; j < fb.count; ++j)
      if (relate(fa.spelling[i], fb.spelling[j]).overlap == Overlap::same) return true;
  return false;
}

// The shortest start of another parameter's label that is taken for it.
constexpr std::size_t shortest_abbreviation = 4;

constexpr bool is_own(std::string_view seen, const LayoutRecord& own) noexcept {
  const Forms f = forms(own);
  for (std::size_t i = 0; i < f.count; ++i)
    if (relate(seen, f.spelling[i]).overlap != Overlap::none) return true;
  return false;
}

// Whether `seen` is `word` in either case and a blank after it: "C" of
// Fortran, "REM" of BASIC and batch files.
constexpr bool starts_with_word(std::string_view seen, std::string_view word) noexcept {
  return seen.size() > word.size() &&
         textio::equal_ignoring_case(seen.substr(0, word.size()), word) &&
         is_blank(seen[word.size()]);
}

constexpr bool is_comment(std::string_view seen) noexcept {
  for (const std::string_view mark : {"#", "!", ";", "//", "*", "%", "--"})
    if (seen.starts_with(mark)) return true;
  return starts_with_word(seen, "C") || starts_with_word(seen, "REM");
}

constexpr bool names(std::string_view seen, const LayoutRecord& other,
                     bool abbreviated = true) noexcept {
  const Forms f = forms(other);
  for (std::size_t i = 0; i < f.count; ++i) {
    const Relation r = relate(seen, f.spelling[i]);
    if (r.overlap == Overlap::same || r.overlap == Overlap::extends) return true;
    if (abbreviated && r.overlap == Overlap::start_of && r.length >= shortest_abbreviation)
      return true;
  }
  return false;
}

constexpr LabelVerdict verdict(std::string_view seen, const LayoutRecord& own) noexcept {
  if (seen.empty() || is_own(seen, own)) return LabelVerdict::own;
  if (is_comment(seen)) return LabelVerdict::comment;
  for (const LayoutRecord& other : params::layout) {
    if (other.kind != params::RecordKind::parameter || share_label(other, own)) continue;
    if (names(seen, other)) return LabelVerdict::another;
  }
  return LabelVerdict::unknown;
}

}  // namespace

LabelVerdict judge_label(std::string_view seen, const LayoutRecord& own) noexcept {
  return verdict(trimmed(seen), own);
}

const LayoutRecord* parameter_named(std::string_view seen, const LayoutRecord* near,
                                    bool abbreviated) noexcept {
  seen = trimmed(seen);
  if (seen.empty()) return nullptr;
  if (near != nullptr && names(seen, *near, abbreviated)) return near;
  for (const LayoutRecord& r : params::layout)
    if (r.kind == params::RecordKind::parameter && names(seen, r, abbreviated)) return &r;
  return nullptr;
}

}  // namespace mpar::reader
