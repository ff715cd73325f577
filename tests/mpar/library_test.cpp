// <mpar/mpar.hpp> in process: outcomes instead of endings, and a reason in
// words for every way a value can fail to read.
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "mpar/mpar.hpp"
#include "mpar/session.hpp"
#include "support/run_program.hpp"
#include "textio/record_file.hpp"
#include "textio/system_calls.hpp"

namespace mpar {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

TEST(library, every_status_of_free_form_input_has_its_reason) {
  struct Case {
    const char* name;
    int record;
    std::string value_text;  // after "label ="
    std::string detail;      // after "PATH:"
  };
  const std::vector<Case> cases = {
      {"not_a_number", 23, " 5OOOO.00", "23: Threshold area: \"5OOOO.00\" is not a number"},
      {"not_an_integer", 6, " 4.5",
       "6: DEM rectangle size along the x-direction: \"4.5\" is not "
       "an integer"},
      {"second_value_not_a_number", 30, " 0.05 0.O8",
       "30: Residual soil water content range: \"0.O8\" is not a number"},
      {"integer_out_of_range", 8, " 2147483648",
       "8: Number of cells within the catchment: \"2147483648\" is out of range for an integer"},
      {"real_out_of_range", 23, " 1e39",
       "23: Threshold area: \"1e39\" is out of range for a single-precision real"},
      {"quoted_value", 23, " '5000'",
       "23: Threshold area: \"'5000'\" is a quoted value, not a "
       "number"},
      {"complex_value", 30, " (0.05,0.08)",
       "30: Residual soil water content range: \"(0.05\" is a complex value, not a number"},
      {"zero_repeat_count", 30, " 0*0.05",
       "30: Residual soil water content range: \"0*0.05\" has a bad repeat count"},
      {"repeat_without_count", 30, " *0.05",
       "30: Residual soil water content range: \"*0.05\" has a bad repeat count"},
      {"too_few_values", 58, " 0.3 0.5",
       "58: Hydraulic geometry parameters: too few values: 4 needed, 2 given"},
      {"no_value", 23, "   ", "23: Threshold area: no value"},
      {"control_character_shown_escaped", 23, " 5000\x01",
       "23: Threshold area: \"5000\\u0001\" is not a number"},
      {"long_token_shown_by_its_start", 23, " " + std::string(60, '7') + "x",
       "23: Threshold area: \"" + std::string(40, '7') + "...\" is not a number"},
  };
  TempDir dir;
  const fs::path file = dir / "ryn.in";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::write_file(file, testing::example_with_record(c.record, "label =" + c.value_text));
    ParameterSet set;
    const Outcome o = read_file(file, set);
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.message, "error when reading the parameter file");
    EXPECT_EQ(o.detail, file.string() + ":" + c.detail);
  }
}

// A path that cannot be opened, for whatever reason the system gives, is a
// file that could not be read, for a read and for the start of an edit:
// status 1, and the path with the system's reason.
TEST(library, a_path_that_cannot_be_opened_is_not_read) {
  TempDir dir;
  testing::write_file(dir / "ryn.in", testing::example_file());
#if !defined(_WIN32)  // std::filesystem makes no symbolic link on Windows
  fs::create_symlink("loop", dir / "loop");
#endif
  const struct {
    const char* name;
    std::string path;
    std::string reason;
  } cases[] = {
#if !defined(_WIN32)
    {"symbolic link loop", (dir / "loop").string(), "Too many levels of symbolic links (open)"},
#endif
    {"a file named as a directory", (dir / "ryn.in/").string(),
     testing::open_refused("Not a directory", 123)},
#if !defined(_WIN32)  // Wine and Windows refuse a long name each in its own words
    {"a name longer than the system takes", (dir / std::string(300, 'n')).string(),
     "File name too long (open)"},
#endif
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ParameterSet set;
    const Outcome read = read_file(c.path, set);
    EXPECT_EQ(read.status, 1);
    EXPECT_EQ(read.message, "error when reading the parameter file");
    EXPECT_EQ(read.detail, c.path + ": " + c.reason);
    Edit edit;
    const Outcome begun = edit.begin(c.path, set);
    EXPECT_EQ(begun.status, 1);
    EXPECT_EQ(begun.detail, read.detail);
    EXPECT_FALSE(edit.active());
  }
}

