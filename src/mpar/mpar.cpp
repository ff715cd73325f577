#include "mpar/mpar.hpp"

#include <sys/stat.h>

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
  return {static_cast<int>(stop::ExitStatus::read_failure), std::string(read_error_message),
          std::move(detail)};
}

// The program's status and first line for a failure line.
Outcome failed(const stop::Failure& failure, std::string detail = {}) {
  return {static_cast<int>(stop::ExitStatus::io_failure),
          stop::failure_line(params::parameter_file_unit, failure), std::move(detail)};
}

// A refused record, with its located line when `path` is given.
Outcome refused(int record, const ParameterSet& set, const std::filesystem::path* path,
                const ValueLines* lines) {
  return failed(stop::refusal(stop::FailureKind::value_does_not_fit, record),
                path ? diagnostics::refused_value(*path, set, record, lines) : std::string());
}

// The canonical text, or the refusal with its located line when `path` is
// given.
Outcome canonical(const ParameterSet& set, std::string& text, const std::filesystem::path* path,
                  const ValueLines* lines) {
  text.clear();
  const wpar::CanonicalText canonical = wpar::canonical_text(set);
  if (canonical.refused_record != 0) return refused(canonical.refused_record, set, path, lines);
  text = canonical.view();
  return {};
}

}  // namespace

Outcome read_file(const std::filesystem::path& path, ParameterSet& set) {
  ValueLines lines{};
  return read_file(path, set, Missing::fail, lines);
}

Outcome read_file(const std::filesystem::path& path, ParameterSet& set, Missing missing,
                  ValueLines& lines) {
  // Looked up first only to say why a missing file or one that is no
  // regular file cannot be read; the reader refuses such a file in any case.
  struct stat st {};
  const bool found = ::stat(path.c_str(), &st) == 0;
  const bool was_missing = !found && errno == ENOENT;
  if (was_missing && missing == Missing::fail)
    return read_failure(diagnostics::not_readable(path, ENOENT));
  if (found && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode))
    return read_failure(diagnostics::not_regular(path, st.st_mode));
  const ReadResult result = read_parameter_file(
      path.native(), set,
      missing == Missing::create ? textio::Missing::create : textio::Missing::leave, &lines);
  if (result.failure) return failed(*result.failure);
  if (was_missing)
    return read_failure(diagnostics::not_readable(path, ENOENT) + " (left behind empty)");
  if (result.unreadable) return read_failure(diagnostics::read_failure(path, *result.unreadable));
  return {};
}

Outcome write_file(const std::filesystem::path& path, const ParameterSet& set) {
  const ValueLines unknown{};
  return write_file(path, set, unknown);
}

Outcome write_file(const std::filesystem::path& path, const ParameterSet& set,
                   const ValueLines& lines) {
  if (const auto failure = wpar::write_parameter_file(path.native(), set)) {
    if (failure->kind == stop::FailureKind::value_does_not_fit)
      return refused(failure->record, set, &path, &lines);
    return failed(*failure);
  }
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
  textio::TextFile file;
  if (const auto failure =
          textio::open_text_file(file, params::parameter_file_unit, path.native(),
                                 textio::Access::read_only, textio::Missing::leave))
    return failed(*failure);
  const textio::Status s = textio::read_rest(file, bytes);
  (void)textio::close_text_file(file);
  if (s == textio::Status::ok) return {};
  bytes.clear();
  return read_failure(
      diagnostics::not_readable(path, s == textio::Status::is_directory ? EISDIR : EIO));
}

}  // namespace mpar
