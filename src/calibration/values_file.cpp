#include "calibration/values_file.hpp"

#include <algorithm>
#include <charconv>
#include <cstddef>
#include <vector>

#include "calibration/schema.hpp"
#include "mpar/diagnostics.hpp"
#include "params/value_names.hpp"
#include "textio/ascii.hpp"
#include "textio/single.hpp"

namespace mpar::calibration {
namespace {

using params::ValueRef;
using textio::Status;

constexpr std::string_view byte_order_mark = "\xEF\xBB\xBF";
// Deeper nesting than the parameter object's three levels is never right;
// the limit keeps a hostile file from exhausting the stack.
constexpr int max_depth = 32;

std::string at_line(std::string_view file, std::int64_t line) {
  return std::string(file) + ':' + std::to_string(line) + ": ";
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
  if (const std::optional<Selection> s = json_selection(name)) return s;
  if (const std::optional<ValueRef> v = params::find_calibration_name(name))
    return Selection{v->field, v->index, 1};
  return std::nullopt;
}

// --- Numbers -------------------------------------------------------------

// A number for one value. `text` is a JSON number's text, a JSON string's
// contents (`is_string`) or a CSV cell (`cell`, blanks around it dropped).
// NaN and the infinities are spelt as textio/single.hpp says, and carry
// the bits that the parameter file's reader gives them. Returns what is
// wrong, or nothing.
std::string convert(std::string_view text, bool is_string, bool cell, ValueRef v,
                    params::ParameterSet& set) {
  const std::string shown = diagnostics::quoted(text);
  if (cell && text.empty()) return diagnostics::missing_values(1, 0);
  if (!v.is_integer() && (is_string || cell)) {
    const std::optional<float> special =
        cell ? textio::loosely_spelled_real(text) : textio::spelled_real(text);
    if (special) {
      params::real_value(set, v) = *special;
      return {};
    }
  }
  if (is_string) return diagnostics::refused_text(shown, Status::invalid_character, v.is_integer());
  std::string_view digits = text;
  if (cell && !digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  // from_chars would take "inf" and "nan" in a cell, which are handled above
  // in their own spellings.
  const bool plain =
      !digits.empty() && digits.find_first_not_of("0123456789.eE+-") == std::string_view::npos;
  const char* const end = digits.data() + digits.size();
  // The conversion of the digits into `number`, and how it failed, if it did.
  const auto read = [&](auto& number, Status out_of_range) {
    const auto [ptr, ec] = std::from_chars(digits.data(), end, number);
    if (!plain || ptr != end) return Status::invalid_character;
    return ec == std::errc::result_out_of_range ? out_of_range : Status::ok;
  };
  Status refused = Status::ok;
  if (v.is_integer()) {
    std::int32_t n = 0;
    refused = read(n, Status::integer_out_of_range);
    if (refused == Status::ok) params::integer_value(set, v) = n;
  } else {
    float x = 0;
    refused = read(x, Status::real_out_of_range);
    if (refused == Status::ok) params::real_value(set, v) = x;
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
  std::string take(ValueRef v, std::int64_t line, std::string_view key) {
    ValueOrigin& o = values_.origin[params::value_number(v)];
    if (o.line != 0) {
      return at_line(values_.file, line) + std::string(key) + ": " +
             std::string(params::json_name(v).view()) + " is given twice, first on line " +
             std::to_string(o.line);
    }
    o.line = line;
    o.key.append(key);
    return {};
  }
  params::ParameterSet& set() noexcept { return values_.values; }
  [[nodiscard]] const std::string& file() const noexcept { return values_.file; }
  ParameterValues done() { return std::move(values_); }

 private:
  ParameterValues values_;
};

ValuesRead failed(std::string message) {
  return {std::nullopt, std::move(message)};
}

// Which of `count` rows `row` picks (0 to count - 1), or the error.
std::optional<std::size_t> pick_row(std::string_view file, std::int64_t row, std::size_t count,
                                    std::string_view what, std::string& error) {
  const auto n = static_cast<std::int64_t>(count);
  if (row < 0) {
    error = std::string(file) + ": rows count from 1, not " + std::to_string(row);
  } else if (n == 0) {
    error = std::string(file) + ": no " + std::string(what);
  } else if (row == 0 && n > 1) {
    error = std::string(file) + ": " + std::to_string(n) + " rows: a row number is needed";
  } else if (row > n) {
    error = std::string(file) + ": no row " + std::to_string(row) + ": the file has " +
            std::to_string(n);
  } else {
    return static_cast<std::size_t>(row == 0 ? 0 : row - 1);
  }
  return std::nullopt;
}

// --- JSON ----------------------------------------------------------------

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

class JsonParser {
 public:
  explicit JsonParser(std::string_view text) : s_(text) {}

  // Every object of the text, one after the other.
  bool objects(std::vector<Json>& out) {
    for (skip_blanks(); i_ < s_.size(); skip_blanks()) {
      if (s_[i_] != '{') return fail("expected '{': each row is an object");
      out.emplace_back();
      if (!value(out.back(), 0)) return false;
    }
    return true;
  }
  [[nodiscard]] std::size_t error_at() const noexcept { return i_; }
  [[nodiscard]] const std::string& error() const noexcept { return error_; }

 private:
  bool fail(std::string message) {
    error_ = std::move(message);
    return false;
  }
  void skip_blanks() {
    while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\n' || s_[i_] == '\r'))
      ++i_;
  }
  bool literal(std::string_view word) {
    if (s_.substr(i_, word.size()) != word) return fail("expected a value");
    i_ += word.size();
    return true;
  }

  bool value(Json& out, int depth) {
    skip_blanks();
    out.offset = i_;
    if (i_ == s_.size()) return fail("expected a value, found the end of the file");
    if (depth > max_depth) return fail("values nested too deeply");
    switch (s_[i_]) {
      case '{':
        out.type = Json::Type::object;
        return members(out, depth);
      case '[':
        out.type = Json::Type::array;
        return elements(out, depth);
      case '"':
        out.type = Json::Type::string;
        return string(out.text);
      case 't':
        out.type = Json::Type::boolean;
        return literal("true");
      case 'f':
        out.type = Json::Type::boolean;
        return literal("false");
      case 'n':
        return literal("null");
      default:
        out.type = Json::Type::number;
        return number(out.number);
    }
  }

  // The items of an array or the members of an object, up to `close`.
  template <class Item>
  bool sequence(char close, Item item) {
    ++i_;
    skip_blanks();
    if (i_ < s_.size() && s_[i_] == close) return ++i_, true;
    for (;;) {
      if (!item()) return false;
      skip_blanks();
      if (i_ < s_.size() && s_[i_] == ',') {
        ++i_;
        continue;
      }
      if (i_ < s_.size() && s_[i_] == close) return ++i_, true;
      return fail(std::string("expected ',' or '") + close + "'");
    }
  }

  bool members(Json& out, int depth) {
    return sequence('}', [&] {
      skip_blanks();
      if (i_ == s_.size() || s_[i_] != '"') return fail("expected a key in double quotes");
      out.key_at.push_back(i_);
      out.keys.emplace_back();
      if (!string(out.keys.back())) return false;
      skip_blanks();
      if (i_ == s_.size() || s_[i_] != ':') return fail("expected ':'");
      ++i_;
      out.items.emplace_back();
      return value(out.items.back(), depth + 1);
    });
  }

  bool elements(Json& out, int depth) {
    return sequence(']', [&] {
      out.items.emplace_back();
      return value(out.items.back(), depth + 1);
    });
  }

  // -?(0|[1-9][0-9]*)(.[0-9]+)?([eE][+-]?[0-9]+)?
  bool number(std::string_view& out) {
    const std::size_t start = i_;
    const auto digits = [&] {
      const std::size_t from = i_;
      while (i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '9') ++i_;
      return i_ > from;
    };
    if (i_ < s_.size() && s_[i_] == '-') ++i_;
    if (i_ < s_.size() && s_[i_] == '0')
      ++i_;
    else if (!digits())
      return i_ = start, fail("expected a value");
    if (i_ < s_.size() && s_[i_] == '.' && (++i_, !digits())) return fail("expected a digit");
    if (i_ < s_.size() && (s_[i_] == 'e' || s_[i_] == 'E')) {
      ++i_;
      if (i_ < s_.size() && (s_[i_] == '+' || s_[i_] == '-')) ++i_;
      if (!digits()) return fail("expected a digit");
    }
    out = s_.substr(start, i_ - start);
    return true;
  }

  bool hex4(std::uint32_t& out) {
    out = 0;
    if (s_.size() - i_ < 4) return fail("expected four hexadecimal digits");
    for (int k = 0; k < 4; ++k, ++i_) {
      const char c = s_[i_];
      const int d = c >= '0' && c <= '9'   ? c - '0'
                    : c >= 'a' && c <= 'f' ? c - 'a' + 10
                    : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                           : -1;
      if (d < 0) return fail("expected four hexadecimal digits");
      out = out * 16 + static_cast<std::uint32_t>(d);
    }
    return true;
  }

  static void append_utf8(std::string& out, std::uint32_t c) {
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }

  // "\uD834\uDD1E" is one character written as a surrogate pair.
  bool escaped_character(std::string& out) {
    std::uint32_t c = 0;
    if (!hex4(c)) return false;
    if (c >= 0xD800 && c < 0xDC00) {
      std::uint32_t low = 0;
      if (s_.substr(i_, 2) != "\\u") return fail("expected the second half of a surrogate pair");
      i_ += 2;
      if (!hex4(low)) return false;
      if (low < 0xDC00 || low >= 0xE000)
        return fail("expected the second half of a surrogate pair");
      c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
    } else if (c >= 0xDC00 && c < 0xE000) {
      return fail("a lone second half of a surrogate pair");
    }
    append_utf8(out, c);
    return true;
  }

  bool string(std::string& out) {
    const std::size_t start = i_++;
    while (i_ < s_.size()) {
      const char c = s_[i_];
      if (c == '"') return ++i_, true;
      if (static_cast<unsigned char>(c) < 0x20)
        return fail("a control character in a string: write it as an escape");
      ++i_;
      if (c != '\\') {
        out += c;
        continue;
      }
      if (i_ == s_.size()) break;
      const char e = s_[i_++];
      constexpr std::string_view from = "\"\\/bfnrt";
      constexpr std::string_view to = "\"\\/\b\f\n\r\t";
      if (const std::size_t k = from.find(e); k != std::string_view::npos)
        out += to[k];
      else if (e != 'u')
        return i_ -= 2, fail("an unknown escape in a string");
      else if (!escaped_character(out))
        return false;
    }
    i_ = start;
    return fail("a string that does not end");
  }

  std::string_view s_;
  std::size_t i_ = 0;
  std::string error_;
};

class JsonValues {
 public:
  JsonValues(std::string_view text, Collector& c) : lines_(text), c_(c) {}

  // Takes the values of `object`, the whole --json object or its
  // "parameters" alone.
  std::string take_row(const Json& object) {
    const Json* parameters = &object;
    for (std::size_t k = 0; k < object.keys.size(); ++k) {
      if (object.keys[k] == "format") {
        if (std::string e = check_format(object.items[k]); !e.empty()) return e;
      } else if (object.keys[k] == "parameters") {
        if (object.items[k].type != Json::Type::object)
          return at(object.items[k].offset) + "parameters: an object is needed";
        parameters = &object.items[k];
      }
    }
    for (std::size_t k = 0; k < parameters->keys.size(); ++k)
      if (std::string e = take(parameters->keys[k], parameters->key_at[k], parameters->items[k]);
          !e.empty())
        return e;
    return {};
  }

 private:
  std::string at(std::size_t offset) const { return at_line(c_.file(), lines_.line(offset)); }

  // The format names a major version: 1, and its minor versions "1.N",
  // which only add what this reader may ignore.
  std::string check_format(const Json& format) const {
    const std::string_view text = format.text;
    const std::string_view major = parameters_format;
    if (format.type == Json::Type::string &&
        (text == major ||
         (text.starts_with(major) && text.size() > major.size() + 1 && text[major.size()] == '.' &&
          text.find_first_not_of("0123456789", major.size() + 1) == std::string_view::npos)))
      return {};
    const std::string shown =
        format.type == Json::Type::string ? diagnostics::quoted(text) : "the value";
    return at(format.offset) + "format: " + shown + " is not a format this version reads (" +
           std::string(major) + ")";
  }

  std::string take(const std::string& key, std::size_t key_at, const Json& value) {
    const std::optional<Selection> s = json_selection(key);
    if (!s) return at(key_at) + "unknown key " + diagnostics::quoted(key);
    if (s->count == 1) return scalar(key, {s->field, s->first}, value);
    const bool rows = s->count > params::geometry_columns;
    const std::size_t length = rows ? s->count / params::geometry_columns : s->count;
    const std::string shape = rows ? "six rows of four values" : std::to_string(length) + " values";
    if (value.type != Json::Type::array)
      return at(value.offset) + key + ": " + shape + " are needed";
    if (value.items.size() != length)
      return at(value.offset) + key + ": " + std::to_string(value.items.size()) +
             (value.items.size() == 1 ? " value where " : " values where ") +
             std::to_string(length) + (rows ? " rows" : "") + " are needed";
    for (std::size_t i = 0; i < length; ++i) {
      const Json& item = value.items[i];
      if (!rows) {
        if (std::string e = scalar(key, {s->field, static_cast<std::uint8_t>(s->first + i)}, item);
            !e.empty())
          return e;
        continue;
      }
      if (item.type != Json::Type::array || item.items.size() != params::geometry_columns)
        return at(item.offset) + key + ": row " + std::to_string(i + 1) +
               ": four values are needed";
      for (std::size_t j = 0; j < params::geometry_columns; ++j) {
        const auto index = static_cast<std::uint8_t>(s->first + i * params::geometry_columns + j);
        if (std::string e = scalar(key, {s->field, index}, item.items[j]); !e.empty()) return e;
      }
    }
    return {};
  }

  std::string scalar(std::string_view key, ValueRef v, const Json& value) {
    const std::string where = at(value.offset) + std::string(key) + ": ";
    if (value.type != Json::Type::number && value.type != Json::Type::string)
      return where + (v.is_integer() ? "an integer is needed" : "a number is needed");
    const bool is_string = value.type == Json::Type::string;
    if (std::string e = convert(is_string ? std::string_view(value.text) : value.number, is_string,
                                false, v, c_.set());
        !e.empty())
      return where + e;
    return c_.take(v, lines_.line(value.offset), key);
  }

  Lines lines_;
  Collector& c_;
};

ValuesRead read_json(std::string_view file, std::string_view text, std::int64_t row) {
  JsonParser parser(text);
  std::vector<Json> objects;
  if (!parser.objects(objects)) {
    const Lines lines(text);
    return failed(std::string(file) + ':' + std::to_string(lines.line(parser.error_at())) + ':' +
                  std::to_string(lines.column(parser.error_at())) + ": " + parser.error());
  }
  std::string error;
  const std::optional<std::size_t> picked = pick_row(file, row, objects.size(), "object", error);
  if (!picked) return failed(error);
  Collector c(file);
  JsonValues values(text, c);
  if (std::string e = values.take_row(objects[*picked]); !e.empty()) return failed(e);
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
  CsvParser(std::string_view file, std::string_view text) : file_(file), s_(text) {}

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
  [[nodiscard]] const std::string& error() const noexcept { return error_; }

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
    error_ = at_line(file_, line) + std::string(what);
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

  std::string_view file_;
  std::string_view s_;
  std::size_t i_ = 0;
  std::int64_t line_ = 1;
  std::string error_;
};

ValuesRead read_csv(std::string_view file, std::string_view text, std::int64_t row) {
  CsvParser parser(file, text);
  std::vector<CsvRow> rows;
  if (!parser.rows(rows)) return failed(parser.error());
  if (rows.empty()) return failed(std::string(file) + ": no header");
  const CsvRow& header = rows.front();
  std::vector<Selection> columns;
  for (const std::string& name : header.cells) {
    const std::optional<Selection> s = column_selection(name);
    const std::string where = at_line(file, header.line);
    if (!s) return failed(where + "unknown column " + diagnostics::quoted(name));
    if (s->count != 1)
      return failed(where + "column " + diagnostics::quoted(name) + " names " +
                    std::to_string(s->count) + " values; a column holds one, such as " +
                    std::string(params::json_name({s->field, s->first}).view()));
    columns.push_back(*s);
  }
  for (std::size_t r = 1; r < rows.size(); ++r)
    if (rows[r].cells.size() != columns.size())
      return failed(at_line(file, rows[r].line) + std::to_string(rows[r].cells.size()) +
                    " cells where the header has " + std::to_string(columns.size()));
  std::string error;
  const std::optional<std::size_t> picked = pick_row(file, row, rows.size() - 1, "data row", error);
  if (!picked) return failed(error);
  const CsvRow& data = rows[*picked + 1];
  Collector c(file);
  for (std::size_t k = 0; k < columns.size(); ++k) {
    const ValueRef v{columns[k].field, columns[k].first};
    const std::string& name = header.cells[k];
    if (std::string e = convert(textio::trimmed(data.cells[k]), false, true, v, c.set());
        !e.empty()) {
      std::string message = at_line(file, data.line);
      message += name;
      message += ": ";
      message += e;
      return failed(std::move(message));
    }
    if (std::string e = c.take(v, data.line, name); !e.empty()) return failed(e);
  }
  return {c.done(), {}};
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

ValuesRead read_values(std::string_view file, std::string_view bytes, std::int64_t row) {
  if (bytes.starts_with(byte_order_mark)) bytes.remove_prefix(byte_order_mark.size());
  const std::size_t first = bytes.find_first_not_of(" \t\r\n");
  if (first != std::string_view::npos && bytes[first] == '{') return read_json(file, bytes, row);
  return read_csv(file, bytes, row);
}

}  // namespace mpar::calibration
