#include "mpar/mpar.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <string>

#include "mpar/diagnostics.hpp"
#include "mpar/reader.hpp"
#include "stop/stop.hpp"
#include "textio/record_file.hpp"
#include "wpar/writer.hpp"

namespace mpar {
namespace {

Outcome read_failure(std::string detail) {
  return {1, std::string(read_error_message), std::move(detail)};
}

Outcome refused(int record, std::string detail) {
  return {12,
          stop::detail::failure_line(
              params::parameter_file_unit,
              "Value does not fit its field in record " + std::to_string(record) + " ("),
          std::move(detail)};
}

// The canonical text, or the refusal with its located line when `path` is
// given.
Outcome canonical(const ParameterSet& set, std::string& text, const std::filesystem::path* path,
                  const ValueLines* lines) {
  text.clear();
  const wpar::Records records = wpar::edit_parameter_records(set);
  if (const int bad = wpar::first_unreadable_record(records); bad != 0)
    return refused(bad, path ? diagnostics::refused_value(*path, set, bad, lines) : std::string());
  for (const std::string& record : records) {
    text += record;
    text += "\r\n";
  }
  return {};
}

}  // namespace

Outcome read_file(const std::filesystem::path& path, ParameterSet& set) {
  ValueLines lines{};
  return read_file(path, set, Missing::fail, lines);
}

Outcome read_file(const std::filesystem::path& path, ParameterSet& set, Missing missing,
                  ValueLines& lines) {
  struct stat st {};
  bool created = false;
  if (::stat(path.c_str(), &st) != 0) {
    const int error = errno;
    if (missing == Missing::fail || error != ENOENT)
      return read_failure(diagnostics::not_readable(path, error));
    created = true;
  }
  textio::TextFile file;
  textio::open_text_file(file, params::parameter_file_unit, path.native(),
                         textio::Access::read_only);
  const auto failure = read_parameters(file, set, &lines);
  textio::close_text_file(file);
  if (created)
    return read_failure(diagnostics::not_readable(path, ENOENT) + " (left behind empty)");
  return failure ? read_failure(diagnostics::read_failure(path, *failure)) : Outcome{};
}

Outcome write_file(const std::filesystem::path& path, const ParameterSet& set) {
  const ValueLines unknown{};
  return write_file(path, set, unknown);
}

Outcome write_file(const std::filesystem::path& path, const ParameterSet& set,
                   const ValueLines& lines) {
  std::string text;
  if (Outcome o = canonical(set, text, &path, &lines); o.status != 0) return o;
  wpar::write_parameter_file(path.native(), set);
  return {};
}

Outcome canonical_text(const ParameterSet& set, std::string& text) {
  return canonical(set, text, nullptr, nullptr);
}

Outcome canonical_text(const std::filesystem::path& path, const ParameterSet& set,
                       const ValueLines& lines, std::string& text) {
  return canonical(set, text, &path, &lines);
}

Outcome file_bytes(const std::filesystem::path& path, std::string& bytes) {
  bytes.clear();
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return read_failure(diagnostics::not_readable(path, errno));
  std::array<char, 65536> block;
  int error = 0;
  for (;;) {
    const ssize_t n = ::read(fd, block.data(), block.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) error = errno;
    if (n <= 0) break;
    bytes.append(block.data(), static_cast<std::size_t>(n));
  }
  ::close(fd);
  if (error != 0) return read_failure(diagnostics::not_readable(path, error));
  return {};
}

}  // namespace mpar
