/*
 * Runs the command line in process against the parameter file in memory, and reads such a file
 * back through the library for comparison. Both paths set the names, reset the memory and install
 * its calls before any program code runs, then uninstall them. They share that one memory, so each
 * run starts by discarding the state of the last.
 */
#include "program_run.hpp"

#include <cstdio>
#include <cstdlib>

#include "cli/cli.hpp"
#include "textio/record_file.hpp"

namespace mpar::fuzz {
namespace {

using memory::check;

const bool verbose = std::getenv("MPAR_FUZZ_VERBOSE") != nullptr;

void describe(const std::vector<std::string>& args, const Ending& e) {
  std::string text = "run:";
  for (const std::string& a : args) text += " '" + a + "'";
  text += "\n  " + std::to_string(e.log.calls) + " calls, faults met:";
  for (const memory::MetFault& m : e.log.met_faults()) {
    text += std::string(" ") + m.call + " (call " + std::to_string(m.fault.call) + ", kind " +
            std::to_string(static_cast<int>(m.fault.kind)) + ", errno " +
            std::to_string(m.fault.error) + ")";
  }
  text += "\n  status " + std::to_string(e.status) + ", " + std::to_string(e.after.bytes.size()) +
          " bytes left\n  stdout: " + e.log.standard_output.substr(0, 300) +
          "\n  stderr: " + e.log.standard_error + "  console: " + e.log.console;
  std::fprintf(stderr, "%s\n", text.c_str());
}

}  // namespace

Ending run_program(std::vector<std::string> args, const memory::Image& image,
                   std::span<const memory::Fault> faults) {
  // The pointers lead into `args`, taken by value so that the strings are writable and outlive the
  // run; the closing null is not counted in argc.
  std::vector<char*> argv;
  argv.reserve(args.size() + 1);
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  memory::set_names(directory_path);
  memory::reset(image, faults);
  memory::install();
  Ending e;
  e.status = cli::run(static_cast<int>(args.size()), argv.data());
  memory::uninstall();
  // Copied out because the next reset, also the one in `read_back`, replaces the memory's image
  // and log.
  e.after = memory::image();
  e.log = memory::log();
  // Printed before the check, which may end the process.
  if (verbose) describe(args, e);
  check(memory::open_descriptors() == 0, "a descriptor was left open");
  return e;
}

std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const std::size_t lf = text.find('\n');
    // Without this check a missing LF would loop forever: npos + 1 wraps to 0, and nothing would
    // be removed. "a\nb\n" gives "a" and "b"; empty text gives no lines.
    check(lf != std::string_view::npos, "a line on standard error without its LF");
    lines.push_back(text.substr(0, lf));
    text.remove_prefix(lf + 1);
  }
  return lines;
}

Reading read_back(const memory::Image& image, std::string_view path,
                  reader::Strictness strictness) {
  Reading r;
  memory::Image whole = image;
  // Only these two fields are neutralised; others, such as `endless`, stay as the caller set them.
  whole.read_chunk = 0;
  whole.meanwhile = memory::Meanwhile::nothing;
  memory::set_names(directory_path);
  memory::reset(std::move(whole));
  memory::install();
  textio::TextFile file;
  if (textio::open_text_file(file, reader::parameter_file_unit, path, textio::Access::read_only,
                             textio::Missing::fail)) {
    r.status = 12;
  } else {
    r.status = read_parameters(file, r.set, &r.lines, strictness) ? 1 : 0;
    (void)textio::close_text_file(file);
  }
  memory::uninstall();
  return r;
}

}  // namespace mpar::fuzz
