/*
 * Runs the record reader and writer of text files against real files, and compares the records
 * delivered, the states passed through and the bytes left on disk. A test connects a file, rewinds
 * it before writing, reads or writes records and closes it; closing matters, because it cuts the
 * file after the last record written. Calls that return an optional failure succeed when it is
 * empty, hence EXPECT_FALSE around them, while reads answer with a Status. One helper drains a
 * file into a list of records, and a second, much simpler implementation of the record rule on a
 * whole string supplies the expected list for generated data.
 */
#include "textio/record_file.hpp"

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "mpar/diagnostics.hpp"
#include "support/run_program.hpp"

namespace mpar::textio {
namespace {

using mpar::testing::matches;
using mpar::testing::read_file;
using mpar::testing::TempDir;
using mpar::testing::write_file;

// The expected failure texts spell this number out as "unit=12", so they must change together with
// it.
constexpr std::int32_t unit = 12;
constexpr std::size_t line_length = 512;

// A failure line of an operating-system call, whatever the system's text.
std::string failure_pattern(const std::string& call, const std::string& errno_pattern) {
  // Both arguments go into the regular expression unescaped, so a caller may pass a pattern such
  // as "[0-9]+" for the number. The system's text must start with a capital and hold no other: "No
  // such file or directory (open, errno=2, unit=12)." matches.
  return "[A-Z][^A-Z]* \\(" + call + ", errno=" + errno_pattern + ", unit=12\\)\\.";
}

// resize works both ways: "abc" gains 509 blanks at the default length, and a record longer than
// `length` is cut to it.
std::string padded(std::string record, std::size_t length = line_length) {
  record.resize(length, ' ');
  return record;
}

// Reads records until the first status that is not ok; returns that status.
// A reader that never reaches the end is cut short rather than left to run.
// `ends`, when given, learns how each record ended, with `mark` looked for
// in what is not delivered.
Status read_all(TextFile& file, std::vector<std::string>& records, std::size_t length = line_length,
                std::vector<RecordEnd>* ends = nullptr, char mark = '=') {
  // Must stay above the number of records in the largest case, or a correct reader would be
  // reported as endless.
  constexpr std::size_t more_than_any_case = 10'000;
  std::string buffer(length, '?');
  while (records.size() < more_than_any_case) {
    std::size_t delivered = 0;
    const Status status = ends != nullptr ? read_record(file, buffer, delivered, mark)
                                          : read_record(file, buffer, delivered);
    if (status != Status::ok) return status;
    // Past `delivered` the buffer may still hold the '?' fill or the tail of an earlier record.
    // Blanks there make the result comparable with padded().
    std::fill(buffer.begin() + static_cast<std::ptrdiff_t>(delivered), buffer.end(), ' ');
    records.push_back(buffer);
    // Taken straight after its read, since it describes the latest record. Only reads that gave ok
    // get here, so ends[i] belongs to records[i].
    if (ends != nullptr) ends->push_back(file.last_record());
  }
  // The ok returned below also fails the callers' own check, as they expect end_of_file.
  ADD_FAILURE() << "no end of file after " << records.size() << " records";
  return Status::ok;
}

// Leaves exactly `records` in the file, whatever it held before: the rewind puts the first record
// at the start, and the close drops old bytes beyond the last one.
void write_all(const std::string& path, const std::vector<std::string>& records) {
  TextFile file;
  EXPECT_FALSE(open_text_file(file, unit, path, Access::read_write));
  EXPECT_FALSE(rewind_file(file));
  EXPECT_EQ(file.state(), FileState::positioned);
  for (const auto& r : records) EXPECT_FALSE(write_record(file, r));
  EXPECT_FALSE(close_text_file(file));
  EXPECT_EQ(file.state(), FileState::closed);
}

// A record ends at the first CR of its line, but the next one starts only after the LF:
// "a\r\rb\r\nc" gives "a" and "c", and the "b" is lost. The same skipping applies to what does not
// fit into the buffer. In the case with block_size - 1 letters the CR is the last byte of the
// first block, so its LF is found only in the next one.
TEST(read_record, delivers_each_line_cut_and_padded) {
  const std::string block_long(block_size * 2 + 100, 'z');
  const struct {
    const char* name;
    std::string bytes;
    std::vector<std::string> records;
  } cases[] = {
      {"LF and CR LF alike", "abc\ndef\r\nghi\n", {"abc", "def", "ghi"}},
      {"lone CR ends the data of its line", "abc\rdef\nxyz\n", {"abc", "xyz"}},
      {"several CRs before the LF", "a\r\rb\r\nc", {"a", "c"}},
      {"Ctrl-Z and tab are characters", "a\x1a\tb\nnext\n", {"a\x1a\tb", "next"}},
      {"empty line is all blanks", "\n\r\nx\n", {"", "", "x"}},
      {"last line without line end", "abc\ndef", {"abc", "def"}},
      {"empty file", "", {}},
      {"600 characters give the first 512",
       std::string(600, 'x') + "\nnext\n",
       {std::string(512, 'x'), "next"}},
      {"512 characters fill the buffer", std::string(512, 'y') + "\n", {std::string(512, 'y')}},
      {"line longer than the block", block_long + "\r\nend", {std::string(512, 'z'), "end"}},
      {"CR at the end of a block, LF after it",
       std::string(block_size - 1, 'w') + "\r\nq\n",
       {std::string(512, 'w'), "q"}},
      {"lone CR then a line beyond the block",
       "k\r" + std::string(block_size + 10, 'j') + "\nlast\n",
       {"k", "last"}},
  };
  // One path serves all the cases, so each write_file has to replace the bytes of the case before.
  const TempDir dir;
  const auto path = (dir / "ryn.in").string();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(path, c.bytes);
    TextFile file;
    EXPECT_FALSE(open_text_file(file, unit, path, Access::read_only));
    EXPECT_EQ(file.state(), FileState::connected);
    std::vector<std::string> records;
    EXPECT_EQ(read_all(file, records), Status::end_of_file);
    EXPECT_EQ(file.state(), FileState::at_end);
    std::string buffer(line_length, '?');
    // A further read at the end must repeat end_of_file, neither failing nor starting over.
    EXPECT_EQ(read_record(file, buffer), Status::end_of_file);
    EXPECT_FALSE(close_text_file(file));
    // Fatal on a mismatch, because the loop below indexes c.records by the count of records read.
    ASSERT_EQ(records.size(), c.records.size());
    for (std::size_t i = 0; i < records.size(); ++i) EXPECT_EQ(records[i], padded(c.records[i]));
    EXPECT_EQ(read_file(path), c.bytes);
  }
}

// The record rule on a whole string: split at LF, cut each line at its first
// CR, keep what fits into the buffer; a record is longer when it was cut,
// unended when no LF follows it; a CR that ended it hides text when more
// than CRs follow it on its line; `mark` is unread when it stands in the
// line after what was delivered.
std::vector<std::string> expected_records(const std::string& bytes, std::size_t length,
                                          std::vector<RecordEnd>& ends, char mark) {
  std::vector<std::string> records;
  std::size_t start = 0;
  // Bytes that end in LF yield no extra empty record: for "abc\n" start becomes 4, the size, and
  // the loop stops. Empty input yields none.
  while (start < bytes.size()) {
    std::size_t lf = bytes.find('\n', start);
    const bool unended = lf == std::string::npos;
    if (unended) lf = bytes.size();
    const std::string whole = bytes.substr(start, lf - start);
    // Without a CR, find returns npos and substr keeps the whole line.
    const std::string line = whole.substr(0, whole.find('\r'));
    const std::string delivered = line.substr(0, length);
    records.push_back(padded(delivered, length));
    // The CR counts as the end only if the reader gets as far as it within the buffer. With length
    // 100, a line of 102 letters and then "\rhidden" is longer, not hiding; with 512 it is hiding.
    const bool ended_by_cr = line.size() <= length && line.size() < whole.size();
    const bool hides =
        ended_by_cr && whole.find_first_not_of('\r', line.size()) != std::string::npos;
    // The values follow the order of RecordEnd's members. The mark is searched in `whole`, not
    // `line`, so text behind a CR counts too.
    ends.push_back({line.size() > length, unended, hides,
                    whole.find(mark, delivered.size()) != std::string::npos});
    // After an unended line this lies one past the size, which ends the loop.
    start = lf + 1;
  }
  return records;
}

TEST(read_record, lines_across_block_boundaries) {
  // Lines of every length up to 300 with all four kinds of ending, so that
  // line ends, lone CRs, CR LF pairs and
  // CR CR LF fall on every side of the block ends;
  // "d" is the mark looked for where it is not delivered.
  std::string bytes;
  for (std::size_t i = 0; bytes.size() < 5 * block_size; ++i) {
    bytes += std::string(i % 300, static_cast<char>('a' + i % 26));
    switch (i % 4) {
      case 0:
        bytes += "\n";
        break;
      case 1:
        bytes += "\r\n";
        break;
      case 2:
        // "hidden" contains the mark "d", so such a line reports it unread whatever its visible
        // letters are.
        bytes += "\rhidden\n";
        break;
      case 3:
        bytes += "\r\r\n";
        break;
    }
  }
  const TempDir dir;
  const auto path = (dir / "ryn.in").string();
  // The same with a last line that the file ends inside, just longer than
  // the smaller buffer.
  for (const std::string& data : {bytes, bytes + std::string(101, 'u')}) {
    write_file(path, data);
    for (const std::size_t length : {std::size_t{100}, line_length}) {
      SCOPED_TRACE(length);
      TextFile file;
      EXPECT_FALSE(open_text_file(file, unit, path, Access::read_only));
      std::vector<std::string> records;
      std::vector<RecordEnd> ends;
      EXPECT_EQ(read_all(file, records, length, &ends, 'd'), Status::end_of_file);
      EXPECT_FALSE(close_text_file(file));
      std::vector<RecordEnd> expected_ends;
      // Has to come before the comparison of the ends, as this call fills expected_ends.
      EXPECT_EQ(records, expected_records(data, length, expected_ends, 'd'));
      EXPECT_EQ(ends, expected_ends);
    }
  }
}

TEST(open_text_file, creates_a_missing_file_empty) {
  for (const Access access : {Access::read_only, Access::read_write}) {
    SCOPED_TRACE(access == Access::read_only ? "read_only" : "read_write");
    const TempDir dir;
    const auto path = dir / "ryn.in";
    TextFile file;
    EXPECT_FALSE(open_text_file(file, unit, path.string(), access));
    ASSERT_TRUE(std::filesystem::exists(path));
    EXPECT_EQ(file.mode_bits().size, 0u);
    // Expected for both kinds of access: writable() speaks of the file's permissions, not of the
    // access asked for.
    EXPECT_TRUE(file.mode_bits().writable());
    std::string buffer(line_length, '?');
    EXPECT_EQ(read_record(file, buffer), Status::end_of_file);
    EXPECT_FALSE(close_text_file(file));
    EXPECT_EQ(read_file(path), "");
  }
}

TEST(write_record, stores_each_record_whole_with_cr_lf) {
  const std::string huge(block_size * 2 + 5, 'q');
  std::vector<std::string> many(300, std::string(60, 'm'));
  std::string many_bytes;
  for (const auto& r : many) many_bytes += r + "\r\n";
  const struct {
    const char* name;
    std::string old_bytes;  // empty: no file before
    std::vector<std::string> records;
    std::string expected;
  } cases[] = {
      {"two records of three characters", "", {"abc", "def"}, "abc\r\ndef\r\n"},
      {"empty record", "", {""}, "\r\n"},
      {"blanks kept at both ends", "", {"  a  "}, "  a  \r\n"},
      {"less data cuts the old content", std::string(100, 'o'), {"x"}, "x\r\n"},
      {"more data grows the file", "a\r\n", {"abc", "def"}, "abc\r\ndef\r\n"},
      {"record longer than the block", "", {huge, "t"}, huge + "\r\nt\r\n"},
      {"records across blocks", std::string(3 * block_size, 'o'), many, many_bytes},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new directory for each case, since an empty old_bytes relies on no file being there.
    const TempDir dir;
    const auto path = (dir / "ryn.in").string();
    if (!c.old_bytes.empty()) write_file(path, c.old_bytes);
    write_all(path, c.records);
    EXPECT_EQ(read_file(path), c.expected);
  }
}

TEST(write_record, old_content_stays_until_close) {
  const TempDir dir;
  const auto path = (dir / "ryn.in").string();
  write_file(path, std::string(50, 'o'));
  TextFile file;
  EXPECT_FALSE(open_text_file(file, unit, path, Access::read_write));
  EXPECT_FALSE(rewind_file(file));
  EXPECT_FALSE(write_record(file, "long record"));
  EXPECT_FALSE(write_record(file, "second"));
  EXPECT_EQ(file.state(), FileState::writing);
  EXPECT_FALSE(rewind_file(file));  // flushes
  // The two records take 13 and 8 bytes with their CR LF, so 29 of the 50 old bytes remain: a
  // rewind flushes but does not cut.
  EXPECT_EQ(read_file(path), "long record\r\nsecond\r\n" + std::string(29, 'o'));
  std::string buffer(line_length, '?');
  ASSERT_EQ(read_record(file, buffer), Status::ok);
  // This form of read_record reports no length, so it is expected to fill the rest of the buffer
  // with blanks itself.
  EXPECT_EQ(buffer, padded("long record"));
  EXPECT_FALSE(rewind_file(file));
  EXPECT_FALSE(write_record(file, "s"));
  EXPECT_FALSE(close_text_file(file));
  // Closing cuts after "s\r\n", so the earlier "second" goes as well.
  EXPECT_EQ(read_file(path), "s\r\n");
}

TEST(write_record, refused_for_a_file_that_may_not_be_written) {
  const TempDir dir;
  const auto path = (dir / "ryn.in").string();
  const std::string old_bytes = "keep\r\nme\r\n";
  write_file(path, old_bytes);
  using std::filesystem::perms;
  std::filesystem::permissions(path, perms::owner_read | perms::group_read | perms::others_read);
  TextFile file;
  // Connecting and rewinding succeed even for read_write; the refusal comes with the first write.
  EXPECT_FALSE(open_text_file(file, unit, path, Access::read_write));
  EXPECT_FALSE(file.mode_bits().writable());
  EXPECT_FALSE(rewind_file(file));
  const std::optional<Failure> refused = write_record(file, "new");
  ASSERT_TRUE(refused);
  // Unlike a failed system call, the refusal names neither a call nor an errno.
  EXPECT_EQ(diagnostics::failure_line(unit, *refused), "Permission denied (unit=12).");
  EXPECT_FALSE(close_text_file(file));
  EXPECT_EQ(read_file(path), old_bytes);
}

TEST(record_file, a_directory_in_place_of_the_file) {
  const TempDir dir;
  const auto path = (dir / "ryn.in").string();
  std::filesystem::create_directory(path);
  {
    TextFile file;
    // Connecting to a directory succeeds; it shows up at the first read, or below at the rewind
    // for writing.
    EXPECT_FALSE(open_text_file(file, unit, path, Access::read_only));
    std::string buffer(line_length, '?');
    EXPECT_EQ(read_record(file, buffer), Status::is_directory);
    EXPECT_FALSE(close_text_file(file));
  }
  TextFile file;
  EXPECT_FALSE(open_text_file(file, unit, path, Access::read_write));
  const std::optional<Failure> failure = rewind_file(file);
  ASSERT_TRUE(failure);
#if defined(_WIN32)
  // Windows opens no directory as a file: access denied.
  EXPECT_STREQ(failure->os.call, "CreateFile");
  EXPECT_EQ(failure->os.error, 5);
  // Tells that the number is a Windows error code and not an errno.
  EXPECT_TRUE(failure->os.system_code);
#else
  EXPECT_STREQ(failure->os.call, "open");
  EXPECT_EQ(failure->os.error, EISDIR);
#endif
}

TEST(read_whole, delivers_the_bytes_as_they_are) {
  // Line ends of every kind, a lone CR and a Ctrl-Z stay as they are, across
  // the block boundary, whether or not records were read first.
  std::string bytes = "first\r\nsecond\nthird\rhidden\n\x1a\r\n";
  bytes += std::string(block_size, 'x') + "\nlast without line end";
  // The data holds six records, so seven reads run into the end of the file. That is why the loop
  // rules out os_failure rather than asking for ok.
  for (const int records_read_first : {0, 2, 7}) {
    SCOPED_TRACE(records_read_first);
    const TempDir dir;
    const auto path = (dir / "ryn.in").string();
    write_file(path, bytes);
    TextFile file;
    ASSERT_FALSE(open_text_file(file, unit, path, Access::read_only, Missing::fail));
    std::string buffer(line_length, '?');
    for (int i = 0; i < records_read_first; ++i)
      ASSERT_NE(read_record(file, buffer), Status::os_failure);
    // Old content of the string must be replaced, not appended to.
    std::string whole = "dropped";
    EXPECT_EQ(read_whole(file, whole), Status::ok);
    EXPECT_EQ(whole, bytes);
    bool same = false;
    EXPECT_EQ(holds_exactly(file, bytes, same), Status::ok);
    EXPECT_TRUE(same);
    // A difference is an answer, not a failure: the status stays ok and `same`, true until now,
    // must turn false.
    EXPECT_EQ(holds_exactly(file, bytes.substr(1), same), Status::ok);
    EXPECT_FALSE(same);
    EXPECT_FALSE(close_text_file(file));
  }

  const TempDir dir;
  std::filesystem::create_directory(dir / "ryn.in");
  TextFile file;
  ASSERT_FALSE(open_text_file(file, unit, (dir / "ryn.in").string(), Access::read_only));
  std::string whole;
  EXPECT_EQ(read_whole(file, whole), Status::is_directory);
}

TEST(record_file, a_missing_file_where_nothing_can_be_created) {
  TextFile file;
  const std::optional<Failure> failure =
      open_text_file(file, unit, mpar::testing::uncreatable_path(), Access::read_only);
  ASSERT_TRUE(failure);
  // The C library's call and errno, on every platform.
  EXPECT_FALSE(failure->os.system_code);
  const std::string line = diagnostics::failure_line(unit, *failure);
  // The errno may differ between platforms, so any number will do.
  EXPECT_TRUE(matches(line, failure_pattern("open", "[0-9]+"))) << line;
}

TEST(record_file, a_missing_file_can_be_left_missing) {
  const TempDir dir;
  const auto path = dir / "ryn.in";
  TextFile file;
  EXPECT_FALSE(open_text_file(file, unit, path.string(), Access::read_only, Missing::fail));
  std::string buffer(line_length, '?');
  // With Missing::fail the open still reports nothing; the absence surfaces at the first read.
  EXPECT_EQ(read_record(file, buffer), Status::os_failure);
  EXPECT_FALSE(close_text_file(file));
  EXPECT_FALSE(std::filesystem::exists(path));
}

TEST(record_file, a_dropped_connection_writes_nothing_more) {
  const TempDir dir;
  const auto path = (dir / "ryn.in").string();
  const std::string old_bytes(100, 'o');
  write_file(path, old_bytes);
  {
    // The block ends the object's life without a close. The record was accepted but not yet
    // flushed, so the file must be neither written nor cut.
    TextFile file;
    EXPECT_FALSE(open_text_file(file, unit, path, Access::read_write));
    EXPECT_FALSE(rewind_file(file));
    EXPECT_FALSE(write_record(file, "new"));
  }
  EXPECT_EQ(read_file(path), old_bytes);
}

}  // namespace
}  // namespace mpar::textio