// The call that failed and its error reach the outcome, whichever call it
// was: the reason is the system's, not a guess.
TEST(library, a_failed_read_names_the_call_and_its_error) {
  namespace seam = textio;
  TempDir dir;
  const fs::path file = dir / "ryn.in";
  testing::write_file(file, testing::example_file());
  static int error = 0;
  const struct {
    const char* name;
    int error;
    bool at_open;
    const char* detail;  // after "PATH"
  } cases[] = {
      {"no permission to read", EACCES, true, ": Permission denied (open)"},
      {"no descriptor left", EMFILE, true, ": Too many open files (open)"},
      {"a disk that fails", EIO, false, ":1: Input/output error (pread)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    error = c.error;
    if (c.at_open) {
      seam::system_calls.open = [](const char*, int, mode_t) {
        errno = error;
        return -1;
      };
    } else {
      seam::system_calls.pread = [](int, void*, std::size_t, seam::FileOffset) -> ssize_t {
        errno = error;
        return -1;
      };
    }
    ParameterSet set;
    const Outcome o = read_file(file, set);
    seam::system_calls = seam::real_system_calls();
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.message, "error when reading the parameter file");
    EXPECT_EQ(o.detail, file.string() + c.detail);
  }
}

#if defined(_WIN32)
// On Windows the Win32 call that failed is named, with the system's message
// for its code, in the located line and in the failure line.
TEST(library, a_failed_call_on_windows_names_the_win32_call_and_its_message) {
  namespace seam = textio;
  TempDir dir;
  const fs::path file = dir / "ryn.in";
  testing::write_file(file, testing::example_file());
  ParameterSet set;
  ASSERT_EQ(read_file(file, set).status, 0);
  seam::system_calls.pread = [](int, void*, std::size_t, seam::FileOffset) -> ssize_t {
    return seam::fail_as_windows("ReadFile", 23);  // a CRC error of the disk
  };
  const Outcome read = read_file(file, set);
  seam::system_calls = seam::real_system_calls();
  EXPECT_EQ(read.status, 1);
  EXPECT_EQ(read.detail, file.string() + ":1: " + seam::windows_error_text(23) + " (ReadFile)");

  seam::system_calls.pwrite = [](int, const void*, std::size_t, seam::FileOffset) -> ssize_t {
    return seam::fail_as_windows("WriteFile", 112);  // the disk is full
  };
  set.threshold_area = 60000.0F;
  const Outcome write = write_file(file, set);
  seam::system_calls = seam::real_system_calls();
  EXPECT_EQ(write.status, 12);
  EXPECT_TRUE(
      testing::matches(write.message, "[A-Z][^A-Z.]* \\(WriteFile, errno=112, unit=12\\)\\."))
      << write.message;
  if (testing::under_wine()) {
    EXPECT_EQ(write.message, "Disk full (WriteFile, errno=112, unit=12).");
  }
  EXPECT_EQ(write.detail, file.string() + ": " + seam::windows_error_text(112) + " (WriteFile)");
  EXPECT_EQ(testing::read_file(file), testing::example_file());
}
#endif

// A write that fails names the file after the program's failure line.
TEST(library, a_failed_write_names_the_file) {
  TempDir dir;
  const fs::path file = dir / "ryn.in";
  testing::write_file(file, testing::example_file());
  ParameterSet set;
  ASSERT_EQ(read_file(file, set).status, 0);
  fs::permissions(file, fs::perms::owner_read);
  const Outcome refused = write_file(file, set);
  EXPECT_EQ(refused.status, 12);
  EXPECT_EQ(refused.message, "Permission denied (unit=12).");
  EXPECT_EQ(refused.detail,
            file.string() + ": no write permission bit is set, so the file is left as it is");
  EXPECT_EQ(refused.where.file, file.string());

  const std::string nowhere = testing::uncreatable_path();
  const Outcome uncreatable = write_file(nowhere, set);
  EXPECT_EQ(uncreatable.status, 12);
  EXPECT_TRUE(uncreatable.detail.starts_with(nowhere + ": ")) << uncreatable.detail;
  EXPECT_TRUE(uncreatable.detail.ends_with(" (open); the file could not be created"))
      << uncreatable.detail;
}

