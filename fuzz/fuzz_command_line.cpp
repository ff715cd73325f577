// Arbitrary command lines, run in process on a parameter file in memory.
//
// The first byte picks the file (`files`), which standard input holds too;
// from 0xF8 on it also makes the file endless to `read` (as /dev/zero is), so
// that --values meets a file past its bound; the rest are the arguments after the program's name
// (the first 8), separated by NUL bytes, in which the byte 1 and the byte after it stand for the
// name of a parameter. The file in memory is "ryn.in" in the working directory ("."), the program's
// own file when no PATH is given.
//
// Checked on every input: a documented status, 16 only when something could
// not be printed, every line on standard error ended by LF; a usage error
// prints its two lines and nothing on standard output and changes nothing,
// and neither it (but for a template delimiter that the file's records hold)
// nor --help, --version or --json-schema takes the file's lock;
// status 0 prints nothing on standard error; no descriptor is left open and
// no lock is misused; the file is left as it was or holds a canonical text,
// which reads back to itself, and a file that may not be written is never
// written.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "memory_file.hpp"
#include "params/fields.hpp"
#include "params/parameter_set.hpp"
#include "program_run.hpp"
#include "writer/writer.hpp"

namespace {

namespace memory = mpar::fuzz::memory;
using memory::check;

// A parameter set with a plausible value in every field.
mpar::params::ParameterSet plausible_set() {
  mpar::params::ParameterSet set;
  std::int32_t n = 1;
  for (const mpar::params::NamedField& f : mpar::params::fields) {
    ++n;
    switch (f.kind) {
      case mpar::params::FieldKind::integer:
        set.*f.integer = n;
        break;
      case mpar::params::FieldKind::real:
        set.*f.real = static_cast<float>(n) / 4;
        break;
      case mpar::params::FieldKind::range:
        set.*f.range = {0.5F, static_cast<float>(n)};
        break;
      case mpar::params::FieldKind::geometry:
        for (auto& row : set.hydraulic_geometry) row = {0.25F, 0.5F, 0.125F, 1.0F};
        break;
    }
  }
  return set;
}

// The canonical text with LF line ends and a comment: readable, not canonical.
std::string relaxed(std::string_view canonical) {
  std::string text = "# edited by hand\n";
  for (const char c : canonical)
    if (c != '\r') text += c;
  return text;
}

memory::Image file(memory::Node node, mode_t permissions, std::string bytes) {
  memory::Image im;
  im.node = node;
  im.permissions = permissions;
  im.standard_input = bytes;
  im.bytes = std::move(bytes);
  return im;
}

std::vector<memory::Image> make_files() {
  const mpar::writer::CanonicalText text = mpar::writer::canonical_text(plausible_set());
  check(text.refused_record == 0, "the plausible values do not fit");
  const std::string canonical(text.view());
  using memory::Node;
  return {
      file(Node::regular, 0644, canonical),
      file(Node::regular, 0644, relaxed(canonical)),
      file(Node::regular, 0444, relaxed(canonical)),
      file(Node::regular, 0644, canonical.substr(0, 1000)),  // ends before its last parameter
      file(Node::regular, 0644, ""),
      file(Node::missing, 0644, ""),
      file(Node::directory, 0755, ""),
      file(Node::dangling_link, 0644, ""),
  };
}

const std::vector<memory::Image>& files() {
  static const std::vector<memory::Image> f = make_files();
  return f;
}

// The byte 1 and the byte after it stand for the name of a parameter, or of
// a row of the hydraulic geometry, so that the fuzzer finds every name.
std::string with_names(std::string_view a) {
  constexpr std::size_t rows = 6;
  std::string out;
  for (std::size_t mark = a.find('\x01'); mark != std::string_view::npos && mark + 1 < a.size();
       mark = a.find('\x01')) {
    out.append(a.substr(0, mark));
    const std::size_t k =
        static_cast<unsigned char>(a[mark + 1]) % (mpar::params::fields.size() + rows);
    if (k < mpar::params::fields.size()) {
      out.append(mpar::params::fields[k].name);
    } else {
      const auto row = static_cast<char>('1' + (k - mpar::params::fields.size()));
      out.append("hydraulic_geometry[").append(1, row).append("]");
    }
    a.remove_prefix(mark + 2);
  }
  out.append(a);
  return out;
}

// More arguments say nothing new about how they are read, and each PATH
// among them costs a whole run: with up to 16, the inputs of more than 8
// took half of the time, and with 8 the fuzzer reaches as many edges.
constexpr std::size_t max_arguments = 8;

// The first bytes that make the file endless: few, since each such run that
// reads the file with --values reads it up to the bound, 64 MiB.
constexpr std::uint8_t endless_file = 0xF8;

std::vector<std::string> arguments(std::string_view data) {
  std::vector<std::string> args = {"mpar"};
  if (data.empty()) return args;
  while (args.size() <= max_arguments) {
    const std::size_t nul = data.find('\0');
    args.push_back(with_names(data.substr(0, nul)));
    if (nul == std::string_view::npos) break;
    data.remove_prefix(nul + 1);
  }
  return args;
}

bool same_file(const memory::Image& a, const memory::Image& b) {
  return a.node == b.node && a.permissions == b.permissions && a.bytes == b.bytes;
}

// A missing file may be left behind empty by a run without PATH.
bool left_behind_empty(const memory::Image& before, const memory::Image& after) {
  return before.node == memory::Node::missing && after.node == memory::Node::regular &&
         after.bytes.empty();
}

bool canonical(const memory::Image& after) {
  const mpar::fuzz::Reading r = mpar::fuzz::read_back(after, mpar::fuzz::file_path);
  return r.status == 0 && mpar::writer::canonical_text(r.set).view() == after.bytes;
}

// What --help, --version and --json-schema print.
bool prints_about_itself(std::string_view out) {
  return out.starts_with("Usage: mpar ") || out.starts_with("mpar ") ||
         out.starts_with("{\n  \"$schema\"");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  (void)files();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  memory::Image before = files()[data[0] % files().size()];
  before.endless = data[0] >= endless_file;
  const std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  const mpar::fuzz::Ending e = mpar::fuzz::run_program(arguments(rest), before);
  const memory::Log& log = e.log;

  check(e.status == 0 || e.status == 1 || e.status == 2 || e.status == 3 || e.status == 12 ||
            e.status == 16,
        "an undocumented status");
  if (log.misuse != nullptr) check(false, log.misuse);
  check(e.status != 16 || log.output_lost, "status 16, yet everything was printed");
  const std::vector<std::string_view> lines = mpar::fuzz::lines_of(log.standard_error);
  if (e.status == 0) check(lines.empty(), "status 0 with a message");
  // Only a template delimiter that the records hold is found after a file
  // was read, each file of the command line in turn; every other usage
  // error comes before any, and is all that the run says.
  const bool read_first = log.standard_error.find("template delimiter") != std::string::npos;
  if (e.status == 2 && !log.output_lost) {
    constexpr std::string_view try_help = "Try 'mpar --help' for more information.";
    if (read_first) {
      check(log.standard_error.find("\n" + std::string(try_help) + "\n") != std::string::npos,
            "a usage error without its two lines");
    } else {
      check(lines.size() == 2 && lines.front().starts_with("mpar: ") && lines.back() == try_help,
            "a usage error without its two lines");
    }
  }
  if ((e.status == 2 && !read_first) ||
      (e.status == 0 && prints_about_itself(log.standard_output))) {
    check(log.locks == 0, "a usage error, help or version took the file");
  }
  if (e.status == 2) {
    check(log.changes == 0, "a usage error changed the file");
    check(log.standard_output.empty(), "a usage error with output");
  }
  if (same_file(before, e.after) || left_behind_empty(before, e.after)) return 0;
  check(e.status != 2, "a usage error changed the file");
  check((before.permissions & 0222) != 0, "a file that may not be written was written");
  check(canonical(e.after), "a rewrite left a file that is not canonical");
  return 0;
}
