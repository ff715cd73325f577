#include "calibration/values_file.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <iterator>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "calibration/schema.hpp"
#include "mpar/diagnostics.hpp"
#include "params/value_names.hpp"
#include "textio/ascii.hpp"
#include "textio/escape.hpp"
#include "textio/failure.hpp"
#include "textio/single.hpp"
#include "textio/system_calls.hpp"

namespace mpar::calibration {
namespace {

using params::ValueRef;
using textio::Status;

constexpr std::string_view byte_order_mark = "\xEF\xBB\xBF";
// Deeper nesting than the parameter object's three levels is never right;
// the limit keeps a hostile file from making a tree of a row so deep that
// taking it apart exhausts the stack.
constexpr std::size_t max_depth = 32;

// What is wrong with the file, and where: the line (1-based; 0 for the
// file as a whole) and, where JSON is wrong, the column on it.
struct Problem {
  std::int64_t line = 0;
  std::size_t column = 0;
  std::string what;
};

// A problem found, or none.
using Found = std::optional<Problem>;

// The problem `what` on line `line`, said of the key or column `name`.
Problem named(std::int64_t line, std::string_view name, std::string_view what) {
  return {line, 0, std::string(name) + ": " + std::string(what)};
}

// --- Names ---------------------------------------------------------------

// The values that a key or a column names (params/value_names.hpp): `count`
// values of one field from value `first` on, given as one number (1), an
// array (2 or 4) or six rows of four (24).
using Selection = params::ValueSpan;

std::optional<Selection> json_selection(std::string_view key) {
  return params::parse_value_name(key, params::every_name_form);
}

// A column may also be named as a table for PEST names it.
std::optional<Selection> column_selection(std::string_view name) {
  return params::parse_value_name(name, params::column_name_forms);
}

// --- Numbers -------------------------------------------------------------

// How a value is written: a JSON number, the contents of a JSON string, a
// CSV cell or a number of a parameter value file (blanks around them
// dropped). A parameter value file may write a Fortran exponent ("1.5D-03").
enum class Written : std::uint8_t { json_number, json_string, cell, pest };

// Whether `text` is a number written in full: a sign or none, digits with
// at most one point among them (one digit at least), then, if at all, one
// of `exponent_letters`, a sign or none and digits.
bool written_in_full(std::string_view text, std::string_view exponent_letters) {
  std::size_t i = text.starts_with('-') || text.starts_with('+') ? 1 : 0;
  std::size_t digits = 0;
  bool point = false;
  for (; i < text.size(); ++i) {
    if (textio::is_digit(text[i])) {
      ++digits;
    } else if (text[i] == '.' && !point) {
      point = true;
    } else {
      break;
    }
  }
  if (digits == 0) return false;
  if (i == text.size()) return true;
  if (exponent_letters.find(text[i]) == std::string_view::npos) return false;
  ++i;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) ++i;
  if (i == text.size()) return false;
  for (; i < text.size(); ++i)
    if (!textio::is_digit(text[i])) return false;
  return true;
}

// `text`, a number written in full, as std::from_chars takes it: without
// a "+" in front, its exponent letter "e".
std::string e_form(std::string_view text) {
  std::string s(text.starts_with('+') ? text.substr(1) : text);
  const std::size_t letter = s.find_first_of("dDE");
  if (letter != std::string::npos) s[letter] = 'e';
  return s;
}

// `text`, a real written in full, as the model reads it: the digits after
// its first `significant_digits_read` significant ones count as 0, so that
// std::from_chars rounds what the model sees to the nearest single.
std::string as_the_model_reads(std::string_view text) {
  std::string s = e_form(text);
  std::size_t significant = 0;
  for (char& c : s) {
    if (c == 'e') break;
    if (!textio::is_digit(c) || (significant == 0 && c == '0')) continue;
    if (++significant > textio::significant_digits_read) c = '0';
  }
  return s;
}

// Converts `text`, written in full, into `number`; how it failed, if it did.
template <class Number>
Status from_text(std::string_view text, Number& number, Status out_of_range) {
  const char* const end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, number);
  if (ptr != end) return Status::invalid_character;
  return ec == std::errc::result_out_of_range ? out_of_range : Status::ok;
}

// A number for one value, written as `how` says. NaN and the infinities are
// spelt as textio/single.hpp says, and carry the bits that the parameter
// file's reader gives them. Returns what is wrong, or nothing.
std::string convert(std::string_view text, Written how, ValueRef v, params::ParameterSet& set) {
  const std::string shown = diagnostics::quoted(text);
  const bool table = how == Written::cell || how == Written::pest;
  if (table && text.empty()) return diagnostics::missing_values(1, 0);
  if (!v.is_integer() && how != Written::json_number) {
    const std::optional<float> special =
        table ? textio::loosely_spelled_real(text) : textio::spelled_real(text);
    if (special) {
      params::real_value(set, v) = *special;
      return {};
    }
  }
  if (table && text.find_first_of(" \t") != std::string_view::npos)
    return shown + " holds more than one value; a cell holds one";
  const std::string_view letters = how == Written::pest ? "eEdD" : "eE";
  Status refused = Status::invalid_character;
  if (how != Written::json_string && written_in_full(text, letters)) {
    if (v.is_integer()) {
      std::int32_t n = 0;
      refused = from_text(e_form(text), n, Status::integer_out_of_range);
      if (refused == Status::ok) params::integer_value(set, v) = n;
    } else {
      float x = 0;
      refused = from_text(as_the_model_reads(text), x, Status::real_out_of_range);
      if (refused == Status::ok) params::real_value(set, v) = x;
    }
  }
  if (refused == Status::ok) return {};
  return diagnostics::refused_text(shown, refused, v.is_integer());
}

