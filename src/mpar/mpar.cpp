#include "mpar/mpar.hpp"

#include <string>
#include <utility>

#include "mpar/diagnostics.hpp"
#include "mpar/session.hpp"

namespace mpar {

std::string Location::text() const {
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

// The canonical text of `set` into `text`, or the refusal, located where
// `path` is given.
Outcome canonical_into(const std::string* path, const ParameterSet& set, const ValueLines* lines,
                       std::string& text) {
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
  Session session;
  Outcome o = session.open(path.native(), Purpose::read, missing, Lookup::file, strictness(options),
                           set, lines);
  session.close();
  return o;
}

Outcome write_file(const std::filesystem::path& path, const ParameterSet& set) {
  return write_file(path, set, ValueLines{});
}

Outcome write_file(const std::filesystem::path& path, const ParameterSet& set,
                   const ValueLines& lines) {
  // A refused value never opens the file.
  writer::CanonicalText text;
  if (Outcome o = detail::canonical(&path.native(), set, &lines, text); o.status != 0) return o;
  Session session;
  if (Outcome o = session.open_unread(path.native()); o.status != 0) return o;
  return session.rewrite(text);
}

Outcome canonical_text(const ParameterSet& set, std::string& text) {
  return canonical_into(nullptr, set, nullptr, text);
}

Outcome canonical_text(const std::filesystem::path& path, const ParameterSet& set,
                       const ValueLines& lines, std::string& text) {
  return canonical_into(&path.native(), set, &lines, text);
}

// --- Edit

struct Edit::State {
  Session session;
};

Edit::Edit() = default;
Edit::~Edit() = default;
Edit::Edit(Edit&&) noexcept = default;
Edit& Edit::operator=(Edit&&) noexcept = default;

Outcome Edit::begin(const std::filesystem::path& path, ParameterSet& set, ReadOptions options) {
  if (!state_) state_ = std::make_unique<State>();
  ValueLines lines{};
  return state_->session.open(path.native(), Purpose::edit, Missing::fail, Lookup::file,
                              strictness(options), set, lines);
}

Outcome Edit::commit(const ParameterSet& set) {
  if (!active()) {
    Location where;
    where.reason = "no edit has begun, or it has ended";
    return detail::failed(textio::refusal(textio::FailureKind::not_connected), std::move(where));
  }
  return state_->session.rewrite(set, nullptr);
}

void Edit::abandon() noexcept {
  if (state_) state_->session.close();
}

bool Edit::active() const noexcept {
  return state_ && state_->session.is_open();
}

}  // namespace mpar
