#include "cli/cli.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <exception>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "calibration/json.hpp"
#include "calibration/parameters.hpp"
#include "calibration/pest.hpp"
#include "calibration/schema.hpp"
#include "calibration/values_file.hpp"
#include "cli/diff.hpp"
#include "cli/messages.hpp"
#include "cli/platform.hpp"
#include "cli/problems.hpp"
#include "mpar/diagnostics.hpp"
#include "mpar/session.hpp"
#include "params/fields.hpp"
#include "params/layout.hpp"
#include "params/record_values.hpp"
#include "params/value_names.hpp"
#include "textio/escape.hpp"
#include "textio/system_calls.hpp"

namespace mpar::cli {
namespace {

using calibration::ChosenParameters;
using calibration::DelimiterCheck;
using calibration::DelimiterProblem;
using calibration::ParameterValues;
using calibration::ValuesRead;

// --- The options ---------------------------------------------------------------
//
// One table: each row is an option, with what it does when it is seen. The
// parser reads it, --help is printed from it, the bash completion reads that
// help, and a test holds the README and the man page to it.

struct OptionRow;

// One --set: the values a name picks (a field, part of one, or one value)
// and what they are set to, read once, when the command line is read.
struct Setting {
  params::ValueSpan ref;
  std::string name;
  params::ParameterSet read{};  // holds the values of `ref`
};

// What a run does with each file: rewrite it, or show something of it and
// write nothing.
enum class Mode : std::uint8_t { rewrite, check, diff, validate, json, template_file, pest_par };

struct Options {
  bool help = false;
  bool version = false;
  bool json_schema = false;
  Mode mode = Mode::rewrite;
  const OptionRow* mode_option = nullptr;  // the option that chose the mode
  std::string delimiter = "~";             // of --template
  std::optional<ChosenParameters> chosen;  // of --parameters; none: every real
  std::vector<Setting> settings;
  std::string values_file;  // of --values; empty: none
  std::optional<std::int64_t> row;
  std::optional<std::string> run;  // of --run
  bool ignore_unknown = false;
  std::unique_ptr<ParameterValues> values;  // a large record: only with --values
  std::vector<std::string> paths;
  std::string stdin_name = "<stdin>";  // standard input as located lines name it
  Strictness strictness = Strictness::lenient;
  bool quiet = false;
  ProblemFormat format = ProblemFormat::text;
};

struct UsageError {
  std::string text;
};

// `optional`: a value only as "--name=VALUE", as getopt takes it.
enum class Argument : std::uint8_t { none, required, optional };

// An option as the command line gives it: its row, its value (one without
// data for an optional value that was not given), the options so far, and
// where to say why it cannot be taken.
struct Seen {
  const OptionRow& option;
  std::string_view value;
  Options& options;
  UsageError& error;

