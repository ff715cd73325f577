// The whole job on arbitrary bytes of the parameter file, through the record
// file layer in a scratch directory: read, then refuse or rewrite.
//
// Checked on every input: reading never changes the file; a file the reader
// accepts is either refused by the writer (and that refusal is needed: the
// records would not read back as written) or rewritten as the canonical 71
// records, which read back to the very same records; and the writer's
// canonical text is those records with their line ends, refused alike.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "mpar/diagnostics.hpp"
#include "mpar/reader.hpp"
#include "params/layout.hpp"
#include "params/parameter_set.hpp"
#include "textio/record_file.hpp"
#include "wpar/writer.hpp"

namespace {

namespace fs = std::filesystem;
using mpar::params::layout;
using mpar::params::ParameterSet;
using mpar::params::RecordKind;
using mpar::textio::Access;
using mpar::textio::TextFile;
using mpar::wpar::Records;

fs::path scratch_dir;
std::string file_name;  // "ryn.in" in the scratch directory

void check(bool condition) {
  if (!condition) std::abort();
}

void remove_scratch_dir() {
  std::error_code ec;
  fs::remove_all(scratch_dir, ec);
}

void write_bytes(std::string_view bytes) {
  const int fd = ::open(file_name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  check(fd >= 0);
  check(::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size()));
  check(::close(fd) == 0);
}

std::string read_bytes() {
  const int fd = ::open(file_name.c_str(), O_RDONLY | O_CLOEXEC);
  check(fd >= 0);
  std::string bytes;
  char chunk[16384];
  for (ssize_t n; (n = ::read(fd, chunk, sizeof chunk)) != 0;) {
    check(n > 0);
    bytes.append(chunk, static_cast<std::size_t>(n));
  }
  check(::close(fd) == 0);
  return bytes;
}

// The located line names the file, stays one line, and its line number (if
// any) lies within the file or just after its end.
void check_located(const std::string& line, std::size_t max_line) {
  check(line.starts_with(file_name + ":"));
  check(line.find('\n') == std::string::npos);
  const std::string rest = line.substr(file_name.size() + 1);
  if (!rest.empty() && rest[0] >= '1' && rest[0] <= '9') check(std::stoull(rest) <= max_line);
}

// Reads the file as the program does; false when the reader would stop.
bool read_file(ParameterSet& set, mpar::ValueLines* lines = nullptr, std::size_t max_line = 0) {
  TextFile file;
  check(
      !mpar::textio::open_text_file(file, mpar::parameter_file_unit, file_name, Access::read_only));
  const auto failure = mpar::read_parameters(file, set, lines);
  check(!mpar::textio::close_text_file(file));
  if (!failure) return true;
  check(failure->status != mpar::textio::Status::ok);
  check(failure->step_number >= 1 && failure->step_number <= 118);
  check(failure->layout_record >= 1 && failure->layout_record <= 71);
  if (max_line != 0) check_located(mpar::diagnostics::read_failure(file_name, *failure), max_line);
  return false;
}

void rewrite_file(const Records& records) {
  TextFile file;
  check(!mpar::textio::open_text_file(file, mpar::parameter_file_unit, file_name,
                                      Access::read_write));
  check(!mpar::textio::rewind_file(file));
  for (const std::string& record : records) check(!mpar::textio::write_record(file, record));
  check(!mpar::textio::close_text_file(file));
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
  static const Records zero = mpar::wpar::edit_parameter_records(ParameterSet{});
  for (std::size_t i = 0; i < layout.size(); ++i) {
    check(records[i].size() == zero[i].size());
    if (layout[i].kind == RecordKind::parameter) {
      check(records[i].starts_with(layout[i].text));
    } else {
      check(records[i] == layout[i].text);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  std::string pattern = (fs::temp_directory_path() / "mpar-fuzz-XXXXXX").string();
  check(::mkdtemp(pattern.data()) != nullptr);
  scratch_dir = pattern;
  file_name = (scratch_dir / "ryn.in").string();
  std::atexit(remove_scratch_dir);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  write_bytes(input);
  ParameterSet set;
  mpar::ValueLines lines{};
  const std::size_t max_line =
      static_cast<std::size_t>(std::count(input.begin(), input.end(), '\n')) + 2;
  const bool accepted = read_file(set, &lines, max_line);
  check(read_bytes() == input);  // the reader never changes the file
  if (!accepted) return 0;

  const Records records = mpar::wpar::edit_parameter_records(set);
  check_canonical(records);
  const int refused = mpar::wpar::first_unreadable_record(records);
  // The writer's own text and refusal, checked without editing a value twice
  // where it reads back bit for bit, agree with the records checked one by one.
  const mpar::wpar::CanonicalText canonical = mpar::wpar::canonical_text(set);
  check(canonical.view() == joined(records));
  check(canonical.refused_record == refused);
  if (refused != 0) {
    check(refused >= 1 && refused <= 71 && layout[refused - 1].kind == RecordKind::parameter);
    const std::string located = mpar::diagnostics::refused_value(file_name, set, refused, &lines);
    check_located(located, max_line);
    const auto refused_field =
        mpar::wpar::value_columns(layout[refused - 1], canonical.refused_value).descriptor;
    check(located.find(" does not fit " +
                       std::string(mpar::textio::notation(refused_field).view())) !=
          std::string::npos);
    // The refusal must be needed: written anyway, the records would not come
    // back as they are.
    write_bytes(joined(records));
    ParameterSet again;
    if (read_file(again)) check(mpar::wpar::edit_parameter_records(again) != records);
    return 0;
  }

  rewrite_file(records);
  check(read_bytes() == joined(records));
  ParameterSet again;
  check(read_file(again));
  const Records second = mpar::wpar::edit_parameter_records(again);
  check(second == records);
  check(mpar::wpar::first_unreadable_record(second) == 0);
  return 0;
}
