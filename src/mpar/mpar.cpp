#include "mpar/mpar.hpp"

#include <string>

#include "mpar/session.hpp"
#include "stop/stop.hpp"

namespace mpar {

std::string Location::text() const {
  if (file.empty()) return reason;
  std::string s = file;
  s += ':';
  if (line > 0) {
    s += std::to_string(line);
    s += ':';
  }
  s += ' ';
  if (!label.empty()) {
    s += label;
    s += ": ";
  }
  s += reason;
  return s;
}

using detail::Lookup;
using detail::Purpose;
using detail::Session;

namespace {

Strictness strictness(const ReadOptions& options) noexcept {
  return options.strict ? Strictness::strict : Strictness::lenient;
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
  wpar::CanonicalText text;
  if (Outcome o = detail::canonical(&path.native(), set, &lines, text); o.status != 0) return o;
  Session session;
  if (Outcome o = session.open_unread(path.native()); o.status != 0) return o;
  return session.rewrite(set, &lines);
}

Outcome canonical_text(const ParameterSet& set, std::string& text) {
  text.clear();
  wpar::CanonicalText canonical;
  if (Outcome o = detail::canonical(nullptr, set, nullptr, canonical); o.status != 0) return o;
  text = canonical.view();
  return {};
}

Outcome canonical_text(const std::filesystem::path& path, const ParameterSet& set,
                       const ValueLines& lines, std::string& text) {
  text.clear();
  wpar::CanonicalText canonical;
  if (Outcome o = detail::canonical(&path.native(), set, &lines, canonical); o.status != 0)
    return o;
  text = canonical.view();
  return {};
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
    return {static_cast<int>(stop::ExitStatus::io_failure),
            stop::failure_line(params::parameter_file_unit,
                               textio::refusal(textio::FailureKind::not_connected)),
            "no edit has begun, or it has ended",
            {{}, 0, {}, "no edit has begun, or it has ended"}};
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