  [[nodiscard]] bool refuse(std::string text) const {
    error.text = std::move(text);
    return false;
  }
};

struct OptionRow {
  char short_name;  // '\0': none
  std::string_view long_name;
  Argument argument;
  std::string_view argument_name;  // as --help shows it
  std::string_view help;           // one line of --help
  bool (*seen)(const Seen&);       // what it does; false when it cannot be taken
};

std::optional<Setting> parse_setting(std::string_view arg, UsageError& error);
bool choose(Mode mode, const Seen& s);
std::optional<std::int64_t> row_number(std::string_view text);
bool choose_parameters(const Seen& s);
bool choose_row(const Seen& s);

// What an option of a mode does; one that sets an option to `value`; one
// that keeps its argument.
template <Mode mode>
bool chooses(const Seen& s) {
  return choose(mode, s);
}
template <auto member, auto value = true>
bool sets(const Seen& s) {
  s.options.*member = value;
  return true;
}
template <auto member>
bool keeps(const Seen& s) {
  s.options.*member = s.value;
  return true;
}

constexpr auto option_table = std::to_array<OptionRow>({
    {'c', "check", Argument::none, "", "tell whether a rewrite would change the file",
     chooses<Mode::check>},
    {'d', "diff", Argument::none, "", "as --check, and print the change as a unified diff",
     chooses<Mode::diff>},
    {'\0', "validate", Argument::none, "", "as --check, but passes a file that is not canonical",
     chooses<Mode::validate>},
    {'\0', "json", Argument::none, "", "print the parameters as JSON, one line per file",
     chooses<Mode::json>},
    {'\0', "template", Argument::optional, "CHAR",
     "print a PEST template of the file (delimiter ~)",
     [](const Seen& s) {
       if (s.value.data() != nullptr) s.options.delimiter = s.value;
       return choose(Mode::template_file, s);
     }},
    {'\0', "pest-par", Argument::none, "", "print the values as a PEST parameter value file",
     chooses<Mode::pest_par>},
    {'\0', "parameters", Argument::required, "LIST",
     "the values --template and --pest-par make parameters", choose_parameters},
    {'\0', "set", Argument::required, "NAME=VALUES",
     "set a parameter or some of its values (repeatable)",
     [](const Seen& s) {
       std::optional<Setting> setting = parse_setting(s.value, s.error);
       if (!setting) return false;
       s.options.settings.push_back(std::move(*setting));
       return true;
     }},
    {'\0', "values", Argument::required, "FILE",
     "set values from a JSON object, CSV row or .par file",
     [](const Seen& s) {
       if (!s.options.values_file.empty()) return s.refuse("--values is given twice");
       s.options.values_file = s.value;
       return !s.options.values_file.empty() || s.refuse("--values needs FILE");
     }},
    {'\0', "row", Argument::required, "N", "the row of --values, from 1", choose_row},
    {'\0', "run", Argument::required, "ID", "the row of --values whose run id or name is ID",
     choose_row},
    {'\0', "ignore-unknown", Argument::none, "", "skip names in --values that name no value",
     sets<&Options::ignore_unknown>},
    {'\0', "stdin-filename", Argument::required, "NAME", "standard input's name in messages",
     keeps<&Options::stdin_name>},
    {'\0', "strict", Argument::none, "", "refuse what would be read other than it looks",
     sets<&Options::strictness, Strictness::strict>},
    {'q', "quiet", Argument::none, "", "print no 'would be rewritten' lines: the status says it",
     sets<&Options::quiet>},
    {'\0', "format", Argument::required, "FORMAT",
     "also print each problem on stdout, as github or json",
     [](const Seen& s) {
       if (s.value == "github") {
         s.options.format = ProblemFormat::github;
       } else if (s.value == "json") {
         s.options.format = ProblemFormat::json;
       } else {
         return s.refuse("--format takes github or json, not '" + std::string(s.value) + "'");
       }
       return true;
     }},
    {'\0', "json-schema", Argument::none, "", "print the JSON Schema of --json and exit",
     sets<&Options::json_schema>},
    {'h', "help", Argument::none, "", "print this help and exit", sets<&Options::help>},
    {'\0', "version", Argument::none, "", "print the version and exit", sets<&Options::version>},
});

constexpr std::string_view usage_head =
    "Usage: mpar [OPTION]... [PATH]...\n"
    "Read the catchment model's parameter file and rewrite it in its canonical\n"
    "layout. PATH is a parameter file or a directory that holds ryn.in; without\n"
    "PATH, ryn.in in the current directory (left behind empty when missing);\n"
    "- reads standard input and writes the canonical text to standard output.\n"
    "\n";

constexpr std::string_view usage_tail =
    "\n"
    "--check, --diff, --validate, --json, --template, --pest-par write nothing; with\n"
    "them --set and --values only show the result. Exit status: 0 done; 1 a file\n"
    "could not be read; 2 wrong usage; 3 would be rewritten (--check, --diff); 12 a\n"
    "file could not be rewritten; 16 a message could be written nowhere. See mpar(1).\n";

// The column where the help of every option starts.
constexpr std::size_t help_column = 25;

std::string help_text() {
  std::string text(usage_head);
  for (const OptionRow& o : option_table) {
    std::string left = o.short_name != '\0' ? std::string("  -") + o.short_name + ", " : "      ";
    left += "--";
    left += o.long_name;
    if (o.argument == Argument::required) {
      left += ' ';
      left += o.argument_name;
    } else if (o.argument == Argument::optional) {
      left += "[=";
      left += o.argument_name;
      left += ']';
    }
    left.resize(std::max(help_column, left.size() + 2), ' ');
    text += left;
    text += o.help;
    text += '\n';
  }
  text += usage_tail;
  return text;
}

// Reads `text` into the values of `s.ref`; what is wrong with it, or nothing.
std::string read_setting(std::string_view text, Setting& s) {
  return mpar::read_setting(text, s.read, s.ref);
}

std::optional<Setting> parse_setting(std::string_view arg, UsageError& error) {
  const std::size_t eq = arg.find('=');
  if (eq == std::string_view::npos) {
    error.text = "--set needs NAME=VALUES, not '" + std::string(arg) + "'";
    return std::nullopt;
  }
  Setting s;
  s.name = arg.substr(0, eq);
  const std::string_view values = arg.substr(eq + 1);
  const std::optional<params::ValueSpan> named =
      params::parse_value_name(s.name, params::setting_name_forms);
  if (!named) {
    error.text = diagnostics::unknown_parameter(s.name);
    return std::nullopt;
  }
  s.ref = *named;
  if (const std::string problem = read_setting(values, s); !problem.empty()) {
    error.text = "--set " + s.name + ": " + problem;
    return std::nullopt;
  }
  return s;
}

// The option a long name stands for: the one of that name, or the only one
// whose name starts with it, as getopt takes abbreviations.
const OptionRow* find_long(std::string_view name, UsageError& error) {
  const OptionRow* found = nullptr;
  for (const OptionRow& o : option_table) {
    if (o.long_name == name) return &o;
    if (!o.long_name.starts_with(name)) continue;
    if (found != nullptr) {
      error.text = "option '--" + std::string(name) + "' is ambiguous";
      return nullptr;
    }
    found = &o;
  }
  if (found == nullptr) error.text = "unknown option '--" + std::string(name) + "'";
  return found;
}

const OptionRow* find_short(char name, UsageError& error) {
  for (const OptionRow& o : option_table)
    if (o.short_name == name && name != '\0') return &o;
  error.text = std::string("unknown option '-") + name + "'";
  return nullptr;
}

// One mode per run: --check and --diff go together (--diff is --check that
// shows the change), the others go with none.
bool choose(Mode mode, const Seen& s) {
  Options& o = s.options;
  const bool checks = mode == Mode::check || mode == Mode::diff;
  const bool checked = o.mode == Mode::check || o.mode == Mode::diff;
  if (o.mode_option != nullptr && o.mode != mode && !(checks && checked)) {
    const bool json_first = o.mode == Mode::json || mode == Mode::json;
    if (json_first && (checks || checked))
      return s.refuse("--json cannot be combined with --check or --diff");
    return s.refuse("--" + std::string(s.option.long_name) + " cannot be combined with --" +
                    std::string(o.mode_option->long_name));
  }
  if (!(checked && mode == Mode::check)) o.mode = mode;
  o.mode_option = &s.option;
  return true;
}

// A row number, from 1.
std::optional<std::int64_t> row_number(std::string_view text) {
  std::int64_t n = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (ec != std::errc{} || end != text.data() + text.size() || n < 1) return std::nullopt;
  return n;
}

// --parameters LIST, added to the lists before it.
bool choose_parameters(const Seen& s) {
  if (!s.options.chosen) s.options.chosen.emplace();
  if (std::string problem = s.options.chosen->add_list(s.value); !problem.empty())
    return s.refuse("--parameters: " + problem);
  return true;
}

// --row N or --run ID: one row of --values, picked one way.
bool choose_row(const Seen& s) {
  Options& o = s.options;
  const std::string option = "--" + std::string(s.option.long_name);
  if (o.row || o.run) {
    return s.refuse(o.row.has_value() == (s.option.long_name == "row")
                        ? option + " is given twice"
                        : "--row and --run cannot be combined: each picks the row");
  }
  if (s.option.long_name == "run") {
    if (s.value.empty()) return s.refuse("--run needs an ID");
    o.run = s.value;
    return true;
  }
  o.row = row_number(s.value);
  return o.row.has_value() ||
         s.refuse("--row needs a row number from 1, not '" + std::string(s.value) + "'");
}

// The problems of --format go to standard output, so a run whose standard
// output carries something else (a diff, JSON, a template, the canonical
// text of PATH -) cannot have them.
bool problems_have_standard_output(const Options& o, UsageError& error) {
  if (o.format == ProblemFormat::text) return true;
  if (o.mode != Mode::rewrite && o.mode != Mode::check && o.mode != Mode::validate) {
    // --check after --diff leaves the diff, and names itself last.
    const std::string_view mode = o.mode == Mode::diff ? "diff" : o.mode_option->long_name;
    error.text = "--format cannot be combined with --" + std::string(mode);
    return false;
  }
  if (o.mode == Mode::rewrite && std::find(o.paths.begin(), o.paths.end(), "-") != o.paths.end()) {
    error.text = "--format goes with PATH - only together with --check";
    return false;
  }
  return true;
}

// A long option, "--name", "--name=VALUE" or "--name VALUE", at `args[i]`;
// `i` moves on past a value of its own.
bool take_long(std::span<char*> args, std::size_t& i, Options& o, UsageError& error) {
  const std::string_view body = std::string_view(args[i]).substr(2);
  const std::size_t eq = body.find('=');
  const OptionRow* option = find_long(body.substr(0, eq), error);
  if (option == nullptr) return false;
  std::string_view value;
  if (option->argument == Argument::none) {
    if (eq != std::string_view::npos) {
      error.text = "option '--" + std::string(option->long_name) + "' takes no value";
      return false;
    }
  } else if (eq != std::string_view::npos) {
    value = body.substr(eq + 1);
  } else if (option->argument == Argument::optional) {
    value = {};  // no value: the option's own default
  } else if (i + 1 < args.size()) {
    value = args[++i];
  } else {
    error.text =
        "--" + std::string(option->long_name) + " needs " + std::string(option->argument_name);
    return false;
  }
  return option->seen({*option, value, o, error});
}

// Bundled short options at `args[i]` ("-cd"); one that takes a value takes
// the rest of the argument, or the next one, and `i` moves past it.
bool take_short(std::span<char*> args, std::size_t& i, Options& o, UsageError& error) {
  const std::string_view a = args[i];
  for (std::size_t k = 1; k < a.size(); ++k) {
    const OptionRow* option = find_short(a[k], error);
    if (option == nullptr) return false;
    std::string_view value;
    if (option->argument == Argument::required) {
      if (k + 1 < a.size()) {
        value = a.substr(k + 1);
      } else if (i + 1 < args.size()) {
        value = args[++i];
      } else {
        error.text = std::string("-") + a[k] + " needs " + std::string(option->argument_name);
        return false;
      }
      k = a.size();
    }
    if (!option->seen({*option, value, o, error})) return false;
  }
  return true;
}

// What the options ask of each other, once all of them are read.
bool go_together(const Options& o, UsageError& error) {
  const auto stdin_readers =
      std::count(o.paths.begin(), o.paths.end(), "-") + (o.values_file == "-" ? 1 : 0);
  if (stdin_readers > 1) {
    error.text = "standard input (-) can be read only once";
    return false;
  }
  const char* needs_values = o.row              ? "--row"
                             : o.run            ? "--run"
                             : o.ignore_unknown ? "--ignore-unknown"
                                                : nullptr;
  if (needs_values != nullptr && o.values_file.empty()) {
    error.text = std::string(needs_values) + " goes with --values";
    return false;
  }
  if (o.chosen && o.mode != Mode::template_file && o.mode != Mode::pest_par) {
    error.text = "--parameters goes with --template or --pest-par";
    return false;
  }
  return problems_have_standard_output(o, error);
}

// GNU conventions: long options with "=VALUE" or the next argument as their
// value, bundled short options ("-cd"), "--" ends the options, "-" is a path.
std::optional<Options> parse_options(std::span<char*> args, UsageError& error) {
  Options o;
  bool options_end = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string_view a = args[i];
    if (options_end || a == "-" || !a.starts_with('-')) {
      o.paths.emplace_back(a);
    } else if (a == "--") {
      options_end = true;
    } else if (!(a.starts_with("--") ? take_long : take_short)(args, i, o, error)) {
      return std::nullopt;
    }
  }
  if (!go_together(o, error)) return std::nullopt;
  return o;
}

// What the run is doing: the status that ends the step when it fails, and
// the words for it, so that an exception (memory that runs out for a table
// of many rows or a diff of a long file) ends the run as the step would.
struct Step {
  int status = 0;
  std::string doing;
};

Step step;

std::string mebibytes(std::size_t bytes) {
  return std::to_string(bytes >> 20) + " MiB";
}

// Reads the file of --values, before any parameter file is touched.
bool read_values_file(Options& o, UsageError& error) {
  if (o.values_file.empty()) return true;
  const std::string name = o.values_file == "-" ? o.stdin_name : o.values_file;
  step = {code(ExitStatus::usage_error), "reading the values file " + name};
  std::string bytes;
  if (const std::string why = calibration::read_values_bytes(o.values_file, bytes); !why.empty()) {
    error.text = "--values " + o.values_file + ": " + why;
    return false;
  }
  const calibration::ValuesChoice choice{o.row.value_or(0), o.run, o.ignore_unknown};
  ValuesRead read = calibration::read_values(name, bytes, choice);
  if (!read.values) {
    error.text = read.error;
    return false;
  }
  o.values = std::make_unique<ParameterValues>(std::move(*read.values));
  return true;
}

// What became of standard output in this run: whether anything was written
// to it, and the error of the write that failed, if one did.
struct StandardOutput {
  bool written = false;
  std::optional<int> error;
  bool reported = false;  // a failure was said
};

StandardOutput standard_output;

// Standard output takes the help, the diffs and the JSON, whole or not at
// all: a write that fails or stops short (a full disk, a file size limit, a
// reader that went away) is remembered, and the run ends with it.
bool print(std::string_view text) {
  before_output();
  if (standard_output.error) return false;
  standard_output.written = true;
  standard_output.error = textio::write_all(1, text);
  return !standard_output.error;
}

// A message on standard error (or the console), and the status it leaves.
// A failure line that reaches nobody still ends with its own status: 12 says
// more than 16 about what became of the file.
int report(int status, const std::string& message, const std::string& detail) {
  std::string lines = message + "\n";
  if (!detail.empty()) lines += detail + "\n";
  before_output();
  if (write_message(lines) || status == code(ExitStatus::io_failure)) return status;
  return code(ExitStatus::no_console);
}

// A file's problem: its lines on standard error, and on standard output in
// the form --format asks for.
int report(const Options& o, const Outcome& outcome) {
  if (outcome.status == 0) return 0;
  if (o.format != ProblemFormat::text) (void)print(problem_line(o.format, outcome));
  if (o.quiet && outcome.status == code(ExitStatus::would_rewrite)) return outcome.status;
  return report(outcome.status, outcome.message, outcome.detail);
}

Outcome would_be_rewritten(const std::string& path) {
  Location where{path, 0, {}, "would be rewritten"};
  return {code(ExitStatus::would_rewrite), where.text(), {}, std::move(where)};
}

// A usage line quotes what the user typed, and a line end in an argument
// must not break the line.
int usage(const std::string& text) {
  return report(code(ExitStatus::usage_error), "mpar: " + textio::c_escaped(text),
                "Try 'mpar --help' for more information.");
}

// The ending of the step that `stopped_by` stopped: its status, after one
// line that says what stopped what ("mpar: out of memory while reading
// ryn.in"). Nothing was written: an edit writes only at its very end.
int stopped(const std::exception_ptr& stopped_by) noexcept {
  try {
    std::string what = "an unexpected failure";
    try {
      std::rethrow_exception(stopped_by);
    } catch (const std::bad_alloc&) {
      what = "out of memory";
    } catch (const std::exception& e) {
      what = e.what();
    } catch (...) {
    }
    return report(step.status,
                  "mpar: " + textio::c_escaped(what) + " while " + textio::c_escaped(step.doing),
                  {});
  } catch (...) {
    // Not even the line could be made.
    (void)write_message("mpar: out of memory\n");
    return step.status;
  }
}

// `run()` for one step, with what an exception leaves of it.
template <typename Run>
int guarded(Run&& run) noexcept {
  try {
    return run();
  } catch (...) {
    return stopped(std::current_exception());
  }
}

constexpr textio::LockWait lock_wait{on_wait, nullptr};

bool writes(const Options& o) {
  return o.mode == Mode::rewrite;
}

// A value refused by the writer that came from the file of --values is
// named where it was written there, not where the parameter file had it.
Outcome located(Outcome outcome, const Options& o, const Session& session,
                const std::vector<bool>& from_values, const params::ParameterSet& set) {
  const std::optional<Refusal> refused = session.refusal();
  if (!refused || !o.values) return outcome;
  if (!from_values[static_cast<std::size_t>(refused->record - 1)]) return outcome;
  std::optional<Location> where = o.values->where(refused->record, refused->value);
  if (!where) return outcome;
  where->reason = diagnostics::refused_reason(set, refused->record, refused->value);
  outcome.where = std::move(*where);
  outcome.detail = outcome.where.text();
  return outcome;
}

// Puts the values of --values and then of --set into `set`; a value from
// either stands on no line of the file. `from_values` learns which records
// hold values of --values.
void apply_settings(const Options& o, params::ParameterSet& set, ValueLines& lines,
                    std::vector<bool>& from_values) {
  from_values.assign(params::layout.size(), false);
  if (o.values) {
    o.values->apply_to(set);
    for (const params::LayoutRecord& r : params::layout) {
      for (std::size_t i = 0; i < r.field.value_count(); ++i) {
        if (!o.values->gives(params::record_value(r, i))) continue;
        from_values[static_cast<std::size_t>(r.number - 1)] = true;
        lines[static_cast<std::size_t>(r.number - 1)] = 0;
      }
    }
  }
  for (const Setting& s : o.settings) {
    for (std::size_t i = 0; i < s.ref.value_count(); ++i)
      params::copy_value(set, s.read, s.ref.value(i));
    for (const params::LayoutRecord& r : params::layout) {
      if (r.kind != params::RecordKind::parameter || !s.ref.overlaps(r.field)) continue;
      lines[static_cast<std::size_t>(r.number - 1)] = 0;
      from_values[static_cast<std::size_t>(r.number - 1)] = false;
    }
  }
}

// How much of standard input memory holds: far more than any parameter
// file, little enough for any machine. The filter spills what comes past it
// into a temporary file, so that it can give back an input of any length;
// --diff, which holds all of it to show it, takes no more than this.
constexpr std::size_t stdin_memory_bound = std::size_t{8} << 20;

// A diff of standard input that came longer than --diff takes: the read
// failure, with the line that says why.
Outcome too_long_for_diff(const Options& o, Outcome outcome) {
  Location where{o.stdin_name,
                 0,
                 {},
                 "longer than " + mebibytes(stdin_memory_bound) +
                     ": --diff shows standard input only up to that size"};
  outcome.detail = where.text();
  outcome.where = std::move(where);
  return outcome;
}

// --check and --diff: what a rewrite would do, with nothing written;
// --validate: whether it could.
int check(const Options& o, Session& session, const params::ParameterSet& set,
          const ValueLines& lines, const std::vector<bool>& from_values) {
  writer::CanonicalText canonical;
  bool same = false;
  if (Outcome c = session.compare(set, &lines, canonical, same); c.status != 0)
    return report(o, located(c, o, session, from_values, set));
  if (same || o.mode == Mode::validate) return 0;
  if (o.mode == Mode::diff) {
    std::string current;
    if (Outcome w = session.whole(current); w.status != 0)
      return report(o, session.too_long() ? too_long_for_diff(o, std::move(w)) : w);
    // A diff that could not be shown ends the run with that failure.
    if (!print(unified_diff(session.path(), current, canonical.view())))
      return code(ExitStatus::would_rewrite);
  }
  return report(o, would_be_rewritten(session.path()));
}

// The values of --parameters, or every real.
ChosenParameters chosen(const Options& o) {
  return o.chosen.value_or(ChosenParameters::every_real());
}

// The modes that only print: the JSON, the PEST template, the parameter
// value file. A delimiter that the file's own records hold is found only now,
// and is the usage error it would have been on the command line.
int show(const Options& o, const Session& session, const params::ParameterSet& set) {
  switch (o.mode) {
    case Mode::json:
      (void)print(calibration::parameters_json(session.path(), set) + "\n");
      return 0;
    case Mode::template_file: {
      const DelimiterCheck d = calibration::check_delimiter(o.delimiter, set, chosen(o));
      if (d.problem != DelimiterProblem::none) return usage(d.message);
      (void)print(calibration::pest_template(set, o.delimiter.front(), chosen(o)));
      return 0;
    }
    case Mode::pest_par:
      (void)print(calibration::pest_parameter_values(set, chosen(o)));
      return 0;
    default:
      return 0;
  }
}

bool shows(const Options& o) {
  return o.mode == Mode::json || o.mode == Mode::template_file || o.mode == Mode::pest_par;
}

struct Keeping {
  std::size_t memory;
  textio::Beyond beyond;
};

// What each mode keeps of standard input: the filter all of it, to give it
// back when it cannot be read; --diff all of it up to the bound, to show it;
// --check no more than the canonical text, to compare them; the modes that
// show the values none.
Keeping keeping(const Options& o) {
  if (shows(o)) return {0, textio::Beyond::forget};
  if (o.mode == Mode::diff) return {stdin_memory_bound, textio::Beyond::refuse};
  if (o.mode == Mode::check || o.mode == Mode::validate)
    return {params::canonical_file_size, textio::Beyond::forget};
  return {stdin_memory_bound, textio::Beyond::spill};
}

// A failure of PATH "-": the filter first gives the input back as it came,
// so that an editor's buffer stays as it was, and says so when it cannot.
int stdin_failure(const Options& o, Session& session, Outcome failure) {
  if (session.too_long()) return report(o, too_long_for_diff(o, std::move(failure)));
  if (writes(o)) {
    if (const std::optional<Location> lost = session.give_back(print)) {
      if (!failure.detail.empty()) failure.detail += '\n';
      failure.detail += lost->text();
    }
  }
  return report(o, failure);
}

// PATH "-": the file comes on standard input, and the canonical text goes to
// standard output; nothing on disk is touched. When the input cannot be read
// or a value is refused, it is given back as it came (an editor's buffer then
// stays as it was), and the lines on standard error say why.
int filter(const Options& o, Session& session) {
  params::ParameterSet set;
  ValueLines lines{};
  std::vector<bool> from_values;
  const Keeping keep = keeping(o);
  if (Outcome r =
          session.open_stream(0, o.stdin_name, keep.memory, keep.beyond, o.strictness, set, lines);
      r.status != 0)
    return stdin_failure(o, session, std::move(r));
  apply_settings(o, set, lines, from_values);
  if (shows(o)) return show(o, session, set);
  if (!writes(o)) return check(o, session, set, lines, from_values);
  writer::CanonicalText canonical;
  bool same = false;
  if (Outcome c = session.compare(set, &lines, canonical, same); c.status != 0)
    return stdin_failure(o, session, located(c, o, session, from_values, set));
  (void)print(canonical.view());
  return 0;
}

int handle_standard_input(const Options& o) {
  Session session;
  step = {code(ExitStatus::read_failure), "reading " + o.stdin_name};
  try {
    return filter(o, session);
  } catch (...) {
    const std::exception_ptr stopped_by = std::current_exception();
    // Given back once: not after the canonical text or the input went out.
    try {
      if (writes(o) && !standard_output.written) (void)session.give_back(print);
    } catch (...) {
    }
    return stopped(stopped_by);
  }
}

// One PATH, from the open to the last byte written, through one descriptor:
// a run that rewrites holds the file alone from its read to its rewrite.
int handle(const Options& o, std::string_view path, bool named) {
  if (named && path == "-") return handle_standard_input(o);
  step = {code(ExitStatus::read_failure), "reading " + std::string(path)};
  params::ParameterSet set;
  ValueLines lines{};
  std::vector<bool> from_values;
  // Only the normal run on the default file keeps its old habit of leaving
  // a missing file behind empty; a PATH with a typo in it creates nothing.
  const Missing missing = writes(o) && !named ? Missing::create : Missing::fail;
  Session session(lock_wait);
  if (Outcome r =
          session.open(path, writes(o) ? Purpose::edit : Purpose::read, missing,
                       named ? Lookup::file_or_directory : Lookup::file, o.strictness, set, lines);
      r.status != 0)
    return report(o, r);
  apply_settings(o, set, lines, from_values);
  if (shows(o)) return show(o, session, set);
  if (writes(o)) {
    step = {code(ExitStatus::io_failure), "rewriting " + session.path()};
    return report(o, located(session.rewrite(set, &lines), o, session, from_values, set));
  }
  return check(o, session, set, lines, from_values);
}

// The status of a run whose standard output failed: 16, after the line that
// says so; `status` when it did not.
int output_failure(int status) {
  if (!standard_output.error) return status;
  const int error = *standard_output.error;
  standard_output.error.reset();
  standard_output.reported = true;
  (void)report(code(ExitStatus::no_console), "mpar: standard output: " + textio::error_text(error),
               {});
  return code(ExitStatus::no_console);
}

// The command line and the file of --values, then each PATH on its own: an
// exception that stops one of them leaves the others to run.
int run_steps(std::span<char*> args) {
  UsageError error;
  std::optional<Options> o = parse_options(args, error);
  if (!o || !read_values_file(*o, error)) return usage(error.text);
  int status = 0;
  if (o->help) {
    (void)print(help_text());
  } else if (o->version) {
    (void)print("mpar " MPAR_VERSION "\n");
  } else if (o->json_schema) {
    (void)print(calibration::parameters_schema());
  } else if (o->paths.empty()) {
    status = guarded([&] { return handle(*o, params::parameter_file_name, false); });
  } else {
    for (const std::string& named : o->paths) {
      status = std::max(status, guarded([&] { return handle(*o, named, true); }));
      if (standard_output.error) break;  // what follows could not be shown either
    }
  }
  return status;
}

}  // namespace

int run(int argc, char** argv) noexcept {
  standard_output = {};
  step = {code(ExitStatus::usage_error), "reading the command line"};
  const std::span<char*> args(argv + (argc > 0 ? 1 : 0), argc > 0 ? argc - 1 : 0);
  const int status = guarded([&] { return run_steps(args); });
  return guarded([&] { return output_failure(status); });
}

int close_standard_output(int status) noexcept {
  // Each failure of standard output is said once: after a write that failed,
  // the close has nothing to add.
  if (!standard_output.written || standard_output.reported) return status;
  standard_output.written = false;
  if (const auto failure = textio::close_descriptor(1)) standard_output.error = failure->error;
  return guarded([&] { return output_failure(status); });
}

}  // namespace mpar::cli