// --- Line numbers --------------------------------------------------------

class Lines {
 public:
  explicit Lines(std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i)
      if (text[i] == '\n') starts_.push_back(i + 1);
  }
  [[nodiscard]] std::int64_t line(std::size_t offset) const {
    return std::upper_bound(starts_.begin(), starts_.end(), offset) - starts_.begin();
  }
  // Columns count bytes from 1.
  [[nodiscard]] std::size_t column(std::size_t offset) const {
    return offset - starts_[static_cast<std::size_t>(line(offset) - 1)] + 1;
  }

 private:
  std::vector<std::size_t> starts_{0};
};

// --- Collecting the values of one row ------------------------------------

class Collector {
 public:
  explicit Collector(std::string_view file) { values_.file = file; }

  // Where value `v` came from; a value given twice is an error.
  Found take(ValueRef v, std::int64_t line, std::string_view key) {
    ValueOrigin& o = values_.origin[params::value_number(v)];
    if (o.line != 0) {
      return named(line, key,
                   std::string(params::json_name(v).view()) + " is given twice, first on line " +
                       std::to_string(o.line));
    }
    o.line = line;
    o.key.append(key);
    return {};
  }
  params::ParameterSet& set() noexcept { return values_.values; }
  ParameterValues done() { return std::move(values_); }

 private:
  ParameterValues values_;
};

// The reading of `file` that `problem` ends, located as compilers locate
// theirs: "FILE:LINE: ...", "FILE:LINE:COLUMN: ..." or "FILE: ...".
ValuesRead failed(std::string_view file, const Problem& problem) {
  std::string text = diagnostics::place(file, problem.line);
  if (problem.column != 0) {
    text.pop_back();  // the blank after the line's colon
    text += std::to_string(problem.column) + ": ";
  }
  return {std::nullopt, text + problem.what, problem.line};
}

// Which of `count` rows `row` picks (0 to count - 1), or the problem.
std::optional<std::size_t> pick_row(std::int64_t row, std::size_t count, std::string_view what,
                                    Found& problem) {
  const auto n = static_cast<std::int64_t>(count);
  if (row < 0) {
    problem = Problem{0, 0, "rows count from 1, not " + std::to_string(row)};
  } else if (n == 0) {
    problem = Problem{0, 0, "no " + std::string(what)};
  } else if (row == 0 && n > 1) {
    problem = Problem{0, 0, std::to_string(n) + " rows: a row number is needed"};
  } else if (row > n) {
    problem =
        Problem{0, 0, "no row " + std::to_string(row) + ": the file has " + std::to_string(n)};
  } else {
    return static_cast<std::size_t>(row == 0 ? 0 : row - 1);
  }
  return std::nullopt;
}

// --- JSON ----------------------------------------------------------------
//
// nlohmann-json parses; what it hands over is kept as a small tree of one
// row, each value with the offset where it starts, each number with its own
// text, so that a real is rounded once, from its decimal digits, to the
// nearest single. The parser tells neither where a value starts nor the
// text of an integer, so the bytes it reads go through an iterator that
// tells how far it has read: every token but a number ends at the last byte
// read, and a number one byte before (the byte that ended it) or at the end
// of the text. A token starts after the last one, the blanks and the ":" or
// "," between them; the messages are this reader's own, at the byte that is
// wrong.

struct Json {
  enum class Type : std::uint8_t { null, boolean, number, string, array, object };
  Type type = Type::null;
  std::size_t offset = 0;  // where it starts
  std::string_view number;
  std::string text;                 // a string's contents
  std::vector<Json> items;          // an array's items, an object's values
  std::vector<std::string> keys;    // an object's keys
  std::vector<std::size_t> key_at;  // and where each starts
};

// How far the parser has read: the byte after the last one it took, and
// whether it has looked past the end of the text.
struct ReadProgress {
  const char* read = nullptr;
  bool at_end = false;
};

// The text's bytes, as the parser takes them one by one.
class TrackedBytes {
 public:
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  TrackedBytes(const char* at, ReadProgress* progress) noexcept : at_(at), progress_(progress) {}
  reference operator*() const noexcept { return *at_; }
  TrackedBytes& operator++() noexcept {
    progress_->read = ++at_;
    return *this;
  }
  TrackedBytes operator++(int) noexcept {
    TrackedBytes before = *this;
    ++*this;
    return before;
  }
  // The parser asks whether the end is reached before it takes each byte.
  friend bool operator==(const TrackedBytes& a, const TrackedBytes& b) noexcept {
    const bool same = a.at_ == b.at_;
    if (same) a.progress_->at_end = true;
    return same;
  }

 private:
  const char* at_;
  ReadProgress* progress_;
};

