// Reading a parameter file's text held in memory, as the program reads
// standard input: through a pipe, with no file on disk.
#pragma once

#include <unistd.h>

#include <optional>
#include <string_view>

#include <gtest/gtest.h>

#include "reader/reader.hpp"
#include "textio/record_file.hpp"

namespace mpar::testing {

// `text` (at most a pipe's capacity, 64 KiB) read into `set`.
[[nodiscard]] inline std::optional<reader::ReadFailure> read_text(std::string_view text,
                                                                  params::ParameterSet& set,
                                                                  reader::Strictness strictness) {
  int ends[2];
  EXPECT_EQ(pipe(ends), 0);
  EXPECT_EQ(write(ends[1], text.data(), text.size()), static_cast<ssize_t>(text.size()));
  close(ends[1]);
  std::optional<reader::ReadFailure> failure;
  {
    textio::TextFile file;
    textio::open_text_stream(file, reader::parameter_file_unit, ends[0], 0);
    failure = reader::read_parameters(file, set, nullptr, strictness);
  }
  close(ends[0]);
  return failure;
}

}  // namespace mpar::testing
