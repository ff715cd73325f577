/*
 * Turns the command line into a run over one or more parameter files. The arguments are parsed
 * whole first, and each setting's values are checked then, so a usage error ends the run before a
 * file is opened. After that each path goes through the same steps: read the file into a parameter
 * set, lay the settings over it, then print JSON, compare with the canonical text, or rewrite the
 * file. Messages go out through report, which also yields the exit status, and the highest status
 * of the paths is returned.
 */
#include "mpar/cli.hpp"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "mpar/diagnostics.hpp"
#include "mpar/diff.hpp"
#include "mpar/json.hpp"
#include "mpar/mpar.hpp"
#include "params/fields.hpp"
#include "stop/stop.hpp"
#include "textio/free_form.hpp"

namespace mpar::cli {
namespace {

constexpr int code(stop::ExitStatus s) noexcept {
  return static_cast<int>(s);
}

constexpr std::string_view default_file = "ryn.in";

constexpr std::string_view help_text =
    "Usage: mpar [OPTION]... [PATH]...\n"
    "Read the catchment model's parameter file and rewrite it in its canonical\n"
    "layout. PATH is a parameter file or a directory that holds ryn.in; without\n"
    "PATH, ryn.in in the current directory (left behind empty when missing).\n"
    "\n"
    "  -c, --check            tell whether a rewrite would change the file;\n"
    "                         write nothing\n"
    "  -d, --diff             as --check, and print the change as a unified diff\n"
    "      --json             print the parameters as JSON, one line per file;\n"
    "                         write nothing\n"
    "      --set NAME=VALUES  set a parameter, then rewrite (repeatable); VALUES\n"
    "                         in free form as in the file: 0.05,0.08 or 2*0.5;\n"
    "                         with --check, --diff or --json nothing is written\n"
    "  -h, --help             print this help and exit\n"
    "      --version          print the version and exit\n"
    "\n"
    "Exit status: 0 done; 1 a file could not be read; 2 wrong usage; 3 a file\n"
    "would be rewritten (--check, --diff); 12 a file could not be rewritten;\n"
    "16 a message could be written nowhere. See mpar(1).\n";

// One --set: the field (or one row of the hydraulic geometry) and its values.
struct Setting {
  // Points to the table entry that find_field returned; parse_setting hands out no setting while
  // this is null, so later code follows it unchecked.
  const params::NamedField* field = nullptr;
  int row = -1;  // 0 to 5 for hydraulic_geometry[1] to [6]; -1 for the whole field
  // Kept as text and parsed again for each file, because the places the values go to belong to
  // that file's parameter set.
  std::string values;
  std::string name;
};

// The flags are independent here; parse_options refuses json together with check or diff, and with
// none of the three set the file is rewritten.
struct Options {
  bool help = false;
  bool version = false;
  bool check = false;
  bool diff = false;
  bool json = false;
  std::vector<Setting> settings;
  std::vector<std::string> paths;
};

struct UsageError {
  std::string text;
};

// One row of the hydraulic geometry takes 4 values; without a row the count follows from the
// field's kind.
std::size_t value_count(const Setting& s) {
  return s.row >= 0 ? 4 : params::value_count(s.field->kind);
}

// Where free-form input stores the values of a setting in `set`.
std::vector<textio::ValueTarget> targets_of(const Setting& s, params::ParameterSet& set) {
  // The targets refer into the set, so it must outlive them. Values are stored in the order of
  // this list: a setting for hydraulic_geometry[3] has row 2 and gives the 4 values of that row,
  // while row -1 gives all rows one after the other.
  std::vector<textio::ValueTarget> t;
  switch (s.field->kind) {
    case params::FieldKind::integer:
      t.push_back(textio::ValueTarget::of(set.*s.field->integer));
      break;
    case params::FieldKind::real:
      t.push_back(textio::ValueTarget::of(set.*s.field->real));
      break;
    case params::FieldKind::range:
      for (float& v : set.*s.field->range) t.push_back(textio::ValueTarget::of(v));
      break;
    case params::FieldKind::geometry:
      for (std::size_t row = 0; row < set.hydraulic_geometry.size(); ++row) {
        if (s.row >= 0 && static_cast<std::size_t>(s.row) != row) continue;
        for (float& v : set.hydraulic_geometry[row]) t.push_back(textio::ValueTarget::of(v));
      }
      break;
  }
  return t;
}

// Whether canonical record `r` carries (part of) the setting's field.
bool carries(const params::LayoutRecord& r, const Setting& s) {
  // A field is recognised by comparing pointers to members, and the shape is tested first so that
  // the member compared is the one this record uses. A geometry setting without a row matches
  // every geometry record.
  const params::FieldRef& f = r.field;
  switch (s.field->kind) {
    case params::FieldKind::integer:
      return f.shape == params::FieldShape::integer && f.integer == s.field->integer;
    case params::FieldKind::real:
      return f.shape == params::FieldShape::real && f.real == s.field->real;
    case params::FieldKind::range:
      return f.shape == params::FieldShape::range && f.range == s.field->range;
    case params::FieldKind::geometry:
      return f.shape == params::FieldShape::geometry_row && (s.row < 0 || f.row == s.row);
  }
  return false;
}

// The number of single-character insertions, deletions and replacements that turn one name into
// the other, computed with one row of the table instead of all of it. From "ab" to "b" the row
// goes from 0 1 to 1 1 to 2 1, so the distance is 1.
std::size_t edit_distance(std::string_view a, std::string_view b) {
  std::vector<std::size_t> row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      // Saved before it is overwritten: row[j] still holds the value for the shorter prefix of a,
      // which is the diagonal of the next column, while row[j - 1] is already the new one.
      const std::size_t above = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

// Suggests the nearest field name, the earlier one in the table on a tie. The distance allowed
// grows with the name: up to 2 for names shorter than 12 characters, 5 for one of 20. Beyond that
// a guess would mislead, so the hint says where the names are listed.
std::string name_hint(std::string_view name) {
  const params::NamedField* best = nullptr;
  std::size_t best_distance = 0;
  for (const params::NamedField& f : params::fields) {
    const std::size_t d = edit_distance(name, f.name);
    if (best == nullptr || d < best_distance) {
      best = &f;
      best_distance = d;
    }
  }
  if (best_distance <= std::max<std::size_t>(2, name.size() / 4))
    return "; did you mean '" + std::string(best->name) + "'?";
  return "; the names are the keys of 'mpar --json'";
}

// Splits at the first "=", so any later one belongs to the values. On failure error.text is filled
// and nothing is returned.
std::optional<Setting> parse_setting(std::string_view arg, UsageError& error) {
  const std::size_t eq = arg.find('=');
  if (eq == std::string_view::npos) {
    error.text = "--set needs NAME=VALUES, not '" + std::string(arg) + "'";
    return std::nullopt;
  }
  Setting s;
  s.name = arg.substr(0, eq);
  s.values = arg.substr(eq + 1);
  std::string_view name = s.name;
  constexpr std::string_view geometry = "hydraulic_geometry[";
  // The size test admits exactly one character and the closing bracket after the prefix, and that
  // character must be 1 to 6. Any other spelling is looked up as it stands.
  if (name.starts_with(geometry) && name.size() == geometry.size() + 2 && name.back() == ']' &&
      name[geometry.size()] >= '1' && name[geometry.size()] <= '6') {
    s.row = name[geometry.size()] - '1';
    name = "hydraulic_geometry";
  }
  s.field = params::find_field(name);
  if (s.field == nullptr) {
    error.text = "unknown parameter '" + s.name + "'" + name_hint(s.name);
    return std::nullopt;
  }
  const bool integer = s.field->kind == params::FieldKind::integer;
  // Needs the field and the row to be set already, since both decide how many values are expected.
  // An empty text means no problem.
  if (const std::string problem =
          diagnostics::values_problem(s.values, integer, value_count(s), true);
      !problem.empty()) {
    error.text = "--set " + s.name + ": " + problem;
    return std::nullopt;
  }
  return s;
}

// Reads all arguments before anything acts on them, so --help followed by an unknown option is
// still a usage error.
std::optional<Options> parse_options(std::span<char*> args, UsageError& error) {
  Options o;
  bool options_end = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string_view a = args[i];
    // A lone "-" is taken as a path, and so is everything after "--", which lets a file name begin
    // with a dash.
    if (options_end || a == "-" || !a.starts_with('-')) {
      o.paths.emplace_back(a);
    } else if (a == "--") {
      options_end = true;
    } else if (a == "-h" || a == "--help") {
      o.help = true;
    } else if (a == "--version") {
      o.version = true;
    } else if (a == "-c" || a == "--check") {
      o.check = true;
    } else if (a == "-d" || a == "--diff") {
      o.diff = true;
    } else if (a == "--json") {
      o.json = true;
    } else if (a == "--set" || a.starts_with("--set=")) {
      std::string_view value;
      if (a == "--set") {
        if (i + 1 == args.size()) {
          error.text = "--set needs NAME=VALUES";
          return std::nullopt;
        }
        // Takes the next argument whatever it looks like, and steps over it so that the loop does
        // not read it as an option or path.
        value = args[++i];
      } else {
        value = a.substr(6);
      }
      std::optional<Setting> s = parse_setting(value, error);
      if (!s) return std::nullopt;
      o.settings.push_back(std::move(*s));
    } else {
      error.text = "unknown option '" + std::string(a) + "'";
      return std::nullopt;
    }
  }
  // Tested after the loop because the options may come in any order.
  if (o.json && (o.check || o.diff)) {
    error.text = "--json cannot be combined with --check or --diff";
    return std::nullopt;
  }
  return o;
}

// Standard output takes the diffs and the JSON; what cannot be written there
// is lost, as for any filter whose reader went away.
void print(std::string_view text) {
  if (!text.empty()) (void)std::fwrite(text.data(), 1, text.size(), stdout);
}

// A message on standard error (or the console), and the status it leaves.
// A failure line that reaches nobody still ends with its own status: 12 says
// more than 16 about what became of the file.
int report(int status, const std::string& message, const std::string& detail) {
  std::string lines = message + "\n";
  if (!detail.empty()) lines += detail + "\n";
  // Flushed first so that a diff already printed comes out ahead of the message about it.
  std::fflush(stdout);
  if (stop::write_message(lines) || status == code(stop::ExitStatus::io_failure)) return status;
  return code(stop::ExitStatus::no_console);
}

int report(const Outcome& o) {
  return o.status == 0 ? 0 : report(o.status, o.message, o.detail);
}

bool writes(const Options& o) {
  return !o.check && !o.diff && !o.json;
}

// --check and --diff: what a rewrite would do, with nothing written.
int check(const Options& o, const std::filesystem::path& path, const params::ParameterSet& set,
          const ValueLines& lines) {
  std::string canonical;
  // The canonical text is made first, so a failure to make it is reported without reading the
  // file's bytes again.
  if (Outcome c = canonical_text(path, set, lines, canonical); c.status != 0) return report(c);
  std::string current;
  if (Outcome b = file_bytes(path, current); b.status != 0) return report(b);
  // Compares bytes, so a file with the same values in another layout still counts as one to be
  // rewritten.
  if (current == canonical) return 0;
  if (o.diff) print(unified_diff(path.native(), current, canonical));
  return report(code(stop::ExitStatus::would_rewrite), path.native() + ": would be rewritten", {});
}

// Settings are applied in the order given, so the later of two for the same field wins.
int handle(const Options& o, const std::filesystem::path& path, bool named) {
  params::ParameterSet set;
  ValueLines lines{};
  // Only the normal run on the default file keeps its old habit of leaving
  // a missing file behind empty; a PATH with a typo in it creates nothing.
  const Missing missing = writes(o) && !named ? Missing::create : Missing::fail;
  if (Outcome r = read_file(path, set, missing, lines); r.status != 0) return report(r);
  for (const Setting& s : o.settings) {
    const std::vector<textio::ValueTarget> t = targets_of(s, set);
    // Checked when the command line was read; the same text reads the same.
    (void)textio::parse_free_values(s.values, t);
    // A value that came from the command line stands on no line of the file.
    for (const params::LayoutRecord& r : params::layout)
      if (carries(r, s)) lines[static_cast<std::size_t>(r.number - 1)] = 0;
  }
  if (o.json) {
    print(parameters_json(path.native(), set) + "\n");
    return 0;
  }
  if (writes(o)) return report(write_file(path, set, lines));
  return check(o, path, set, lines);
}

// A named directory stands for the parameter file in it.
std::filesystem::path resolve(std::string_view named) {
  std::filesystem::path p(named);
  std::error_code ec;
  // The error code keeps is_directory from throwing; on an error it returns false and the path
  // stays as named, leaving the failure to the read.
  if (std::filesystem::is_directory(p, ec)) p /= default_file;
  return p;
}

}  // namespace

int run(int argc, char** argv) {
  UsageError error;
  // Skips the program name, and yields an empty span when argc is 0.
  const std::span<char*> args(argv + (argc > 0 ? 1 : 0), argc > 0 ? argc - 1 : 0);
  const std::optional<Options> o = parse_options(args, error);
  if (!o) {
    return report(code(stop::ExitStatus::usage_error), "mpar: " + error.text,
                  "Try 'mpar --help' for more information.");
  }
  if (o->help) {
    print(help_text);
    return 0;
  }
  if (o->version) {
    print("mpar " MPAR_VERSION "\n");
    return 0;
  }
  // Passing false marks the file as not named by the user, which is what allows a missing one to
  // be created.
  if (o->paths.empty()) return handle(*o, std::filesystem::path(default_file), false);
  // A failed path does not stop the ones after it: statuses 0, 3 and 1 end as 3.
  int status = 0;
  for (const std::string& named : o->paths)
    status = std::max(status, handle(*o, resolve(named), true));
  return status;
}

}  // namespace mpar::cli
