// The program among the tools that run it for people: pre-commit with the
// repository's hooks, and bash with the completion file. Each runs as a
// user's machine runs it, offline, in scratch directories.
#include <algorithm>
#include <cstddef>
#include <filesystem>
#include <ostream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "params/fields.hpp"
#include "support/run_program.hpp"

namespace mpar::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

const fs::path source_dir = MPAR_SOURCE_DIR;
const std::string program_dir = fs::path(MPAR_EXECUTABLE).parent_path().string();

std::string untidy_file() {
  return example_with_record(23, "Threshold area = 50000");
}

// --- pre-commit ---------------------------------------------------------------

// A home, a cache and a PATH of their own: the installed mpar is this
// build's, git and pre-commit come from the system, and nothing may reach a
// network (git takes local paths only, HTTP goes to a port nobody serves).
std::vector<std::string> offline_env(const TempDir& scratch) {
  return {"HOME=" + (scratch / "home").string(),
          "PRE_COMMIT_HOME=" + (scratch / "cache").string(),
          "XDG_CACHE_HOME=" + (scratch / "cache").string(),
          "PATH=" + program_dir + ":/usr/bin:/bin",
          "GIT_CONFIG_NOSYSTEM=1",
          "GIT_ALLOW_PROTOCOL=file",
          "GIT_AUTHOR_NAME=test",
          "GIT_AUTHOR_EMAIL=test@example.invalid",
          "GIT_COMMITTER_NAME=test",
          "GIT_COMMITTER_EMAIL=test@example.invalid",
          "http_proxy=http://127.0.0.1:9",
          "https_proxy=http://127.0.0.1:9",
          "no_proxy="};
}

RunResult git(const fs::path& dir, const std::vector<std::string>& args,
              const std::vector<std::string>& env) {
  RunResult r = run_program("/usr/bin/git", dir, {.args = args, .env = env});
  EXPECT_EQ(r.exit_status, 0) << "git " << args.front() << ": " << r.err;
  return r;
}

struct HookRun {
  int status;
  std::string output;
};

// `pre-commit try-repo` of the hooks repository with hook `hook`, on what is
// staged in `work`.
HookRun try_hook(const fs::path& hooks, const fs::path& work, const std::string& hook,
                 const std::vector<std::string>& env) {
  const RunResult r = run_program("/usr/bin/pre-commit", work,
                                  {.args = {"try-repo", hooks.string(), hook}, .env = env});
  return {r.exit_status, r.out + r.err};
}

// A scratch repository holding, staged, a file that is not canonical, a
// canonical one, and two that the hooks must leave alone by their names.
struct Checkout {
  TempDir scratch;
  fs::path hooks = scratch / "hooks";
  fs::path work = scratch / "work";
  std::vector<std::string> env = offline_env(scratch);

  Checkout() {
    for (const char* d : {"home", "cache", "hooks", "work", "work/a", "work/b", "work/c"})
      fs::create_directory(scratch / d);
    // The hooks as the repository holds them now, committed on their own.
    fs::copy_file(source_dir / ".pre-commit-hooks.yaml", hooks / ".pre-commit-hooks.yaml");
    git(hooks, {"init", "-q"}, env);
    git(hooks, {"add", "."}, env);
    git(hooks, {"commit", "-q", "-m", "hooks"}, env);
    git(work, {"init", "-q"}, env);
    write_file(work / "a/ryn.in", untidy_file());
    write_file(work / "b/ryn.in", example_file());
    write_file(work / "c/ryn.in.orig", untidy_file());
    write_file(work / "c/old-ryn.in", untidy_file());
    stage();
  }
  void stage() { git(work, {"add", "-A"}, env); }
  std::string at(const char* name) const { return read_file(work / name); }
  void expect_left_alone() const {
    EXPECT_EQ(at("b/ryn.in"), example_file());
    EXPECT_EQ(at("c/ryn.in.orig"), untidy_file());
    EXPECT_EQ(at("c/old-ryn.in"), untidy_file());
  }
};

TEST(pre_commit, mpar_rewrites_and_fails_then_passes_once_the_rewrite_is_staged) {
  Checkout c;
  const HookRun first = try_hook(c.hooks, c.work, "mpar", c.env);
  EXPECT_EQ(first.status, 1) << first.output;
  EXPECT_THAT(first.output, HasSubstr("files were modified by this hook"));
  EXPECT_EQ(c.at("a/ryn.in"), example_file());
  c.expect_left_alone();
  c.stage();
  const HookRun second = try_hook(c.hooks, c.work, "mpar", c.env);
  EXPECT_EQ(second.status, 0) << second.output;
  EXPECT_EQ(c.at("a/ryn.in"), example_file());
}