// A strict read refuses what a lenient one takes, for a read and for an
// edit, and takes every file that reads as it looks.
TEST(library, a_strict_read_refuses_what_a_lenient_one_takes) {
  TempDir dir;
  const fs::path file = dir / "ryn.in";
  const std::string slip =
      testing::example_with_record(8, "Number of cells within the catchment = 52,340");
  testing::write_file(file, slip);
  ParameterSet set;
  const Outcome lenient = read_file(file, set);
  EXPECT_EQ(lenient.status, 0);
  EXPECT_EQ(set.catchment_cell_count, 52);

  const std::string where = file.string() +
                            ":8: Number of cells within the catchment: \"340\" after the value "
                            "is ignored; is \"52,340\" one number?";
  const Outcome strict = read_file(file, set, {.strict = true});
  EXPECT_EQ(strict.status, 1);
  EXPECT_EQ(strict.message, "error when reading the parameter file");
  EXPECT_EQ(strict.detail, where);
  EXPECT_EQ(strict.where.line, 8);
  EXPECT_EQ(strict.where.label, "Number of cells within the catchment");

  Edit edit;
  const Outcome begun = edit.begin(file, set, {.strict = true});
  EXPECT_EQ(begun.status, 1);
  EXPECT_EQ(begun.detail, where);
  EXPECT_FALSE(edit.active());
  EXPECT_EQ(testing::read_file(file), slip);

  testing::write_file(file, testing::example_file());
  EXPECT_EQ(read_file(file, set, {.strict = true}).status, 0);
  ASSERT_EQ(edit.begin(file, set, {.strict = true}).status, 0);
  set.threshold_area = 60000.0F;
  EXPECT_EQ(edit.commit(set).status, 0);
  EXPECT_EQ(read_file(file, set, {.strict = true}).status, 0);
  EXPECT_EQ(set.threshold_area, 60000.0F);
}

TEST(library, reads_create_nothing_unless_asked) {
  TempDir dir;
  ParameterSet set;
  ValueLines lines{};
  const Outcome plain = read_file(dir / "ryn.in", set);
  EXPECT_EQ(plain.status, 1);
  EXPECT_EQ(plain.detail, (dir / "ryn.in").string() + ": " + testing::missing_file_reason());
  EXPECT_FALSE(fs::exists(dir / "ryn.in"));

  const Outcome created = read_file(dir / "ryn.in", set, Missing::create, lines);
  EXPECT_EQ(created.status, 1);
  EXPECT_TRUE(fs::is_regular_file(dir / "ryn.in"));
  EXPECT_EQ(fs::file_size(dir / "ryn.in"), 0U);
}

TEST(library, value_lines_follow_the_file_and_name_a_refused_value) {
  // Two comment lines before the first parameter move every value down two.
  std::vector<std::string> r = testing::split_records(testing::example_file());
  r.insert(r.begin() + 3, {"# survey 2019", ""});
  TempDir dir;
  const fs::path file = dir / "ryn.in";
  testing::write_file(file, testing::join_records(r));
  ParameterSet set;
  ValueLines lines{};
  ASSERT_EQ(read_file(file, set, Missing::fail, lines).status, 0);
  EXPECT_EQ(lines[0], 0);    // a header record
  EXPECT_EQ(lines[3], 6);    // record 4 on line 6
  EXPECT_EQ(lines[70], 73);  // record 71 on line 73

  set.threshold_area = 1e8F;
  std::string text;
  const Outcome check = canonical_text(file, set, lines, text);
  EXPECT_EQ(check.status, 12);
  EXPECT_EQ(check.message, "Value does not fit its field in record 23 (unit=12).");
  EXPECT_EQ(check.detail, file.string() + ":25: Threshold area: 1e+08 does not fit F10.2");
  EXPECT_EQ(text, "");
  const Outcome write = write_file(file, set, lines);
  EXPECT_EQ(write.detail, check.detail);
  // Without lines the place is the file alone.
  EXPECT_EQ(write_file(file, set).detail,
            file.string() + ": Threshold area: 1e+08 does not fit F10.2");
  EXPECT_EQ(testing::read_file(file), testing::join_records(r));
}

}  // namespace
}  // namespace mpar