constexpr bool is_json_blank(char c) noexcept {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

constexpr bool is_digit(char c) noexcept {
  return c >= '0' && c <= '9';
}

// A byte of a JSON number: -?(0|[1-9][0-9]*)(.[0-9]+)?([eE][+-]?[0-9]+)?
constexpr bool in_number(char c) noexcept {
  return is_digit(c) || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E';
}

// What went wrong in a row, and where (an offset of the text).
struct JsonFault {
  std::size_t at = 0;
  std::string what;
};

// One object of the text, from its "{" to its "}", as the parser hands it
// over: the tree of the object when it is `kept`, and else only what tells
// where each token starts and what a fault is.
class JsonObject final : public nlohmann::json_sax<nlohmann::json> {
 public:
  // `parsed` is what the parser reads: `text`, or a copy of it in which a
  // number too large for the parser reads as 0 (see too_large).
  JsonObject(std::string_view text, std::string_view parsed, std::size_t start, bool kept)
      : text_(text), parsed_(parsed), end_(start), kept_(kept) {}

  bool parse() {
    progress_.read = parsed_.data() + end_;
    const TrackedBytes first(parsed_.data() + end_, &progress_);
    const TrackedBytes last(parsed_.data() + parsed_.size(), &progress_);
    (void)nlohmann::json::sax_parse(first, last, this, nlohmann::json::input_format_t::json,
                                    /*strict=*/false);
    return done_;
  }
  // After parse(): where the object ends, and the object when kept.
  [[nodiscard]] std::size_t end() const noexcept { return end_; }
  Json take() { return std::move(row_); }
  // After a parse that failed: the fault, or else the number, from
  // `too_large().first` to `.second`, beyond the range of a double, at which
  // the parser stops. Such a number is read from its text as any other, so
  // the parse is made again over a copy in which it reads as 0.
  [[nodiscard]] const std::optional<JsonFault>& fault() const noexcept { return fault_; }
  [[nodiscard]] std::pair<std::size_t, std::size_t> too_large() const noexcept {
    return too_large_;
  }

  bool null() override { return scalar(Json::Type::null, consumed()); }
  bool boolean(bool /*value*/) override { return scalar(Json::Type::boolean, consumed()); }
  bool number_integer(number_integer_t /*value*/) override { return number(); }
  bool number_unsigned(number_unsigned_t /*value*/) override { return number(); }
  bool number_float(number_float_t /*value*/, const string_t& /*text*/) override {
    return number();
  }
  bool string(string_t& value) override {
    const bool ok = scalar(Json::Type::string, consumed());
    if (ok && kept_) open_.back().node.items.back().text = std::move(value);
    return ok;
  }
  bool binary(binary_t& /*value*/) override { return false; }  // not in JSON text
  bool start_object(std::size_t /*elements*/) override { return open(Json::Type::object); }
  bool start_array(std::size_t /*elements*/) override { return open(Json::Type::array); }
  bool key(string_t& key) override {
    const std::size_t at = next_token();
    end_ = consumed();
    Frame& f = open_.back();
    f.last = Last::key;
    if (kept_) {
      f.node.keys.push_back(std::move(key));
      f.node.key_at.push_back(at);
    }
    return true;
  }
  bool end_object() override { return close(); }
  bool end_array() override { return close(); }
  bool parse_error(std::size_t /*position*/, const std::string& /*last_token*/,
                   const nlohmann::json::exception& e) override {
    // 406: a number beyond the range of a double, which is no fault here.
    if (e.id == 406) {
      too_large_ = {next_token(), number_end()};
    } else {
      fault_ = diagnose(e.what());
    }
    return false;
  }

 private:
  // What came last in an open array or object: its bracket, a key, a value.
  enum class Last : std::uint8_t { opened, key, value };
  struct Frame {
    Json node;  // filled when the object is kept
    Last last = Last::opened;
  };

  [[nodiscard]] std::size_t consumed() const noexcept {
    return static_cast<std::size_t>(progress_.read - parsed_.data());
  }
  [[nodiscard]] std::size_t number_end() const noexcept {
    return progress_.at_end ? consumed() : consumed() - 1;
  }
  [[nodiscard]] char at(std::size_t offset) const noexcept {
    return offset < parsed_.size() ? parsed_[offset] : '\0';
  }
  [[nodiscard]] std::size_t skip_blanks(std::size_t offset) const noexcept {
    while (offset < parsed_.size() && is_json_blank(parsed_[offset])) ++offset;
    return offset;
  }
  [[nodiscard]] bool in_object() const noexcept {
    return open_.back().node.type == Json::Type::object;
  }

  // Where the token that the parser hands over now starts: after the last
  // one, the blanks and the ":" or "," that separates them.
  [[nodiscard]] std::size_t next_token() const noexcept {
    std::size_t at = skip_blanks(end_);
    if (open_.empty()) return at;
    const Last last = open_.back().last;
    if ((last == Last::key && this->at(at) == ':') || (last == Last::value && this->at(at) == ','))
      at = skip_blanks(at + 1);
    return at;
  }

  bool fail(std::size_t at, std::string what) {
    fault_ = JsonFault{at, std::move(what)};
    return false;
  }

  // A value begins at `at`, inside as many arrays and objects as are open.
  bool begins(std::size_t at) {
    if (open_.size() > max_depth) return fail(at, "values nested too deeply");
    return true;
  }

  bool scalar(Json::Type type, std::size_t end) {
    const std::size_t at = next_token();
    if (!begins(at)) return false;
    end_ = end;
    Frame& f = open_.back();
    f.last = Last::value;
    if (kept_) {
      Json item;
      item.type = type;
      item.offset = at;
      if (type == Json::Type::number) {
        // The text as written, even where the parser read a 0 for it.
        std::size_t stop = at;
        while (stop < text_.size() && in_number(text_[stop])) ++stop;
        item.number = text_.substr(at, stop - at);
      }
      f.node.items.push_back(std::move(item));
    }
    return true;
  }
  bool number() { return scalar(Json::Type::number, number_end()); }

  bool open(Json::Type type) {
    const std::size_t at = next_token();
    if (!begins(at)) return false;
    end_ = consumed();
    Frame f;
    f.node.type = type;
    f.node.offset = at;
    open_.push_back(std::move(f));
    return true;
  }

  bool close() {
    end_ = consumed();
    Json node = std::move(open_.back().node);
    open_.pop_back();
    if (open_.empty()) {
      row_ = std::move(node);
      done_ = true;
      return true;
    }
    Frame& f = open_.back();
    f.last = Last::value;
    if (kept_) f.node.items.push_back(std::move(node));
    return true;
  }

  // The fault at the token after the last one handed over, said as this
  // file's messages say it: what was expected there, or what is wrong with
  // the token itself. `message` is the parser's own.
  JsonFault diagnose(std::string_view message) const {
    std::size_t at = skip_blanks(end_);
    if (open_.empty()) return {at, "expected a value"};
    switch (open_.back().last) {
      case Last::key:
        if (this->at(at) != ':') return {at, "expected ':'"};
        return value_fault(skip_blanks(at + 1), message);
      case Last::value:
        if (this->at(at) != ',')
          return {at, in_object() ? "expected ',' or '}'" : "expected ',' or ']'"};
        at = skip_blanks(at + 1);
        break;
      case Last::opened:
        break;
    }
    if (!in_object()) return value_fault(at, message);
    if (this->at(at) != '"') return {at, "expected a key in double quotes"};
    return string_fault(at, message);
  }

  [[nodiscard]] JsonFault value_fault(std::size_t at, std::string_view message) const {
    if (at >= parsed_.size()) return {at, "expected a value, found the end of the file"};
    if (open_.size() > max_depth) return {at, "values nested too deeply"};
    const char c = parsed_[at];
    if (c == '"') return string_fault(at, message);
    if (c == '-' && !is_digit(this->at(at + 1))) return {at, "expected a value"};
    if (c == '-' || is_digit(c)) return {number_end(), "expected a digit"};
    return {at, "expected a value"};
  }

  // A string from `at` that the parser refused, said by the byte it read
  // last, which is the one at fault but for the escapes: an unknown one is
  // shown at its backslash, a surrogate pair where its second half should
  // begin or end.
  [[nodiscard]] JsonFault string_fault(std::size_t at, std::string_view message) const {
    if (progress_.at_end) return {at, "a string that does not end"};
    const std::size_t last = consumed() - 1;
    const auto says = [&](std::string_view words) {
      return message.find(words) != std::string_view::npos;
    };
    if (says("control character"))
      return {last, "a control character in a string: write it as an escape"};
    if (says("after backslash")) return {last - 1, "an unknown escape in a string"};
    if (says("4 hex digits")) return {last, "expected four hexadecimal digits"};
    if (says("must be followed by U+DC00")) {
      // After the first half: no "\u" at all, a backslash and no "u", or a
      // whole escape that is no second half.
      const bool whole = last >= 5 && parsed_[last - 5] == '\\' && parsed_[last - 4] == 'u';
      const std::size_t where = parsed_[last - 1] == '\\' ? last - 1 : whole ? last + 1 : last;
      return {where, "expected the second half of a surrogate pair"};
    }
    if (says("must follow U+D800")) return {last + 1, "a lone second half of a surrogate pair"};
    if (says("UTF-8")) return {utf8_break(at, last), "text that is not UTF-8 in a string"};
    return {last, "a string that cannot be read"};
  }

  // Where the bytes of a string from `at` stop being UTF-8 when the byte
  // at `last` is the first that cannot go on: at the first byte of the
  // sequence that it breaks off, or at it.
  [[nodiscard]] std::size_t utf8_break(std::size_t at, std::size_t last) const noexcept {
    for (std::size_t back = 1; back <= 3 && back < last - at; ++back) {
      const auto b = static_cast<unsigned char>(parsed_[last - back]);
      if (b >= 0x80 && b < 0xC0) continue;  // a continuation byte
      const std::size_t length = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC2 ? 2 : 1;
      return length > back ? last - back : last;
    }
    return last;
  }

  std::string_view text_;
  std::string_view parsed_;
  ReadProgress progress_;
  std::size_t end_;  // of the last token handed over
  bool kept_;
  bool done_ = false;
  std::vector<Frame> open_;
  Json row_;
  std::optional<JsonFault> fault_;
  std::pair<std::size_t, std::size_t> too_large_{};
};

// Every object of the text, one after the other; the values of the one
// numbered `kept` (from 0) are kept. Returns what is wrong, or nothing.
std::optional<JsonFault> json_objects(std::string_view text, std::size_t kept, std::size_t& count,
                                      Json& row) {
  std::string patched;  // made when a number needs it
  std::string_view parsed = text;
  for (std::size_t at = 0;; ++count) {
    while (at < text.size() && is_json_blank(text[at])) ++at;
    if (at == text.size()) return std::nullopt;
    if (text[at] != '{') return JsonFault{at, "expected '{': each row is an object"};
    for (;;) {
      JsonObject object(text, parsed, at, count == kept);
      if (object.parse()) {
        at = object.end();
        if (count == kept) row = object.take();
        break;
      }
      if (object.fault()) return object.fault();
      const auto [from, to] = object.too_large();
      if (parsed.data() == text.data()) patched = text;
      std::string zero(to - from, ' ');
      zero.front() = '0';
      // What reads as 0 never stops the parser: each round patches another
      // number.
      if (to <= from || patched.compare(from, zero.size(), zero) == 0)
        return JsonFault{from, "expected a value"};
      patched.replace(from, zero.size(), zero);
      parsed = patched;
    }
  }
}

class JsonValues {
 public:
  JsonValues(std::string_view text, Collector& c, bool ignore_unknown)
      : lines_(text), c_(c), ignore_unknown_(ignore_unknown) {}

  // Takes the values of `object`, the whole --json object or its
  // "parameters" alone. A key that this version does not know is ignored in
  // an object that names its format, as the format promises readers may,
  // and refused in a bare "parameters" object, where it is a typo.
  Found take_row(const Json& object) {
    const Json* parameters = &object;
    bool formatted = false;
    for (std::size_t k = 0; k < object.keys.size(); ++k) {
      if (object.keys[k] == "format") {
        if (Found e = check_format(object.items[k])) return e;
        formatted = true;
      } else if (object.keys[k] == "parameters") {
        if (object.items[k].type != Json::Type::object)
          return at(object.items[k].offset, "parameters: an object is needed");
        parameters = &object.items[k];
      }
    }
    if (formatted && parameters == &object)
      return at(object.offset, "the object names its format but holds no \"parameters\"");
    const bool skip_unknown = formatted || ignore_unknown_;
    std::size_t taken = 0;
    for (std::size_t k = 0; k < parameters->keys.size(); ++k) {
      const std::string& key = parameters->keys[k];
      const std::optional<Selection> s = json_selection(key);
      if (!s && skip_unknown) continue;
      if (!s) return at(parameters->key_at[k], "unknown key " + diagnostics::quoted(key));
      if (Found e = take(key, *s, parameters->items[k])) return e;
      ++taken;
    }
    if (ignore_unknown_ && !formatted && taken == 0 && !parameters->keys.empty())
      return at(parameters->offset, "no key names a value of the parameter file");
    return {};
  }

 private:
  // The problem `what` on the line of the text at `offset`.
  [[nodiscard]] Problem at(std::size_t offset, std::string what) const {
    return {lines_.line(offset), 0, std::move(what)};
  }

  // The format names a major version: 1, and its minor versions "1.N",
  // which only add what this reader may ignore.
  Found check_format(const Json& format) const {
    const std::string_view text = format.text;
    const std::string_view major = parameters_format;
    if (format.type == Json::Type::string &&
        (text == major ||
         (text.starts_with(major) && text.size() > major.size() + 1 && text[major.size()] == '.' &&
          text.find_first_not_of("0123456789", major.size() + 1) == std::string_view::npos)))
      return {};
    const std::string shown =
        format.type == Json::Type::string ? diagnostics::quoted(text) : "the value";
    return at(format.offset, "format: " + shown + " is not a format this version reads (" +
                                 std::string(major) + ")");
  }

  Found take(const std::string& key, const Selection& s, const Json& value) {
    if (s.count == 1) return scalar(key, {s.field, s.first}, value);
    const bool rows = s.count > params::geometry_columns;
    const std::size_t length = rows ? s.count / params::geometry_columns : s.count;
    const std::string shape = rows ? "six rows of four values" : std::to_string(length) + " values";
    if (value.type != Json::Type::array)
      return at(value.offset, key + ": " + shape + " are needed");
    if (value.items.size() != length)
      return at(value.offset, key + ": " + std::to_string(value.items.size()) +
                                  (value.items.size() == 1 ? " value where " : " values where ") +
                                  std::to_string(length) + (rows ? " rows" : "") + " are needed");
    for (std::size_t i = 0; i < length; ++i) {
      const Json& item = value.items[i];
      if (!rows) {
        if (Found e = scalar(key, {s.field, static_cast<std::uint8_t>(s.first + i)}, item))
          return e;
        continue;
      }
      if (item.type != Json::Type::array || item.items.size() != params::geometry_columns)
        return at(item.offset, key + ": row " + std::to_string(i + 1) + ": four values are needed");
      for (std::size_t j = 0; j < params::geometry_columns; ++j) {
        const auto index = static_cast<std::uint8_t>(s.first + i * params::geometry_columns + j);
        if (Found e = scalar(key, {s.field, index}, item.items[j])) return e;
      }
    }
    return {};
  }

  Found scalar(std::string_view key, ValueRef v, const Json& value) {
    const std::int64_t line = lines_.line(value.offset);
    if (value.type != Json::Type::number && value.type != Json::Type::string)
      return named(line, key, v.is_integer() ? "an integer is needed" : "a number is needed");
    const bool is_string = value.type == Json::Type::string;
    if (std::string e =
            convert(is_string ? std::string_view(value.text) : value.number,
                    is_string ? Written::json_string : Written::json_number, v, c_.set());
        !e.empty())
      return named(line, key, e);
    return c_.take(v, line, key);
  }

  Lines lines_;
  Collector& c_;
  bool ignore_unknown_;
};

ValuesRead read_json(std::string_view file, std::string_view text, const ValuesChoice& choice) {
  if (choice.run) {
    return failed(file, {0, 0,
                         "JSON objects have no run ids or realisation names: pick one with "
                         "--row N"});
  }
  const std::int64_t row = choice.row;
  // Rows count from 1; 0 asks for the only one.
  const std::size_t kept = row < 0    ? std::string_view::npos
                           : row == 0 ? 0
                                      : static_cast<std::size_t>(row - 1);
  std::size_t count = 0;
  Json object;
  if (const std::optional<JsonFault> fault = json_objects(text, kept, count, object)) {
    const Lines lines(text);
    return failed(file, {lines.line(fault->at), lines.column(fault->at), fault->what});
  }
  Found problem;
  if (!pick_row(row, count, "object", problem)) return failed(file, *problem);
  Collector c(file);
  JsonValues values(text, c, choice.ignore_unknown);
  if (Found e = values.take_row(object)) return failed(file, *e);
  return {c.done(), {}};
}

// --- CSV -----------------------------------------------------------------

struct CsvRow {
  std::int64_t line = 0;  // where the row begins
  std::vector<std::string> cells;
};

// Splits `text` into rows of cells: cells separated by ",", rows by LF or
// CR LF, a cell in double quotes holding anything ("" for a quote); blanks
// around a cell are dropped, and lines without any character are skipped.
class CsvParser {
 public:
  explicit CsvParser(std::string_view text) : s_(text) {}

  bool rows(std::vector<CsvRow>& out) {
    while (i_ < s_.size()) {
      if (line_end_length() != 0) {
        next_line();
        continue;
      }
      CsvRow row{line_, {}};
      for (;;) {
        row.cells.emplace_back();
        if (!cell(row.cells.back())) return false;
        if (i_ < s_.size() && s_[i_] == ',') {
          ++i_;
          continue;
        }
        if (i_ < s_.size()) next_line();
        break;
      }
      out.push_back(std::move(row));
    }
    return true;
  }
  [[nodiscard]] const Problem& problem() const noexcept { return problem_; }

 private:
  [[nodiscard]] std::size_t line_end_length() const {
    if (s_[i_] == '\n') return 1;
    if (s_[i_] == '\r' && i_ + 1 < s_.size() && s_[i_ + 1] == '\n') return 2;
    return 0;
  }
  void next_line() {
    i_ += line_end_length();
    ++line_;
  }
  [[nodiscard]] bool at_cell_end() const {
    return i_ == s_.size() || s_[i_] == ',' || line_end_length() != 0;
  }
  bool fail(std::int64_t line, std::string_view what) {
    problem_ = Problem{line, 0, std::string(what)};
    return false;
  }

  bool cell(std::string& out) {
    const std::size_t start = i_;
    while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t')) ++i_;
    if (i_ < s_.size() && s_[i_] == '"') return quoted(out);
    while (!at_cell_end()) {
      if (s_[i_] == '"')
        return fail(line_, "a double quote inside a cell that does not start with one");
      ++i_;
    }
    out = textio::trimmed(s_.substr(start, i_ - start));
    return true;
  }

  bool quoted(std::string& out) {
    const std::int64_t first_line = line_;
    ++i_;
    for (;;) {
      if (i_ == s_.size()) return fail(first_line, "a quoted cell that does not end");
      if (s_[i_] == '"') {
        if (i_ + 1 < s_.size() && s_[i_ + 1] == '"') {
          out += '"';
          i_ += 2;
          continue;
        }
        ++i_;
        break;
      }
      if (s_[i_] == '\n') ++line_;
      out += s_[i_++];
    }
    while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t')) ++i_;
    if (!at_cell_end()) return fail(line_, "text after the closing quote of a cell");
    return true;
  }

  std::string_view s_;
  std::size_t i_ = 0;
  std::int64_t line_ = 1;
  Problem problem_;
};

// The names a table's first column has when it names the run of each row:
// pestpp-swp's run ids, pestpp-ies's realisation names, and pyemu's index,
// which pandas writes without a name.
constexpr std::array<std::string_view, 3> run_columns = {"run_id", "real_name", ""};

bool names_runs(std::string_view header_cell) {
  return std::any_of(run_columns.begin(), run_columns.end(), [&](std::string_view name) {
    return textio::equal_ignoring_case(header_cell, name);
  });
}

// The data row (an index of `rows`, from 1) that `choice` picks, or the problem.
std::optional<std::size_t> pick_csv_row(const std::vector<CsvRow>& rows, bool run_column,
                                        const ValuesChoice& choice, Found& problem) {
  if (!choice.run) {
    const std::optional<std::size_t> picked =
        pick_row(choice.row, rows.size() - 1, "data row", problem);
    if (!picked) return std::nullopt;
    return *picked + 1;
  }
  const std::string& run = *choice.run;
  const std::string shown = diagnostics::quoted(run);
  if (!run_column) {
    problem = Problem{rows.front().line, 0,
                      "no run_id, real_name or unnamed first column to find run " + shown +
                          " in: pick the row with --row N"};
    return std::nullopt;
  }
  std::optional<std::size_t> found;
  for (std::size_t r = 1; r < rows.size(); ++r) {
    if (textio::trimmed(rows[r].cells.front()) != run) continue;
    if (found) {
      problem = Problem{0, 0,
                        "run " + shown + " is on lines " + std::to_string(rows[*found].line) +
                            " and " + std::to_string(rows[r].line)};
      return std::nullopt;
    }
    found = r;
  }
  if (!found) {
    const std::string column(textio::trimmed(rows.front().cells.front()));
    problem = Problem{0, 0,
                      "no run " + shown + " in the " +
                          (column.empty() ? std::string("unnamed first") : column) + " column"};
  }
  return found;
}

ValuesRead read_csv(std::string_view file, std::string_view text, const ValuesChoice& choice) {
  CsvParser parser(text);
  std::vector<CsvRow> rows;
  if (!parser.rows(rows)) return failed(file, parser.problem());
  if (rows.empty()) return failed(file, {0, 0, "no header"});
  const CsvRow& header = rows.front();
  // A problem of the header.
  const auto in_header = [&](std::string what) {
    return failed(file, {header.line, 0, std::move(what)});
  };
  const bool run_column = names_runs(header.cells.front());
  // The value of each column; none for the run column and the columns skipped.
  std::vector<std::optional<Selection>> columns;
  std::size_t taken = 0;
  for (std::size_t k = 0; k < header.cells.size(); ++k) {
    const std::string& name = header.cells[k];
    std::optional<Selection> s;
    if (k > 0 || !run_column) s = column_selection(name);
    if (s && s->count != 1) {
      return in_header("column " + diagnostics::quoted(name) + " names " +
                       std::to_string(s->count) + " values; a column holds one, such as " +
                       std::string(params::json_name({s->field, s->first}).view()));
    }
    if (!s && (k > 0 || !run_column) && !choice.ignore_unknown) {
      if (name.empty()) return in_header("column " + std::to_string(k + 1) + " has no name");
      return in_header("unknown column " + diagnostics::quoted(name));
    }
    taken += s ? 1 : 0;
    columns.push_back(s);
  }
  if (taken == 0 && choice.ignore_unknown)
    return in_header("no column names a value of the parameter file");
  for (std::size_t r = 1; r < rows.size(); ++r)
    if (rows[r].cells.size() != columns.size())
      return failed(file, {rows[r].line, 0,
                           std::to_string(rows[r].cells.size()) + " cells where the header has " +
                               std::to_string(columns.size())});
  Found problem;
  const std::optional<std::size_t> picked = pick_csv_row(rows, run_column, choice, problem);
  if (!picked) return failed(file, *problem);
  const CsvRow& data = rows[*picked];
  Collector c(file);
  for (std::size_t k = 0; k < columns.size(); ++k) {
    if (!columns[k]) continue;
    const ValueRef v{columns[k]->field, columns[k]->first};
    const std::string& name = header.cells[k];
    if (std::string e = convert(textio::trimmed(data.cells[k]), Written::cell, v, c.set());
        !e.empty())
      return failed(file, named(data.line, name, e));
    if (Found e = c.take(v, data.line, name)) return failed(file, *e);
  }
  return {c.done(), {}};
}

// --- PEST parameter value files --------------------------------------------
//
// "single point" (or "double", "nopoint": how PEST writes its numbers, which
// changes nothing here), then one line per parameter: its name, its value,
// its scale and its offset, separated by blanks, however wide (PEST++ puts
// each in a column of its own). The model gets value x scale + offset.

// The words of `line`, split at blanks.
std::vector<std::string_view> words_of(std::string_view line) {
  std::vector<std::string_view> words;
  for (std::size_t at = 0;;) {
    at = line.find_first_not_of(" \t", at);
    if (at == std::string_view::npos) return words;
    const std::size_t end = std::min(line.find_first_of(" \t", at), line.size());
    words.push_back(line.substr(at, end - at));
    at = end;
  }
}

// Line `n` of `lines` (from 1) without its line end, and the lines after it.
struct TextLine {
  std::int64_t number = 0;
  std::string_view text;
};

std::vector<TextLine> lines_of(std::string_view text) {
  std::vector<TextLine> lines;
  for (std::int64_t n = 1; !text.empty(); ++n) {
    const std::size_t lf = std::min(text.find('\n'), text.size());
    std::string_view line = text.substr(0, lf);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back({n, line});
    text.remove_prefix(std::min(lf + 1, text.size()));
  }
  return lines;
}

// Whether `line` is the first line of a parameter value file.
bool is_pest_header(std::string_view line) {
  const std::vector<std::string_view> w = words_of(line);
  const auto is = [](std::string_view word, std::string_view what) {
    return textio::equal_ignoring_case(word, what);
  };
  return w.size() == 2 && (is(w[0], "single") || is(w[0], "double")) &&
         (is(w[1], "point") || is(w[1], "nopoint"));
}

// Whether `text` is a number written in full that is exactly `x`.
bool reads_as(std::string_view text, double x) {
  double y = 0;
  return written_in_full(text, "eEdD") &&
         from_text(e_form(text), y, Status::real_out_of_range) == Status::ok && y == x;
}

// The model's value of a real given with a scale and an offset other than
// 1 and 0: value x scale + offset in double precision, as PEST computes it,
// then read as the model reads the 17 digits that PEST++ would write of it.
std::string scaled(std::string_view value, std::string_view scale, std::string_view offset,
                   ValueRef v, params::ParameterSet& set) {
  double factors[3] = {0, 0, 0};
  const std::string_view texts[3] = {value, scale, offset};
  for (std::size_t i = 0; i < 3; ++i) {
    if (!written_in_full(texts[i], "eEdD") ||
        from_text(e_form(texts[i]), factors[i], Status::real_out_of_range) != Status::ok)
      return diagnostics::refused_text(diagnostics::quoted(texts[i]), Status::invalid_character,
                                       false);
  }
  const double x = factors[0] * factors[1] + factors[2];
  std::array<char, 32> digits{};
  const auto [end, ec] = std::to_chars(digits.data(), digits.data() + digits.size(), x,
                                       std::chars_format::scientific, 16);
  float single = 0;
  const Status status =
      std::isfinite(x) && ec == std::errc{}
          ? from_text(as_the_model_reads({digits.data(), end}), single, Status::real_out_of_range)
          : Status::real_out_of_range;
  if (status == Status::ok) {
    params::real_value(set, v) = single;
    return {};
  }
  const std::string product =
      std::string(value) + " x " + std::string(scale) + " + " + std::string(offset);
  return diagnostics::refused_text(diagnostics::quoted(product), status, false);
}

ValuesRead read_pest(std::string_view file, const std::vector<TextLine>& lines,
                     const ValuesChoice& choice) {
  if (choice.run)
    return failed(file, {0, 0,
                         "a parameter value file holds one set of values, with no run ids "
                         "to pick"});
  Found problem;
  if (!pick_row(choice.row, 1, "values", problem)) return failed(file, *problem);
  Collector c(file);
  std::size_t taken = 0;
  for (std::size_t n = 1; n < lines.size(); ++n) {
    const std::vector<std::string_view> w = words_of(lines[n].text);
    if (w.empty()) continue;
    const std::int64_t line = lines[n].number;
    // A problem of this line.
    const auto here = [&](std::string what) { return failed(file, {line, 0, std::move(what)}); };
    if (w.size() != 4)
      return here("a line of a parameter value file is NAME VALUE SCALE OFFSET, not " +
                  std::to_string(w.size()) + (w.size() == 1 ? " word" : " words"));
    const std::optional<Selection> s = column_selection(w[0]);
    if (!s && choice.ignore_unknown) continue;
    if (!s) return here("unknown parameter " + diagnostics::quoted(w[0]));
    if (s->count != 1)
      return here(diagnostics::quoted(w[0]) + " names " + std::to_string(s->count) +
                  " values; a parameter is one, such as " +
                  std::string(params::json_name({s->field, s->first}).view()));
    const ValueRef v{s->field, s->first};
    const bool plain = reads_as(w[2], 1.0) && reads_as(w[3], 0.0);
    std::string e = plain ? convert(w[1], Written::pest, v, c.set())
                    : v.is_integer()
                        ? "an integer is given with scale 1 and offset 0, not " +
                              textio::c_escaped(w[2]) + " and " + textio::c_escaped(w[3])
                        : scaled(w[1], w[2], w[3], v, c.set());
    if (!e.empty()) return failed(file, named(line, w[0], e));
    if (Found twice = c.take(v, line, w[0])) return failed(file, *twice);
    ++taken;
  }
  if (taken == 0 && choice.ignore_unknown && lines.size() > 1)
    return failed(file, {0, 0, "no parameter names a value of the parameter file"});
  return {c.done(), {}};
}

// Where the bytes stop being text that this reader takes: text in UTF-16,
// which a spreadsheet may save, is said to be that, where the file shows it.
Found not_utf8(std::string_view bytes) {
  if (bytes.starts_with("\xFF\xFE") || bytes.starts_with("\xFE\xFF"))
    return Problem{1, 0, "the file starts with a UTF-16 byte order mark: save it as UTF-8"};
  const std::size_t nul = bytes.find('\0');
  if (nul == std::string_view::npos) return std::nullopt;
  return Problem{Lines(bytes).line(nul), 0,
                 "the file holds NUL bytes and may be UTF-16: save it as UTF-8"};
}

}  // namespace

