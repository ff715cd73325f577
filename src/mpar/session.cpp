#include "mpar/session.hpp"

#include <sys/stat.h>

#include <array>
#include <bit>
#include <cerrno>
#include <cstdint>
#include <utility>

#include "mpar/diagnostics.hpp"
#include "params/layout.hpp"
#include "reader/reader.hpp"

namespace mpar {
namespace {

using reader::read_error_message;
using reader::ReadFailure;
using reader::Strictness;

// An outcome with its first line and, where there is one, its located line.
Outcome ending(ExitStatus status, std::string message, Location where) {
  std::string detail = where.reason.empty() ? std::string() : where.text();
  return {code(status), std::move(message), std::move(detail), std::move(where)};
}

Outcome read_failure(Location where) {
  return ending(ExitStatus::read_failure, std::string(read_error_message), std::move(where));
}

// The refusal of `text`'s refused record, located where `path` is given.
Outcome refused(const std::string* path, const ParameterSet& set, const ValueLines* lines,
                const writer::CanonicalText& text) {
  return ending(ExitStatus::io_failure,
                diagnostics::refusal_line(params::parameter_file_unit, text.refused_record),
                path == nullptr ? Location{}
                                : diagnostics::refused_value(*path, set, text.refused_record,
                                                             text.refused_value, lines));
}

// Whether two sets hold the same 81 values, bit for bit.
bool same_bits(const ParameterSet& a, const ParameterSet& b) noexcept {
  // The 81 values lie side by side, four bytes each, with nothing between.
  using Bits = std::array<std::uint32_t, 81>;
  return std::bit_cast<Bits>(a) == std::bit_cast<Bits>(b);
}

}  // namespace

namespace detail {

Outcome failed(const textio::Failure& failure, Location where) {
  return ending(ExitStatus::io_failure,
                diagnostics::failure_line(params::parameter_file_unit, failure), std::move(where));
}

Outcome canonical(const std::string* path, const ParameterSet& set, const ValueLines* lines,
                  writer::CanonicalText& text) {
  text = writer::canonical_text(set);
  if (text.refused_record == 0) return {};
  return refused(path, set, lines, text);
}

}  // namespace detail

using detail::canonical;
using detail::failed;

std::string read_setting(std::string_view text, ParameterSet& set, const params::ValueSpan& ref) {
  const std::optional<ReadFailure> f = reader::read_setting(text, set, ref);
  return f ? diagnostics::values_problem(*f, ref) : std::string();
}

Outcome Session::open_file(std::string_view path, Purpose purpose, Missing missing, bool& created) {
  close();
  path_ = path;
  const textio::Access access =
      purpose == Purpose::edit ? textio::Access::read_write : textio::Access::read_only;
  if (auto failure = textio::open_text_file(
          file_, params::parameter_file_unit, path_, access,
          missing == Missing::create ? textio::Missing::create : textio::Missing::fail, wait_)) {
    Location where = diagnostics::os_failure(path_, 0, failure->os);
    where.reason += "; the file could not be created";
    return failed(*failure, std::move(where));
  }
  created = file_.created();
  return {};
}

namespace {

// The file "ryn.in" in the directory `path`.
std::string file_inside(std::string_view path) {
  std::string inside(path);
  if (!inside.ends_with('/')) inside += '/';
  inside += params::parameter_file_name;
  return inside;
}

}  // namespace

Outcome Session::open(std::string_view path, Purpose purpose, Missing missing, Lookup lookup,
                      Strictness strictness, ParameterSet& set, ValueLines& lines) {
  bool created = false;
  // A named directory stands for the file in it. It is looked up, not
  // opened, so that nobody's lock on the directory holds the run up.
  const bool directory = lookup == Lookup::file_or_directory && textio::names_directory(path);
  if (Outcome o =
          open_file(directory ? file_inside(path) : std::string(path), purpose, missing, created);
      o.status != 0)
    return o;
  // One that only the open found a directory (it became one meanwhile, or
  // could not be looked up) was never read either.
  if (lookup == Lookup::file_or_directory && !directory &&
      file_.state() == textio::FileState::failed && S_ISDIR(file_.mode_bits().mode)) {
    if (Outcome o = open_file(file_inside(path), purpose, missing, created); o.status != 0)
      return o;
  }
  const std::optional<ReadFailure> f = read_parameters(file_, set, &lines, strictness);
  if (!f && !created) {
    read_ = set;
    return {};
  }
  const bool could_not_open = file_.state() == textio::FileState::failed;
  const textio::ModeBits mode = file_.mode_bits();
  const std::optional<textio::OsFailure> os = file_.failure();
  const textio::FailureKind refused = file_.refusal();
  close();
  if (could_not_open && refused != textio::FailureKind::os_call)
    return read_failure(diagnostics::not_taken(path_, refused, false));
  if (created) {
    Location where = diagnostics::not_readable(path_, ENOENT);
    where.reason += " (left behind empty)";
    return read_failure(std::move(where));
  }
  if (could_not_open && !mode.regular() && mode.mode != 0 && !S_ISDIR(mode.mode))
    return read_failure(diagnostics::not_regular(path_, mode.mode));
  // A directory is said so below, whatever call found it.
  if (could_not_open && os && !S_ISDIR(mode.mode))
    return read_failure(diagnostics::os_failure(path_, 0, *os));
  return read_failure(diagnostics::read_failure(path_, *f));
}

Outcome Session::open_stream(int fd, std::string_view name, std::size_t keep_limit,
                             textio::Beyond beyond, Strictness strictness, ParameterSet& set,
                             ValueLines& lines) {
  close();
  path_ = name;
  textio::open_text_stream(file_, params::parameter_file_unit, fd, keep_limit, beyond);
  const std::optional<ReadFailure> f = read_parameters(file_, set, &lines, strictness);
  if (!f) {
    read_ = set;
    return {};
  }
  // Kept open: what came may still be given back.
  return read_failure(diagnostics::read_failure(path_, *f));
}

std::optional<Location> Session::give_back(const std::function<bool(std::string_view)>& sink) {
  bool some = false;
  if (textio::replay_stream(file_, [&](std::string_view part) {
        some = true;
        return sink(part);
      }) == textio::Status::ok)
    return std::nullopt;
  const textio::OsFailure os = file_.failure().value_or(textio::OsFailure{"read", EIO});
  // A stream that cannot be read has said so in its own line already.
  if (!some && os.call != nullptr && std::string_view(os.call) == "read") return std::nullopt;
  Location where = diagnostics::os_failure(path_, 0, os);
  where.reason =
      (some ? "the input was given back only in part: " : "the input could not be given back: ") +
      where.reason;
  return where;
}

Outcome Session::open_unread(std::string_view path) {
  bool created = false;
  if (Outcome o = open_file(path, Purpose::edit, Missing::create, created); o.status != 0) return o;
  // Nothing is read first, so what kept the file from being taken is said
  // now, as the rewrite's failure.
  const textio::FailureKind refused = file_.refusal();
  if (file_.state() != textio::FileState::failed || refused == textio::FailureKind::os_call)
    return {};
  close();
  return failed(textio::refusal(refused), diagnostics::not_taken(path_, refused, true));
}

Outcome Session::refuse_unwritable() {
  const std::optional<textio::Failure> refused = textio::write_refusal(file_);
  if (!refused) return {};
  close();
  return failed(*refused, diagnostics::write_failure(path_, *refused));
}

Outcome Session::check_still_named() {
  const std::optional<textio::Failure> moved = textio::name_still_stands(file_);
  if (!moved) return {};
  close();
  return failed(*moved, diagnostics::write_failure(path_, *moved));
}

Outcome Session::holds(std::string_view text, bool& same) {
  if (textio::holds_exactly(file_, text, same) == textio::Status::ok) return {};
  return unreadable();
}

Outcome Session::whole(std::string& bytes) {
  if (textio::read_whole(file_, bytes) == textio::Status::ok) return {};
  bytes.clear();
  return unreadable();
}

Outcome Session::unreadable() {
  const textio::OsFailure os = file_.failure().value_or(textio::OsFailure{"pread", EIO});
  close();
  return read_failure(diagnostics::os_failure(path_, 0, os));
}

Outcome Session::compare(const ParameterSet& set, const ValueLines* lines,
                         writer::CanonicalText& text, bool& same) {
  writer::edit_text(set, text);
  same = false;
  // Values read from a file that holds their canonical text were read from
  // that very text, so it reads back as written: the check is the reading.
  const bool as_read = read_ && same_bits(*read_, set);
  if (as_read) {
    if (Outcome o = holds(text.view(), same); o.status != 0) return o;
    if (same) return {};
  }
  writer::check_reading_back(text, set);
  refusal_.reset();
  if (text.refused_record != 0) {
    refusal_ = Refusal{text.refused_record, text.refused_value};
    return refused(&path_, set, lines, text);
  }
  if (!as_read) return holds(text.view(), same);
  return {};
}

Outcome Session::rewrite(const ParameterSet& set, const ValueLines* lines) {
  writer::CanonicalText text;
  bool same = false;
  if (Outcome o = compare(set, lines, text, same); o.status != 0) {
    close();
    return o;
  }
  return write(text, same);
}

Outcome Session::rewrite(const writer::CanonicalText& text) {
  bool same = false;
  if (Outcome o = holds(text.view(), same); o.status != 0) return o;
  return write(text, same);
}

Outcome Session::write(const writer::CanonicalText& text, bool same) {
  // Nothing to write: the file keeps its bytes and its time. A file that may
  // not be written is refused all the same, as any rewrite of it is.
  if (same && !textio::write_refusal(file_)) {
    close();
    return {};
  }
  const std::optional<textio::Failure> failure = writer::write_parameter_file(file_, text);
  close();
  return failure ? failed(*failure, diagnostics::write_failure(path_, *failure)) : Outcome{};
}

void Session::close() noexcept {
  read_.reset();
  // Nothing more is written: a failed rewrite stops where it failed. A
  // failure to close a file that is not written cannot cost the user anything.
  textio::release_text_file(file_);
}

}  // namespace mpar
