// Text written so that what reads it takes it back whole: each escaping in
// the form its reader knows, and a line that shows it stays one line.
//
//   json_quoted("a\"b\n")       ->  "a\"b\u000a"       (quotes included)
//   json_string("a\xFF")        ->  "a\xEF\xBF\xBD"     (U+FFFD for the stray byte)
//   c_escaped("a\tb\x01")       ->  a\tb\x01
//   quoted_name("tab\there")    ->  "tab\there"         (as diff and git write it)
//   workflow_data("50%\n")      ->  50%25%0A
//   workflow_property("a:b,c")  ->  a%3Ab%2Cc
#pragma once

#include <string>
#include <string_view>

namespace mpar::textio {

// `s` in double quotes, with quotation marks, backslashes and the control
// characters below U+0020 escaped as a JSON string escapes them (\" and \\,
// \u00hh). Every other byte is kept as it is.
[[nodiscard]] std::string json_quoted(std::string_view s);

// `s` with each stretch of bytes that is not UTF-8 (an ill-formed sequence
// as far as it goes, or a stray byte) replaced by U+FFFD: the way Unicode
// recommends, and Python's errors="replace" and browsers decode. A name on
// a Linux file system is any bytes; JSON text is UTF-8.
[[nodiscard]] std::string well_formed_utf8(std::string_view s);

// `s` as a JSON string, quotes included: `json_quoted` of its well-formed
// UTF-8, so that any bytes make a valid string.
[[nodiscard]] std::string json_string(std::string_view s);

// `s` with its control characters (and DEL) written as C escapes: \n, \t
// and \r, \xhh for the others. Quotation marks and backslashes are kept: a
// line that quotes what a user typed stays one line.
[[nodiscard]] std::string c_escaped(std::string_view s);

// A file name as GNU diff and git write it in a header: as it is, or, when
// it holds a control character (or DEL), a quotation mark or a backslash,
// between double quotes with C escapes (\" \\ \t \n, octal \ooo for the
// other control characters), the form in which patch and git apply read it.
[[nodiscard]] std::string quoted_name(std::string_view s);

// `s` as the message of a GitHub workflow command ("::error ...::MESSAGE"),
// where "%", CR and LF are its own; and as the value of one of its
// properties ("file=VALUE,"), where ":" and "," are too.
[[nodiscard]] std::string workflow_data(std::string_view s);
[[nodiscard]] std::string workflow_property(std::string_view s);

}  // namespace mpar::textio
