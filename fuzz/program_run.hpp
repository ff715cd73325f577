// The program's run in process for the fuzz targets: the command line's
// `run` on the parameter file in memory, and what it printed.
//
//   const Ending e = run_program({"mpar", "--check", std::string(file_path)}, {.bytes = text});
//   if (e.status == 3) ...                      // e.log.standard_error, e.after.bytes
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "memory_file.hpp"
#include "params/parameter_set.hpp"
#include "reader/reader.hpp"

namespace mpar::fuzz {

// Where the memory file stands, as the program's own "ryn.in" does: in the
// working directory, which the memory holds too. Nothing of it is on disk.
inline constexpr std::string_view directory_path = ".";
inline constexpr std::string_view file_path = "./ryn.in";

struct Ending {
  int status = 0;
  memory::Image after;
  memory::Log log;  // what was printed, too
};

// Runs the command line `args` (the program's name first) on `image`, with
// `faults`. With MPAR_FUZZ_VERBOSE set, the run and its ending are printed.
[[nodiscard]] Ending run_program(std::vector<std::string> args, const memory::Image& image,
                                 std::span<const memory::Fault> faults = {});

// The lines of `text`, each of which must end with LF.
[[nodiscard]] std::vector<std::string_view> lines_of(std::string_view text);

// The file `image` as the library reads it at `path` (`strictness` as a
// run with or without --strict), without faults, with whole reads, and
// with nothing done to it meanwhile.
struct Reading {
  int status = 0;  // 0, 1 (unreadable) or 12 (a failed call)
  params::ParameterSet set;
  params::ValueLines lines{};
};

[[nodiscard]] Reading read_back(const memory::Image& image, std::string_view path,
                                reader::Strictness strictness = reader::Strictness::lenient);

}  // namespace mpar::fuzz
