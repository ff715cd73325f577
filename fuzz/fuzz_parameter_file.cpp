// The program's whole run on arbitrary bytes of the parameter file: the
// command line's `run` in process, in every mode, on a file in memory whose
// system calls fail where the input says.
//
// An input is a header of ten bytes, then the file's bytes:
//   0     the command line (`commands`)
//   1     the file: what stands at its name, its write bits, the file size
//         limit, whether a console opens; and whether the run is --strict
//   2, 3  a fault: the number of the call that meets it, and what it is
//   4, 5  a second fault
//   6, 7  for --set: the field, and its value
//   8     below 128: reads return all they are asked for; else the most
//         bytes one read returns (1 to 128), so that a small file meets the
//         end of the reader's block anywhere
//   9     a standard stream that is closed, if any; and what another program
//         does while the run waits for its lock (puts the file again, with a
//         comment line more, in its place by a rename; or removes it)
// With PATH "-" the bytes come on standard input instead.
//
// Checked on every run: a documented status, and 16 only when something
// could not be printed; no descriptor left open, no read or write without
// the lock it needs, no wait for the run's own lock, nothing printed into
// the file; nothing written by a run that only reads or on a file that may
// not be written, nothing touched at all with standard input; the lines on
// standard error that the status calls for, and a located second line that
// names the file and a line it has.
//
// A run that meets no fault must end as the file's bytes say (those of the
// file that another program put in its place, if it did): the values
// read from them (as the library reads them, strictly for --strict, the
// setting applied by the values it stands for) decide the JSON, the PEST files, the canonical
// text, whether a value is refused and where, whether the file would be
// rewritten (and the diff, applied to the old bytes, gives the canonical
// text), and what the rewritten file (or standard output) holds, which reads
// back to its own text; a file that may not be written, or a rewrite past
// the size limit, is refused. Where the run rewrites the file's own values,
// the canonical text must also be its records edited one by one and refused
// alike, each record in the layout, and a refusal must be needed. What a
// strict reading accepts, the lenient one reads to the same values; what it
// refuses ends a --strict run with status 1; every rewritten file reads
// strictly.
//
// A run that meets a fault ends as without it, or: status 1 and the file as
// it was; status 3 as without it; status 12 and the file as it was or one
// that reads to the values the run without the fault wrote; status 16 when
// something could not be printed, the file as it was. EINTR and short
// transfers must change nothing at all. The library's own reads of the
// bytes, which the checks compare with, meet neither faults nor short reads.
#include <algorithm>
#include <array>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "calibration/json.hpp"
#include "calibration/pest.hpp"
#include "memory_file.hpp"
#include "mpar/diagnostics.hpp"
#include "params/fields.hpp"
#include "params/layout.hpp"
#include "program_run.hpp"
#include "reader/reader.hpp"
#include "support/records.hpp"
#include "writer/writer.hpp"

