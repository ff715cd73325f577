// The parameter file writer: rewrites "ryn.in" from a `ParameterSet` in the
// canonical layout, 71 records of fixed columns, each followed by CR LF.
//
// The file is rewritten in place (its inode, owner, permissions and links
// stay), and only once every record is known to read back as written: a
// value that cannot be shown in its field never costs the user the file.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "params/columns.hpp"
#include "params/parameter_set.hpp"
#include "textio/failure.hpp"
#include "textio/record_file.hpp"

namespace mpar::writer {

using params::canonical_file_size;

// The canonical file for a `ParameterSet`, built without allocation.
struct CanonicalText {
  std::array<char, canonical_file_size> bytes;
  // 0, or 1 to 71: the first record whose value text would not read back as
  // written (a field of asterisks, two fields run together, or a value the
  // reader rejects). The bytes are complete either way.
  int refused_record = 0;
  // 0 to 3: the value of the refused record that failed, the first that the
  // reader could not read or that read back as other text.
  int refused_value = 0;

  [[nodiscard]] std::string_view view() const noexcept { return {bytes.data(), bytes.size()}; }
  // Record `number` (1 to 71) without its line end.
  [[nodiscard]] std::string_view record(int number) const noexcept;
};

// The canonical text of `set` and the first record, if any, that would not
// read back: `edit_text` and then `check_reading_back`.
[[nodiscard]] CanonicalText canonical_text(const params::ParameterSet& set) noexcept;

// The 71 records of `set` edited into their columns of `text`, unchecked.
void edit_text(const params::ParameterSet& set, CanonicalText& text) noexcept;

// Reads every parameter record of `text` (edited from `set`) back as the
// reader would, and sets `refused_record` and `refused_value` to the first
// that would not read back as written. A text that the reader has just read
// from a file, into `set`, reads back by its reading: it needs no check.
void check_reading_back(CanonicalText& text, const params::ParameterSet& set) noexcept;

// Rewrites the file open on `file` (connected read-write, read or not) with
// `text` from its first record, and closes it: the same descriptor and the
// same lock from the read to the last byte written. A file that already holds
// the canonical text is not written at all. `text` must not be refused.
[[nodiscard]] std::optional<textio::Failure> write_parameter_file(textio::TextFile& file,
                                                                  const CanonicalText& text);

}  // namespace mpar::writer