void ParameterValues::apply_to(params::ParameterSet& set) const noexcept {
  // The values of the table stand in the order of their numbers.
  for (std::size_t n = 0; n < params::values.size(); ++n) {
    if (origin[n].line != 0) params::copy_value(set, values, params::values[n]);
  }
}

std::optional<Location> ParameterValues::where(int record, int index) const {
  if (record < 1 || record > static_cast<int>(params::layout.size())) return std::nullopt;
  const params::LayoutRecord& r = params::layout[static_cast<std::size_t>(record - 1)];
  if (index < 0 || index >= static_cast<int>(r.field.value_count())) return std::nullopt;
  const ValueOrigin& o =
      origin[params::value_number(r.field.value(static_cast<std::size_t>(index)))];
  if (o.line == 0) return std::nullopt;
  return Location{file, o.line, std::string(o.key.view()), {}};
}

std::string read_values_bytes(const std::string& path, std::string& bytes) {
  const std::optional<int> failed = textio::read_all(path, bytes, values_file_limit);
  if (!failed) return {};
  if (*failed == EFBIG)
    return "larger than " + std::to_string(values_file_limit >> 20) + " MiB, the most it may hold";
  return textio::error_text(*failed);
}

ValuesRead read_values(std::string_view file, std::string_view bytes, const ValuesChoice& choice) {
  if (bytes.starts_with(byte_order_mark)) bytes.remove_prefix(byte_order_mark.size());
  if (Found e = not_utf8(bytes)) return failed(file, *e);
  const std::size_t first = bytes.find_first_not_of(" \t\r\n");
  if (first != std::string_view::npos && bytes[first] == '{') return read_json(file, bytes, choice);
  if (first != std::string_view::npos && bytes[first] == '[') {
    const Lines lines(bytes);
    return failed(file, {lines.line(first), lines.column(first),
                         "a JSON array, where --values takes one object per row, each on a line "
                         "of its own (jq -c '.[]' makes those of an array of objects)"});
  }
  const std::vector<TextLine> lines = lines_of(bytes.substr(0, bytes.find('\n') + 1));
  if (!lines.empty() && is_pest_header(lines.front().text))
    return read_pest(file, lines_of(bytes), choice);
  return read_csv(file, bytes, choice);
}

ValuesRead read_values(std::string_view file, std::string_view bytes, std::int64_t row) {
  return read_values(file, bytes, ValuesChoice{row, std::nullopt, false});
}

}  // namespace mpar::calibration