namespace {

namespace memory = mpar::fuzz::memory;
using memory::check;
using mpar::fuzz::Ending;
using mpar::fuzz::lines_of;
using mpar::fuzz::read_back;
using mpar::fuzz::Reading;
using mpar::fuzz::run_program;
using mpar::params::FieldKind;
using mpar::params::layout;
using mpar::params::ParameterSet;
using mpar::params::RecordKind;
using mpar::reader::Strictness;
using mpar::testing::Records;

// What the run does with the file, as the option that asks for it.
enum class Mode : std::uint8_t { rewrite, check, diff, json, pest_template, pest_par };

// The run's PATH: the file, the directory that holds it, none (the
// program's own "ryn.in"), or "-" (standard input).
enum class PathForm : std::uint8_t { file, directory, none, input };

struct Command {
  Mode mode;
  const char* option;  // as given; nothing for a rewrite
  bool set;            // with one --set
  PathForm path;
};

constexpr Command commands[] = {
    {Mode::rewrite, nullptr, false, PathForm::file},
    {Mode::rewrite, nullptr, false, PathForm::directory},
    {Mode::rewrite, nullptr, true, PathForm::file},
    {Mode::check, "--check", false, PathForm::file},
    {Mode::diff, "--diff", false, PathForm::file},
    {Mode::json, "--json", false, PathForm::file},
    {Mode::check, "--check", true, PathForm::file},
    {Mode::diff, "-d", true, PathForm::file},
    {Mode::json, "--json", true, PathForm::file},
    {Mode::rewrite, nullptr, false, PathForm::none},
    {Mode::rewrite, nullptr, true, PathForm::none},
    {Mode::check, "-c", false, PathForm::directory},
    {Mode::pest_template, "--template", false, PathForm::file},
    {Mode::pest_par, "--pest-par", false, PathForm::file},
    {Mode::rewrite, nullptr, false, PathForm::input},
    {Mode::rewrite, nullptr, true, PathForm::input},
    {Mode::check, "--check", false, PathForm::input},
    {Mode::diff, "--diff", false, PathForm::input},
    {Mode::json, "--json", true, PathForm::input},
    {Mode::pest_template, "--template==", true, PathForm::directory},
};

bool writes(const Command& c) {
  return c.mode == Mode::rewrite;
}

// Whether the file on disk may change: a rewrite of a path.
bool rewrites_file(const Command& c) {
  return writes(c) && c.path != PathForm::input;
}

// Whether the run prints on standard output when all goes well.
bool prints(const Command& c) {
  return c.mode == Mode::json || c.mode == Mode::pest_template || c.mode == Mode::pest_par ||
         c.mode == Mode::diff || (writes(c) && c.path == PathForm::input);
}

// The errors a call can meet; which ones a call meets is up to the fuzzer.
constexpr int errors[] = {EIO,    ENOSPC, EINTR,  EACCES,     EPERM,  EROFS,  ENOENT,
                          EEXIST, EISDIR, ENOLCK, EOPNOTSUPP, ENOSYS, EINVAL, EFBIG,
                          EDQUOT, ENOMEM, EAGAIN, EBADF,      EMFILE, ENXIO,  EPIPE};
constexpr std::size_t fault_kinds = std::size(errors) + 2;
// Call numbers past the longest run that the inputs make are met by nothing.
constexpr unsigned call_numbers = 48;

memory::Fault fault_of(std::uint8_t call, std::uint8_t kind) {
  const unsigned k = kind % fault_kinds;
  memory::Fault f{call % call_numbers, memory::FaultKind::error, 0};
  if (k < std::size(errors)) {
    f.error = errors[k];
  } else {
    f.kind =
        k == std::size(errors) ? memory::FaultKind::short_transfer : memory::FaultKind::no_transfer;
  }
  return f;
}

// The value texts that --set gives, with the values they stand for.
struct SetValue {
  const char* text;
  float real;
  std::int32_t integer;  // for an integer field; only the first `integer_values` rows
};
constexpr SetValue set_values[] = {
    {"0", 0.0F, 0},
    {"7", 7.0F, 7},
    {"-3", -3.0F, -3},
    {"60000", 60000.0F, 60000},
    {"2147483647", 2147483648.0F, 2147483647},
    {"0.05", 0.05F, 0},
    {"1e8", 1e8F, 0},
    {"-2.5e-3", -2.5e-3F, 0},
    {"3.4e38", 3.4e38F, 0},
    {"123456.7", 123456.7F, 0},
};
constexpr std::size_t integer_values = 5;

// One --set: a field (or one row of the hydraulic geometry) and a value for
// each of its places.
struct Setting {
  const mpar::params::NamedField* field;
  int row;  // 0 to 5, or -1 for the whole field
  const SetValue* value;
  std::string argument;
};

constexpr std::size_t geometry_rows = 6;

Setting setting_of(std::uint8_t field_byte, std::uint8_t value_byte) {
  const std::size_t choice = field_byte % (mpar::params::fields.size() + geometry_rows);
  Setting s{nullptr, -1, nullptr, {}};
  std::string name;
  if (choice < mpar::params::fields.size()) {
    s.field = &mpar::params::fields[choice];
    name = s.field->name;
  } else {
    s.field = mpar::params::find_field("hydraulic_geometry");
    s.row = static_cast<int>(choice - mpar::params::fields.size());
    name = "hydraulic_geometry[" + std::to_string(s.row + 1) + "]";
  }
  const bool integer = s.field->kind == FieldKind::integer;
  s.value = &set_values[value_byte % (integer ? integer_values : std::size(set_values))];
  const std::size_t count = s.row >= 0 ? 4 : mpar::params::value_count(s.field->kind);
  s.argument = name + "=" + (count > 1 ? std::to_string(count) + "*" : "") + s.value->text;
  return s;
}

void apply(const Setting& s, ParameterSet& set) {
  const float v = s.value->real;
  switch (s.field->kind) {
    case FieldKind::integer:
      set.*s.field->integer = s.value->integer;
      break;
    case FieldKind::real:
      set.*s.field->real = v;
      break;
    case FieldKind::range:
      for (float& x : set.*s.field->range) x = v;
      break;
    case FieldKind::geometry:
      for (std::size_t row = 0; row < geometry_rows; ++row) {
        if (s.row < 0 || static_cast<std::size_t>(s.row) == row)
          for (float& x : set.hydraulic_geometry[row]) x = v;
      }
      break;
  }
}

struct Input {
  Command command;
  bool strict;
  memory::Image image;
  memory::Image found;  // the file once `image.meanwhile` has happened
  std::array<memory::Fault, 2> faults;
  std::optional<Setting> setting;
};

constexpr std::size_t header_size = 10;

Input decode(std::string_view data) {
  std::array<std::uint8_t, header_size> h{};
  for (std::size_t i = 0; i < h.size() && i < data.size(); ++i)
    h[i] = static_cast<std::uint8_t>(data[i]);
  Input in;
  in.command = commands[h[0] % std::size(commands)];
  in.strict = (h[1] & 128) != 0;
  constexpr memory::Node nodes[] = {memory::Node::regular,       memory::Node::regular,
                                    memory::Node::regular,       memory::Node::regular,
                                    memory::Node::dangling_link, memory::Node::missing,
                                    memory::Node::directory,     memory::Node::fifo};
  memory::Image& im = in.image;
  im.node = nodes[h[1] & 7];
  im.permissions = (h[1] & 8) != 0 ? 0444 : 0644;
  im.console = (h[1] & 64) != 0;
  im.bytes.assign(data.substr(std::min(data.size(), h.size())));
  // No limit; one below the canonical file's 4384 bytes; none at all; the
  // file's own length.
  const rlim_t limits[] = {RLIM_INFINITY, 4096, 0, im.bytes.size()};
  im.size_limit = limits[(h[1] >> 4) & 3];
  im.read_chunk = h[8] < 128 ? 0 : h[8] - 127U;
  // Mostly all three streams are open, and nothing happens meanwhile.
  im.closed_stream = h[9] % 8 < 5 ? -1 : h[9] % 8 - 5;
  const unsigned meanwhile = (h[9] >> 3) % 8;
  if (meanwhile == 6) {
    im.meanwhile = memory::Meanwhile::replaced;
    im.replacement = "# saved again\n" + im.bytes;
  } else if (meanwhile == 7) {
    im.meanwhile = memory::Meanwhile::removed;
  }
  if (in.command.path == PathForm::input) im.standard_input = im.bytes;
  in.faults = {fault_of(h[2], h[3]), fault_of(h[4], h[5])};
  if (in.command.set) in.setting = setting_of(h[6], h[7]);
  in.found = memory::as_found(im);
  return in;
}

// The file as the run found it under its lock: as another program left it,
// once the run's first lock came.
const memory::Image& found(const Input& in, const Ending& e) {
  return e.log.meanwhile_happened ? in.found : in.image;
}

std::string path_of(const Command& c) {
  switch (c.path) {
    case PathForm::none:
      return "ryn.in";
    case PathForm::input:
      return "<stdin>";
    default:
      return std::string(mpar::fuzz::file_path);
  }
}

Ending run(const Input& in, std::span<const memory::Fault> faults) {
  std::vector<std::string> args = {"mpar"};
  if (in.command.option != nullptr) args.emplace_back(in.command.option);
  if (in.strict) args.emplace_back("--strict");
  if (in.setting) {
    args.emplace_back("--set");
    args.push_back(in.setting->argument);
  }
  switch (in.command.path) {
    case PathForm::file:
      args.emplace_back(mpar::fuzz::file_path);
      break;
    case PathForm::directory:
      args.emplace_back(mpar::fuzz::directory_path);
      break;
    case PathForm::input:
      args.emplace_back("-");
      break;
    case PathForm::none:
      break;
  }
  return run_program(std::move(args), in.image, faults);
}

// The file as the run found it; a missing one may be left behind empty by a
// run that names no PATH, and by no other.
bool unchanged(const Input& in, const Ending& e) {
  const memory::Image& before = found(in, e);
  const memory::Image& after = e.after;
  if (before.node == memory::Node::missing) {
    return after.node == memory::Node::missing ||
           (in.command.path == PathForm::none && after.node == memory::Node::regular &&
            after.bytes.empty());
  }
  return after.node == before.node && after.permissions == before.permissions &&
         after.bytes == before.bytes;
}

// What the run said: on standard error, or on the console when standard
// error is closed.
const std::string& messages(const Input& in, const Ending& e) {
  return in.image.closed_stream == 2 ? e.log.console : e.log.standard_error;
}

bool is_failure_line(std::string_view line) {
  return line.size() > 12 && line.ends_with("unit=12).") && line[0] >= 'A' && line[0] <= 'Z';
}

// The number of lines as grep -n counts them: a last line without its LF
// counts too.
std::size_t line_count(std::string_view bytes) {
  std::size_t count = 0;
  for (const char* p = bytes.data();
       const void* lf =
           std::memchr(p, '\n', static_cast<std::size_t>(bytes.data() + bytes.size() - p));
       p = static_cast<const char*>(lf) + 1)
    ++count;
  return count + (bytes.empty() || bytes.back() == '\n' ? 0 : 1);
}

// The located line names the file (or the directory named for it, or the
// file that a directory in its place would hold) and, when it gives a line
// number, one within the file or just after its end.
void check_located(std::string_view line, std::string path, std::size_t max_line,
                   const Command& c) {
  if (c.path == PathForm::directory &&
      line.starts_with(std::string(mpar::fuzz::directory_path) + ":"))
    path = mpar::fuzz::directory_path;
  if (!line.starts_with(path + ":")) path += "/ryn.in";
  check(line.starts_with(path + ":"), "a located line that does not name the file");
  const std::string_view rest = line.substr(path.size() + 1);
  std::size_t number = 0;
  std::size_t digits = 0;
  for (; digits < rest.size() && rest[digits] >= '0' && rest[digits] <= '9'; ++digits) {
    number = std::min<std::size_t>(number * 10 + static_cast<std::size_t>(rest[digits] - '0'),
                                   SIZE_MAX / 20);
  }
  if (digits > 0) check(number >= 1 && number <= max_line, "a located line past the file's end");
}

// The lines that the status calls for, when all were printed.
void check_lines(const Input& in, const Ending& e) {
  const std::string path = path_of(in.command);
  const std::string& said = messages(in, e);
  const std::vector<std::string_view> lines = lines_of(said);
  check(lines.size() <= 2, "more than two lines of messages");
  switch (e.status) {
    case 0:
      check(lines.empty(), "status 0 with a message");
      return;
    case 1:
      check(!lines.empty() && lines[0] == mpar::reader::read_error_message,
            "status 1 without its message");
      break;
    case 2:
      check(lines.size() == 2 && lines[0].starts_with("mpar: ") &&
                lines[1] == "Try 'mpar --help' for more information.",
            "a usage error without its two lines");
      return;
    case 3:
      check(said == path + ": would be rewritten\n", "status 3 without its line");
      return;
    default:
      check(!lines.empty() && is_failure_line(lines[0]), "status 12 without a failure line");
      break;
  }
  if (lines.size() == 2)
    check_located(lines[1], path, line_count(found(in, e).bytes) + 1, in.command);
}

// What holds for every run, with or without faults.
void check_ending(const Input& in, const Ending& e) {
  const Command& c = in.command;
  check(e.status == 0 || e.status == 1 || e.status == 2 || e.status == 3 || e.status == 12 ||
            e.status == 16,
        "an undocumented status");
  if (e.log.misuse != nullptr) check(false, e.log.misuse);
  if (e.status == 16) check(e.log.output_lost, "status 16, yet everything was printed");
  if (!rewrites_file(c)) check(e.log.changes == 0, "a run that does not rewrite changed the file");
  if (c.path == PathForm::input) check(e.log.opens == 0, "a run on standard input opened the file");
  if ((in.image.permissions & 0222) == 0)
    check(e.log.changes == 0, "a file that may not be written was written");
  if (e.status == 3)
    check(c.mode == Mode::check || c.mode == Mode::diff, "status 3 from a rewrite");
  if (!prints(c)) check(e.log.standard_output.empty(), "output from a quiet run");
  if (!e.log.output_lost) check_lines(in, e);
  // Standard input that cannot be rewritten comes back whole, or not at
  // all when it could not be read to its end.
  if (writes(c) && c.path == PathForm::input && e.status != 0) {
    const std::string& out = e.log.standard_output;
    check(out.empty() || out == in.image.standard_input || e.log.output_lost,
          "standard input given back in part");
  }
  // A failed rewrite may leave new bytes; check_faulted looks at them.
  if (e.status != 12 && e.status != 16 && (e.status != 0 || !rewrites_file(c)))
    check(unchanged(in, e), "a run that did not rewrite changed the file");
}

std::string joined(const Records& records) {
  std::string bytes;
  for (const std::string& r : records) bytes += r + "\r\n";
  return bytes;
}

// The canonical layout whatever the values: every title and rule as in the
// table, every label in front of its values, every record as long as its
// format makes it.
void check_canonical(const Records& records) {
  static const Records zero = mpar::testing::edit_parameter_records(ParameterSet{});
  for (std::size_t i = 0; i < layout.size(); ++i) {
    check(records[i].size() == zero[i].size(), "a record of another length");
    if (layout[i].kind == RecordKind::parameter) {
      check(records[i].starts_with(layout[i].text), "a record without its label");
    } else {
      check(records[i] == layout[i].text, "a header record that is not the layout's");
    }
  }
}

// Applies a unified diff to `text` as patch does; nothing when it does not
// apply.
std::optional<std::string> patched(std::string_view text, std::string_view diff) {
  std::vector<std::string_view> old_lines;  // each with its LF, if it has one
  for (std::size_t start = 0; start < text.size();) {
    const std::size_t lf = text.find('\n', start);
    const std::size_t end = lf == std::string_view::npos ? text.size() : lf + 1;
    old_lines.push_back(text.substr(start, end - start));
    start = end;
  }
  std::vector<std::string_view> d;
  for (std::size_t start = 0; start < diff.size();) {
    const std::size_t lf = diff.find('\n', start);
    if (lf == std::string_view::npos) return std::nullopt;
    d.push_back(diff.substr(start, lf + 1 - start));
    start = lf + 1;
  }
  if (d.size() < 3 || !d[0].starts_with("--- ") || !d[1].starts_with("+++ ")) return std::nullopt;
  std::string out;
  std::size_t next_old = 0;  // old lines before it are done
  for (std::size_t i = 2; i < d.size();) {
    unsigned long a = 0, b = 1, c = 0, e = 1;
    const std::string hunk(d[i]);
    if (std::sscanf(hunk.c_str(), "@@ -%lu,%lu +%lu,%lu @@", &a, &b, &c, &e) != 4) {
      b = e = 1;
      if (std::sscanf(hunk.c_str(), "@@ -%lu +%lu,%lu @@", &a, &c, &e) != 3 &&
          std::sscanf(hunk.c_str(), "@@ -%lu,%lu +%lu @@", &a, &b, &c) != 3 &&
          std::sscanf(hunk.c_str(), "@@ -%lu +%lu @@", &a, &c) != 2)
        return std::nullopt;
    }
    const std::size_t first = b == 0 ? a : a - 1;  // an empty range names the line before
    if (first < next_old || first > old_lines.size()) return std::nullopt;
    for (; next_old < first; ++next_old) out += old_lines[next_old];
    std::size_t removed = 0, added = 0;
    for (++i; i < d.size() && !d[i].starts_with("@@"); ++i) {
      std::string_view line = d[i].substr(1);
      const char mark = d[i][0];
      if (i + 1 < d.size() && d[i + 1] == "\\ No newline at end of file\n") {
        line.remove_suffix(1);
        ++i;
      }
      if (mark == ' ' || mark == '-') {
        if (next_old >= old_lines.size() || old_lines[next_old] != line) return std::nullopt;
        ++next_old;
        ++removed;
        if (mark == ' ') out += line;
      }
      if (mark == ' ' || mark == '+') ++added;
      if (mark == '+') out += line;
      if (mark != ' ' && mark != '-' && mark != '+') return std::nullopt;
    }
    if (removed != b || added != e) return std::nullopt;
  }
  for (; next_old < old_lines.size(); ++next_old) out += old_lines[next_old];
  return out;
}

std::string first_line(const std::string& text) {
  return text.substr(0, text.find('\n'));
}

// The writer's canonical text agrees with its records edited and checked one
// by one: the same bytes, the same refusal, and a refusal that is needed.
void check_records(const ParameterSet& set, const mpar::writer::CanonicalText& canonical) {
  const Records records = mpar::testing::edit_parameter_records(set);
  check_canonical(records);
  const int refused = mpar::testing::first_unreadable_record(records);
  check(canonical.view() == joined(records), "the canonical text is not its records");
  check(canonical.refused_record == refused, "the canonical text refuses another record");
  if (refused == 0) return;
  check(refused >= 1 && refused <= 71 && layout[refused - 1].kind == RecordKind::parameter,
        "a refused record that holds no value");
  // Written anyway, the records would not come back as they are.
  memory::Image refused_file;
  refused_file.bytes = joined(records);
  const Reading again = read_back(refused_file, mpar::fuzz::file_path);
  if (again.status == 0)
    check(mpar::testing::edit_parameter_records(again.set) != records, "a needless refusal");
}

// The ending of a run that a value refused.
void check_refusal(const Input& in, const Ending& r, const mpar::writer::CanonicalText& canonical) {
  const int refused = canonical.refused_record;
  const std::string& said = messages(in, r);
  check(r.status == 12 && first_line(said) == mpar::diagnostics::refusal_line(12, refused),
        "a refused value without its failure line");
  const auto field = mpar::params::value_columns(layout[refused - 1], canonical.refused_value);
  // A value too wide for its field, or an infinity or a NaN that would run
  // into the value before it.
  const std::string descriptor(mpar::textio::notation(field.descriptor).view());
  check(said.find(" does not fit " + descriptor) != std::string::npos ||
            said.find(" cannot be written in the " + descriptor + " field") != std::string::npos,
        "the located line does not say which field the value does not fit");
}

// The ending of --check or --diff on bytes whose canonical text is `text`.
void check_comparison(const Input& in, const Ending& r, std::string_view text) {
  const std::string& old_bytes = found(in, r).bytes;
  check(r.status == (old_bytes == text ? 0 : 3), "--check or --diff misjudged the file");
  if (in.command.mode != Mode::diff || r.status != 3) return;
  const std::string path = path_of(in.command);
  check(r.log.standard_output.starts_with("--- " + path + "\t\n+++ " + path + "\t\n"),
        "a diff of another file");
  const std::optional<std::string> applied = patched(old_bytes, r.log.standard_output);
  check(applied && *applied == text, "the diff does not give the canonical text");
}

// The ending of a rewrite to `text`.
void check_rewrite(const Input& in, const Ending& r, std::string_view text) {
  if (in.command.path == PathForm::input) {
    check(r.status == 0 && r.log.standard_output == text, "standard input not rewritten");
    return;
  }
  const std::string& old_bytes = found(in, r).bytes;
  if ((in.image.permissions & 0222) == 0) {
    check(r.status == 12 && first_line(messages(in, r)) == "Permission denied (unit=12).",
          "a file that may not be written was not refused");
    return;
  }
  if (in.image.size_limit < text.size() && !std::string_view(old_bytes).starts_with(text)) {
    check(r.status == 12 &&
              first_line(messages(in, r)) == "File too large (pwrite, errno=27, unit=12).",
          "a rewrite past the file size limit was not refused");
    return;
  }
  check(r.status == 0 && r.after.bytes == text, "the rewrite is not the canonical text");
  // The run itself read a canonical file to its text when nothing was set.
  if (old_bytes == text && !in.setting) {
    check(r.log.changes == 0, "a canonical file was written");
    return;
  }
  const Reading again = read_back(r.after, mpar::fuzz::file_path, Strictness::strict);
  check(again.status == 0 && mpar::writer::canonical_text(again.set).view() == text,
        "the rewritten file does not read back strictly to its own text");
}

// The ending of the modes that only print.
void check_shown(const Input& in, const Ending& r, const ParameterSet& set) {
  const std::string& out = r.log.standard_output;
  switch (in.command.mode) {
    case Mode::json:
      check(r.status == 0 &&
                out == mpar::calibration::parameters_json(path_of(in.command), set) + "\n",
            "the JSON is not that of the values");
      break;
    case Mode::pest_par:
      check(r.status == 0 && out == mpar::calibration::pest_parameter_values(set),
            "the parameter value file is not that of the values");
      break;
    default: {
      const std::string delimiter = std::string_view(in.command.option).ends_with("==") ? "=" : "~";
      if (mpar::calibration::check_delimiter(delimiter, set).problem !=
          mpar::calibration::DelimiterProblem::none) {
        check(r.status == 2 && out.empty(), "a delimiter in the records was not refused");
      } else {
        check(r.status == 0 && out == mpar::calibration::pest_template(set, delimiter.front()),
              "the template is not that of the values");
      }
      break;
    }
  }
}

// A --strict run without faults, against the strict reading of its bytes
// and the lenient one: what the strict reading refuses, the run refuses;
// what else it refuses, the run without --strict refuses too; and what the
// strict reading takes, the lenient one reads to the same values.
void check_strict_reading(const Input& in, const memory::Image& source, const Reading& strict,
                          const Ending& r) {
  if (strict.status == 1) {
    check(r.status == 1, "a --strict run read what the strict reading refuses");
    return;
  }
  if (r.status == 1) {
    Input lenient_run = in;
    lenient_run.strict = false;
    check(run(lenient_run, {}).status == 1,
          "a --strict run refused what the strict reading and the lenient run take");
  }
  if (strict.status != 0) return;
  const Reading lenient = read_back(source, mpar::fuzz::file_path);
  check(lenient.status == 0 && mpar::calibration::parameters_json("", lenient.set) ==
                                   mpar::calibration::parameters_json("", strict.set),
        "the strict reading took other values than the lenient one");
}

// The run without faults, against what the file's bytes say.
void check_fault_free(const Input& in, const Ending& r) {
  // A run whose printing failed is checked by the rules of every run.
  if (r.log.output_lost) return;
  const Command& c = in.command;
  // Closed, standard input gives nothing to give back.
  if (writes(c) && c.path == PathForm::input && r.status != 0) {
    const std::string given = in.image.closed_stream == 0 ? std::string() : in.image.standard_input;
    check(r.log.standard_output == given, "standard input not given back");
  }
  // A lenient run's status 1 is checked by the rules of every run.
  if (r.status == 1 && !in.strict) return;
  memory::Image source = found(in, r);
  if (c.path == PathForm::input) source.node = memory::Node::regular;
  Reading original = read_back(source, mpar::fuzz::file_path,
                               in.strict ? Strictness::strict : Strictness::lenient);
  if (in.strict) check_strict_reading(in, source, original, r);
  if (r.status == 1) return;
  if (original.status != 0) {
    check(r.status == 12 && original.status == 12, "the run read what the library cannot");
    return;
  }
  ParameterSet& set = original.set;
  if (in.setting) apply(*in.setting, set);
  if (c.mode == Mode::json || c.mode == Mode::pest_par || c.mode == Mode::pest_template) {
    check_shown(in, r, set);
    return;
  }
  const mpar::writer::CanonicalText canonical = mpar::writer::canonical_text(set);
  if (canonical.refused_record != 0) {
    check_refusal(in, r, canonical);
  } else if (!writes(c)) {
    check_comparison(in, r, canonical.view());
  } else {
    check_rewrite(in, r, canonical.view());
  }
  // The values alone decide this, whatever the mode: checked where the run
  // rewrites the file's own values, the dearest check but once per file.
  if (rewrites_file(c) && !in.setting) check_records(set, canonical);
}

// The error that `line` gives for `call`, or -1 when it names another call.
int error_named(std::string_view line, std::string_view call) {
  const std::string named = " (" + std::string(call) + ", errno=";
  const std::size_t at = line.find(named);
  if (at == std::string_view::npos) return -1;
  return std::atoi(std::string(line.substr(at + named.size())).c_str());
}

// Whether the failure line names a call that failed on request, the only
// call of its name in the run, with another error than the one it was made
// to fail with: only the same line from the run without faults excuses that.
bool names_other_error(const Input& in, const Ending& f) {
  const std::string line = first_line(messages(in, f));
  const auto met = f.log.met_faults();
  return std::any_of(met.begin(), met.end(), [&](const memory::MetFault& m) {
    if (!m.may_end_run() || f.log.calls_named(m.call) > 1) return false;
    const int named = error_named(line, m.call);
    const int made = m.fault.kind == memory::FaultKind::no_transfer ? EIO : m.fault.error;
    return named >= 0 && named != made;
  });
}

bool same_ending(const Ending& f, const Ending& r) {
  return f.status == r.status && f.log.standard_output == r.log.standard_output &&
         f.log.standard_error == r.log.standard_error && f.log.console == r.log.console &&
         f.after.bytes == r.after.bytes && f.after.node == r.after.node;
}

// A run with faults, against the same run without them.
void check_faulted(const Input& in, const Ending& f, const Ending& r) {
  if (!f.log.ending_fault_met()) {
    check(same_ending(f, r), "EINTR or a short transfer changed the run's ending");
    return;
  }
  switch (f.status) {
    case 0:
      check(r.status == 0 && f.log.standard_output == r.log.standard_output &&
                f.after.bytes == r.after.bytes,
            "status 0 after a fault, but not the run's ending without it");
      break;
    case 2:
    case 3:
      check(r.status == f.status, "a status that the file does not call for");
      if (!f.log.output_lost)
        check(messages(in, f) == messages(in, r), "a status that says other than without faults");
      break;
    case 12:
    case 16: {
      if (f.status == 12 && !f.log.output_lost && names_other_error(in, f))
        check(first_line(messages(in, f)) == first_line(messages(in, r)),
              "the failure line gives another error than the call met");
      if (unchanged(in, f)) break;
      check(r.status == 0 && rewrites_file(in.command),
            "a run that may not rewrite left other bytes");
      const Reading now = read_back(f.after, mpar::fuzz::file_path);
      check(now.status == 0 && mpar::writer::canonical_text(now.set).view() == r.after.bytes,
            "a failed rewrite left a file that reads to other values");
      break;
    }
    default:
      break;  // status 1: checked with every run
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const Input in = decode(std::string_view(reinterpret_cast<const char*>(data), size));
  const Ending f = run(in, in.faults);
  check_ending(in, f);
  if (f.log.met_count == 0) {
    check_fault_free(in, f);
    return 0;
  }
  // A fault that ended the run with the file as it was is checked in full
  // by now, unless its failure line needs the run without it.
  if (f.log.ending_fault_met() &&
      (f.status == 1 || (f.status == 12 && unchanged(in, f) && !names_other_error(in, f))))
    return 0;
  const Ending r = run(in, {});
  check_ending(in, r);
  check_fault_free(in, r);
  check_faulted(in, f, r);
  return 0;
}
