// Reading a parameter file's text held in memory, as the program reads
// standard input: through a pipe, with no file on disk.
#pragma once

#if !defined(_WIN32)
#include <unistd.h>
#endif

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string_view>

#include <gtest/gtest.h>

#include "reader/reader.hpp"
#include "textio/record_file.hpp"
#include "textio/system_calls.hpp"

namespace mpar::testing {

// `text` (at most a pipe's capacity, 64 KiB) read into `set`. On Windows,
// where the table of system calls makes no pipes, its `read` entry serves
// the text for the life of the read, as the pipe would.
[[nodiscard]] inline std::optional<reader::ReadFailure> read_text(std::string_view text,
                                                                  params::ParameterSet& set,
                                                                  reader::Strictness strictness) {
#if defined(_WIN32)
  static std::string_view unread;
  unread = text;
  const textio::SystemCalls saved = textio::system_calls;
  textio::system_calls.read = [](int, void* buffer, std::size_t count) -> ssize_t {
    const std::size_t n = std::min(count, unread.size());
    std::memcpy(buffer, unread.data(), n);
    unread.remove_prefix(n);
    return static_cast<ssize_t>(n);
  };
  constexpr int stream = 1000;  // served by the entry alone
#else
  int ends[2];
  EXPECT_EQ(pipe(ends), 0);
  EXPECT_EQ(write(ends[1], text.data(), text.size()), static_cast<ssize_t>(text.size()));
  close(ends[1]);
  const int stream = ends[0];
#endif
  std::optional<reader::ReadFailure> failure;
  {
    textio::TextFile file;
    textio::open_text_stream(file, reader::parameter_file_unit, stream, 0);
    failure = reader::read_parameters(file, set, nullptr, strictness);
  }
#if defined(_WIN32)
  textio::system_calls = saved;
#else
  close(stream);
#endif
  return failure;
}

// Reads records into `buffer` until one contains "=" among its first
// buffer.size() characters, as the reader looks for a value record, and
// leaves the text after the first "=" there, padded with blanks.
// `records_read`, when given, counts every record read.
[[nodiscard]] inline textio::Status next_value_text(textio::TextFile& file, std::span<char> buffer,
                                                    std::int64_t* records_read = nullptr) {
  std::string_view text;
  const textio::Status s = reader::detail::find_value_text(file, buffer, records_read, text);
  if (s != textio::Status::ok) return s;
  std::memmove(buffer.data(), text.data(), text.size());
  std::fill(buffer.begin() + static_cast<std::ptrdiff_t>(text.size()), buffer.end(), ' ');
  return s;
}

}  // namespace mpar::testing