TEST(pre_commit, mpar_check_fails_without_writing_then_passes_on_a_canonical_file) {
  Checkout c;
  const HookRun first = try_hook(c.hooks, c.work, "mpar-check", c.env);
  EXPECT_EQ(first.status, 1) << first.output;
  EXPECT_THAT(first.output, HasSubstr("a/ryn.in: would be rewritten"));
  EXPECT_THAT(first.output, ::testing::Not(HasSubstr("b/ryn.in")));
  EXPECT_EQ(c.at("a/ryn.in"), untidy_file());
  c.expect_left_alone();
  // A commented-out copy of a line that the model would read as the value:
  // the strict reading refuses it, naming the line.
  std::vector<std::string> records = split_records(example_file());
  records.insert(records.begin() + 22, "# previous value = 40000.0 (changed 2024)");
  write_file(c.work / "a/ryn.in", join_records(records));
  c.stage();
  const HookRun strict = try_hook(c.hooks, c.work, "mpar-check", c.env);
  EXPECT_EQ(strict.status, 1) << strict.output;
  EXPECT_THAT(strict.output, HasSubstr("a/ryn.in:23:"));
  write_file(c.work / "a/ryn.in", example_file());
  c.stage();
  const HookRun second = try_hook(c.hooks, c.work, "mpar-check", c.env);
  EXPECT_EQ(second.status, 0) << second.output;
}

// The hook that rewrites reads strictly: a slip the model would read other
// than it looks is refused, not baked into the file by the rewrite.
TEST(pre_commit, mpar_refuses_a_slip_and_leaves_the_file_as_it_is) {
  Checkout c;
  const std::string slip = example_with_record(8, "Number of cells within the catchment = 52,340");
  write_file(c.work / "a/ryn.in", slip);
  c.stage();
  const HookRun r = try_hook(c.hooks, c.work, "mpar", c.env);
  EXPECT_EQ(r.status, 1) << r.output;
  EXPECT_THAT(r.output, HasSubstr("a/ryn.in:8: Number of cells within the catchment: \"340\" after "
                                  "the value is ignored; is \"52,340\" one number?"));
  EXPECT_THAT(r.output, ::testing::Not(HasSubstr("files were modified by this hook")));
  EXPECT_EQ(c.at("a/ryn.in"), slip);
  c.expect_left_alone();
}

TEST(pre_commit, an_unreadable_file_fails_both_hooks_with_its_located_line) {
  for (const char* hook : {"mpar", "mpar-check"}) {
    SCOPED_TRACE(hook);
    Checkout c;
    const std::string bad = example_with_record(23, "Threshold area = 5OOOO.00");
    write_file(c.work / "a/ryn.in", bad);
    c.stage();
    const HookRun r = try_hook(c.hooks, c.work, hook, c.env);
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_THAT(r.output, HasSubstr("a/ryn.in:23: Threshold area: \"5OOOO.00\" is not a number"));
    EXPECT_EQ(c.at("a/ryn.in"), bad);
  }
}

// --- bash completion ------------------------------------------------------------

// Loads bash-completion and the completion file in a non-interactive bash,
// completes the words given after the script's name as a user's TAB does
// (the last is the word under the cursor), and prints the completions, one
// a line, and "nospace" when the word is left open for more.
constexpr std::string_view completion_driver = R"(
source /usr/share/bash-completion/bash_completion || exit 3
source "$MPAR_COMPLETION" || exit 4
complete -p mpar | grep -q -- '-F _mpar mpar$' || exit 5
compopt() { [[ $* == *'-o nospace'* ]] && echo nospace; return 0; }
COMP_WORDS=("$MPAR" "$@")
COMP_CWORD=$#
COMP_LINE=$MPAR_LINE
COMP_POINT=${#COMP_LINE}
COMPREPLY=()
_mpar "$MPAR" "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
printf '%s\n' "${COMPREPLY[@]}"
)";