namespace mpar {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// --- Edits, and what meets them -------------------------------------------------

// The example in a directory of its own, with an edit of it begun.
struct BegunEdit {
  TempDir dir;
  fs::path file = dir / "ryn.in";
  Edit edit;
  ParameterSet set;
  BegunEdit() {
    testing::write_file(file, testing::example_file());
    EXPECT_EQ(edit.begin(file, set).status, 0);
  }
};

// A read, a write or an edit of a file that the same thread is editing
// would wait for its own lock for ever: each fails at once and says so,
// whatever path names the file, and the edit goes on.
TEST(library_edit, a_file_that_this_thread_edits_is_refused_to_every_other_call_at_once) {
  BegunEdit editing;
  auto& [dir, file, edit, set] = editing;
#if defined(_WIN32)  // std::filesystem makes no symbolic link on Windows
  for (const fs::path& path : {file, dir / "." / "ryn.in"}) {
#else
  fs::create_symlink("ryn.in", dir / "link.in");
  for (const fs::path& path : {file, dir / "link.in"}) {
#endif
    SCOPED_TRACE(path.string());
    const std::string detail = path.string() +
                               ": already being edited by this process; end that edit before "
                               "reading, writing or editing it again";
    ParameterSet other;
    const Outcome read = read_file(path, other);
    EXPECT_EQ(read.status, 1);
    EXPECT_EQ(read.message, "error when reading the parameter file");
    EXPECT_EQ(read.detail, detail);
    const Outcome write = write_file(path, set);
    EXPECT_EQ(write.status, 12);
    EXPECT_EQ(write.message, "Already being edited by this process (unit=12).");
    EXPECT_EQ(write.detail, detail);
    Edit nested;
    const Outcome begun = nested.begin(path, other);
    EXPECT_EQ(begun.status, 1);
    EXPECT_EQ(begun.detail, detail);
    EXPECT_FALSE(nested.active());
    bool changed = false;
    const Outcome updated = update_file(path, [&](ParameterSet&) { return changed = true; });
    EXPECT_EQ(updated.detail, detail);
    EXPECT_FALSE(changed);
  }
  set.threshold_area = 60000.0F;
  ASSERT_EQ(edit.commit(set).status, 0);
  ASSERT_EQ(read_file(file, set).status, 0);
  EXPECT_EQ(set.threshold_area, 60000.0F);
}

// Another thread is no nesting: it waits for the edit to end, as another
// process does, and reads what the edit wrote.
TEST(library_edit, another_thread_waits_for_the_edit_to_end) {
  BegunEdit editing;
  auto& [dir, file, edit, set] = editing;
  Outcome read;
  ParameterSet seen;
  std::thread reader([&] { read = read_file(file, seen); });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  set.threshold_area = 60000.0F;
  ASSERT_EQ(edit.commit(set).status, 0);
  reader.join();
  EXPECT_EQ(read.status, 0) << read.detail;
  EXPECT_EQ(seen.threshold_area, 60000.0F) << "the read did not wait for the commit";
}

// A program that does not lock (an editor, git) may replace or remove the
// file while the edit is open: the commit writes nothing and says so.
TEST(library_edit, a_commit_writes_nothing_when_the_file_was_replaced_or_removed) {
  const std::string other_text = testing::example_with_record(23, "Threshold area = 1234");
  const struct {
    const char* name;
    bool removed;
    const char* message;
    const char* reason;
  } cases[] = {
      {"replaced by a rename", false, "Replaced by another file (unit=12).",
       "another file took its place during the edit (an editor's save, a checkout?); nothing "
       "was written"},
      {"removed", true, "File removed (unit=12).", "removed during the edit; nothing was written"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Wine tells no program that a file it holds open has been removed
    // (Windows does).
    if (c.removed && testing::under_wine()) continue;
    BegunEdit editing;
    auto& [dir, file, edit, set] = editing;
    if (c.removed) {
      fs::remove(file);
    } else {
      testing::write_file(dir / "saved", other_text);
      ASSERT_TRUE(testing::replace_file(file, dir / "saved"));
    }
    set.threshold_area = 60000.0F;
    const Outcome o = edit.commit(set);
    EXPECT_EQ(o.status, 12);
    EXPECT_EQ(o.message, c.message);
    EXPECT_EQ(o.detail, file.string() + ": " + c.reason);
    EXPECT_FALSE(edit.active());
    if (c.removed) {
      EXPECT_FALSE(fs::exists(file));
    } else {
      EXPECT_EQ(testing::read_file(file), other_text);
    }
  }
}

// An edit that could not be committed is refused before the caller's
// changes; a commit without an edit says what the caller did.
TEST(library_edit, an_edit_that_could_not_be_committed_is_refused_at_its_begin) {
  TempDir dir;
  const fs::path file = dir / "ryn.in";
  testing::write_file(file, testing::example_file());
  fs::permissions(file, fs::perms::owner_read | fs::perms::group_read);
  Edit edit;
  ParameterSet set;
  const Outcome begun = edit.begin(file, set);
  EXPECT_EQ(begun.status, 12);
  EXPECT_EQ(begun.message, "Permission denied (unit=12).");
  EXPECT_EQ(begun.detail,
            file.string() + ": no write permission bit is set, so the file is left as it is");
  EXPECT_FALSE(edit.active());

  const std::string no_edit =
      "mpar::Edit::commit: no edit to commit (begin has not succeeded, or the edit has ended); "
      "nothing was written";
  Edit never_begun;
  for (Edit* e : {&edit, &never_begun}) {
    const Outcome o = e->commit(set);
    EXPECT_EQ(o.status, 12);
    EXPECT_EQ(o.message, no_edit);
  }
  EXPECT_EQ(testing::read_file(file), testing::example_file());
}

// What the caller's LockWait hears while another holds the lock, and a
// wait it gives up: nothing read or written, and the outcome says so.
std::vector<WaitEvent> heard;

bool give_up(void*, WaitEvent event, std::string_view) noexcept {
  heard.push_back(event);
  return false;
}

TEST(library_edit, a_wait_that_the_caller_gives_up_reads_and_writes_nothing) {
  TempDir dir;
  const fs::path file = dir / "ryn.in";
  testing::write_file(file, testing::example_file());
  // Another open file description of the file, locked: to the library it is
  // another program's lock.
  const textio::SystemCalls& os = textio::real_system_calls();
  const int other = os.open(file.string().c_str(), O_RDONLY | O_CLOEXEC, 0);
  ASSERT_GE(other, 0);
  ASSERT_EQ(os.flock(other, LOCK_EX), 0);
  const LockWait wait{give_up, nullptr};
  ParameterSet set;
  heard.clear();
  const Outcome read = read_file(file, set, {.wait = wait});
  EXPECT_EQ(read.status, 1);
  EXPECT_EQ(read.detail, file.string() +
                             ": the wait for its lock, which another program holds, was given "
                             "up; nothing was read");
  EXPECT_EQ(heard, (std::vector<WaitEvent>{WaitEvent::begins, WaitEvent::ends}));
  const Outcome write = write_file(file, set, wait);
  EXPECT_EQ(write.status, 12);
  EXPECT_EQ(write.message, "Wait for the lock given up (unit=12).");
  Edit edit;
  EXPECT_EQ(edit.begin(file, set, {.wait = wait}).status, 1);
  EXPECT_FALSE(edit.active());
  (void)os.close(other);
  EXPECT_EQ(testing::read_file(file), testing::example_file());
  // A lock that is free at once is never waited for, nor told of.
  heard.clear();
  EXPECT_EQ(read_file(file, set, {.wait = wait}).status, 0);
  EXPECT_TRUE(heard.empty());
}

}  // namespace
}  // namespace mpar
