/*
 * Reads, rewrites and edits a parameter file, each call reporting through an Outcome whose status
 * is 0 on success. Reads and edits open a Session by path, which takes the caller's values to
 * fill; plain writes build the canonical text first and hand it to a Session opened without
 * reading. The canonical_text calls build such a text and open no session. An Edit keeps its
 * Session in state_ between calls, so begin must have succeeded before commit has anything to
 * rewrite.
 */
#include "mpar/mpar.hpp"

#include <string>
#include <utility>

#include "mpar/diagnostics.hpp"
#include "mpar/session.hpp"

namespace mpar {

std::string Location::text() const {
  // Without a file the line and the label are dropped as well, so a reason set alone comes out
  // unchanged.
  if (file.empty()) return reason;
  std::string s = diagnostics::place(file, line);
  if (!label.empty()) {
    s += label;
    s += ": ";
  }
  s += reason;
  return s;
}

using reader::Strictness;

namespace {

Strictness strictness(const ReadOptions& options) noexcept {
  return options.strict ? Strictness::strict : Strictness::lenient;
}

// The path as the layers below name files: its own bytes on POSIX, and in
// UTF-8 on Windows, whose paths are UTF-16.
std::string named(const std::filesystem::path& path) {
#if defined(_WIN32)
  // In C++20 u8string yields char8_t, which does not convert to std::string; the cast reads the
  // same bytes as char, which may alias any type.
  const std::u8string utf8 = path.u8string();
  return {reinterpret_cast<const char*>(utf8.data()), utf8.size()};
#else
  return path.native();
#endif
}

// The canonical text of `set` into `text`, or the refusal, located where
// `path` is given.
Outcome canonical_into(const std::string* path, const ParameterSet& set, const ValueLines* lines,
                       std::string& text) {
  // Cleared ahead of the early return, so that a refusal leaves no earlier text behind.
  text.clear();
  writer::CanonicalText canonical;
  if (Outcome o = detail::canonical(path, set, lines, canonical); o.status != 0) return o;
  text = canonical.view();
  return {};
}

}  // namespace

Outcome read_file(const std::filesystem::path& path, ParameterSet& set, ReadOptions options) {
  ValueLines lines{};
  return read_file(path, set, Missing::fail, lines, options);
}

Outcome read_file(const std::filesystem::path& path, ParameterSet& set, Missing missing,
                  ValueLines& lines, ReadOptions options) {
  Session session(options.wait);
  Outcome o = session.open(named(path), Purpose::read, missing, Lookup::file, strictness(options),
                           set, lines);
  // Reached after a failed open too; the outcome returned is still that of the open.
  session.close();
  return o;
}

namespace {

Outcome write_through(const std::filesystem::path& path, const ParameterSet& set,
                      const ValueLines& lines, const LockWait& wait) {
  // A refused value never opens the file.
  writer::CanonicalText text;
  const std::string name = named(path);
  if (Outcome o = detail::canonical(&name, set, &lines, text); o.status != 0) return o;
  Session session(wait);
  if (Outcome o = session.open_unread(name); o.status != 0) return o;
  return session.rewrite(text);
}

}  // namespace

Outcome write_file(const std::filesystem::path& path, const ParameterSet& set) {
  return write_through(path, set, ValueLines{}, {});
}

Outcome write_file(const std::filesystem::path& path, const ParameterSet& set,
                   const LockWait& wait) {
  return write_through(path, set, ValueLines{}, wait);
}

Outcome write_file(const std::filesystem::path& path, const ParameterSet& set,
                   const ValueLines& lines) {
  return write_through(path, set, lines, {});
}

Outcome canonical_text(const ParameterSet& set, std::string& text) {
  return canonical_into(nullptr, set, nullptr, text);
}

Outcome canonical_text(const std::filesystem::path& path, const ParameterSet& set,
                       const ValueLines& lines, std::string& text) {
  const std::string name = named(path);
  return canonical_into(&name, set, &lines, text);
}

// --- Edit

struct Edit::State {
  explicit State(LockWait wait) : session(wait) {}
  Session session;
};

// Defaulted here, where State is complete: unique_ptr needs the whole type to delete it, and the
// header only declares it.
Edit::Edit() = default;
Edit::~Edit() = default;
Edit::Edit(Edit&&) noexcept = default;
Edit& Edit::operator=(Edit&&) noexcept = default;

Outcome Edit::begin(const std::filesystem::path& path, ParameterSet& set, ReadOptions options) {
  // The new State replaces any earlier one, so an edit this object still held is destroyed before
  // the file is opened again.
  state_ = std::make_unique<State>(options.wait);
  ValueLines lines{};
  if (Outcome o = state_->session.open(named(path), Purpose::edit, Missing::fail, Lookup::file,
                                       strictness(options), set, lines);
      o.status != 0)
    return o;
  // An edit whose commit is sure to be refused is refused before its
  // changes are made.
  return state_->session.refuse_unwritable();
}

Outcome Edit::commit(const ParameterSet& set) {
  if (!active()) {
    // A mistake of the calling program, not of the file: said in its terms.
    Outcome o;
    o.status = code(ExitStatus::io_failure);
    o.message =
        "mpar::Edit::commit: no edit to commit (begin has not succeeded, or the edit has "
        "ended); nothing was written";
    // No file is set, so text() gives this sentence alone; detail stays empty.
    o.where.reason = o.message;
    return o;
  }
  if (Outcome o = state_->session.check_still_named(); o.status != 0) return o;
  return state_->session.rewrite(set, nullptr);
}

void Edit::abandon() noexcept {
  if (state_) state_->session.close();
}

bool Edit::active() const noexcept {
  // state_ stays set after a failed begin, so a non-null pointer alone does not mean that an edit
  // is open.
  return state_ && state_->session.is_open();
}

}  // namespace mpar