struct Completion {
  std::set<std::string> words;
  bool nospace = false;
  bool operator==(const Completion&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Completion& c) {
  for (const std::string& w : c.words) out << '[' << w << "] ";
  return out << (c.nospace ? "(nospace)" : "");
}

// `words` after the program as bash splits the line: "=" is a word of its own.
Completion complete(const fs::path& dir, const std::vector<std::string>& words) {
  std::string line = MPAR_EXECUTABLE;
  for (std::size_t i = 0; i < words.size(); ++i) {
    const bool joined = words[i] == "=" || (i > 0 && words[i - 1] == "=");
    line += (joined ? "" : " ") + words[i];
  }
  std::vector<std::string> args = {"--norc", "--noprofile", "-c", std::string(completion_driver),
                                   "bash"};
  args.insert(args.end(), words.begin(), words.end());
  const RunResult r = run_program(
      "/bin/bash", dir,
      {.args = args,
       .env = {"MPAR=" + std::string(MPAR_EXECUTABLE), "MPAR_COMPLETION=" MPAR_COMPLETION,
               "MPAR_LINE=" + line, "HOME=" + dir.string(), "LC_ALL=C"}});
  EXPECT_EQ(r.exit_status, 0) << r.err;
  Completion c;
  std::istringstream lines(r.out);
  for (std::string w; std::getline(lines, w);) {
    if (w == "nospace") {
      c.nospace = true;
    } else if (!w.empty()) {
      c.words.insert(w);
    }
  }
  return c;
}

// The long options as --help lists them, the one whose value must be
// attached with its "=".
std::set<std::string> options_of_help(const fs::path& dir) {
  const RunResult help = run_mpar(dir, {.args = {"--help"}});
  std::set<std::string> options;
  std::istringstream lines(help.out);
  for (std::string line; std::getline(lines, line);) {
    const std::size_t dashes = line.find("--");
    if (!line.starts_with("  ") || dashes == std::string::npos || dashes > 6) continue;
    std::string option = line.substr(dashes, line.find_first_of(" [", dashes) - dashes);
    if (line.compare(dashes + option.size(), 2, "[=") == 0) option += '=';
    options.insert(option);
  }
  return options;
}

// "hydraulic_geometry[1]=" to "hydraulic_geometry[6]=".
std::vector<std::string> geometry_rows() {
  std::vector<std::string> rows;
  for (std::size_t row = 1; row <= params::geometry_rows; ++row)
    rows.push_back("hydraulic_geometry[" + std::to_string(row) + "]=");
  return rows;
}

// Every field of the table, each end of a range, each row of the geometry
// and each of its values, each with the "=" that its values follow.
std::set<std::string> set_names() {
  std::set<std::string> names;
  for (const params::NamedField& f : params::fields) {
    const std::string name(f.name);
    names.insert(name + "=");
    if (f.kind == params::FieldKind::range) names.insert({name + "[1]=", name + "[2]="});
    if (f.kind != params::FieldKind::geometry) continue;
    for (const std::string& row : geometry_rows()) {
      names.insert(row);
      for (std::size_t column = 1; column <= params::geometry_columns; ++column)
        names.insert(row.substr(0, row.size() - 1) + "[" + std::to_string(column) + "]=");
    }
  }
  return names;
}

TEST(bash_completion, offers_options_set_names_formats_and_files_where_each_goes) {
  TempDir dir;
  fs::create_directory(dir / "catchment");
  write_file(dir / "ryn.in", example_file());
  write_file(dir / "trials.csv", "");
  write_file(dir / "--odd.in", "");
  const std::set<std::string> files = {"--odd.in", "catchment", "ryn.in", "trials.csv"};
  const std::set<std::string> options = options_of_help(dir.path());
  ASSERT_TRUE(options.contains("--template=")) << "no option found in --help";
  const struct {
    const char* name;
    std::vector<std::string> words;
    Completion expected;
  } cases[] = {
      {"every option of --help", {"--"}, {options}},
      {"an option whose value is attached", {"--te"}, {{"--template="}, true}},
      {"options by their start", {"--s"}, {{"--set", "--stdin-filename", "--strict"}}},
      {"every name of --set", {"--set", ""}, {set_names(), true}},
      {"a name of --set by its start", {"--set", "thr"}, {{"threshold_area="}, true}},
      {"a name of --set=", {"--set", "=", "thr"}, {{"threshold_area="}, true}},
      {"the values of a geometry row",
       {"--set", "hydraulic_geometry[2"},
       {{"hydraulic_geometry[2]=", "hydraulic_geometry[2][1]=", "hydraulic_geometry[2][2]=",
         "hydraulic_geometry[2][3]=", "hydraulic_geometry[2][4]="},
        true}},
      {"the ends of a range",
       {"--set", "vegetation_height_range["},
       {{"vegetation_height_range[1]=", "vegetation_height_range[2]="}, true}},
      {"no guess at values", {"--set", "threshold_area", "=", "5"}, {{}, true}},
      {"the formats", {"--format", ""}, {{"github", "json"}}},
      {"the file of --values", {"--values", ""}, {files}},
      {"the name of standard input", {"--stdin-filename", "r"}, {{"ryn.in"}}},
      {"no guess at a row", {"--row", ""}, {}},
      {"no guess at a delimiter", {"--template", "=", ""}, {}},
      {"a PATH after --template", {"--template", "c"}, {{"catchment"}}},
      {"PATH: files and directories", {""}, {files}},
      {"PATH by its start", {"--check", "ryn"}, {{"ryn.in"}}},
      {"after --, a PATH that looks like an option", {"--", "--o"}, {{"--odd.in"}}},
      {"before --, no option looks so", {"--o"}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(complete(dir.path(), c.words), c.expected);
  }
}

}  // namespace
}  // namespace mpar::testing
