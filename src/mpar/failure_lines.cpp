// The failure lines of the program, built from what the layers below
// returned.
#include <string>

#include "mpar/diagnostics.hpp"
#include "textio/ascii.hpp"

namespace mpar::diagnostics {

namespace {

// Spelled with their capital but appended in small letters, since the finished line gets its first
// capital back at the end. With unit 12, "Permission denied (" is lowered to "permission denied ("
// and comes out as "Permission denied (unit=12).".
constexpr std::string_view permission_denied_text = "Permission denied (";
constexpr std::string_view not_connected_text = "Bad file descriptor (";
constexpr std::string_view does_not_fit_text = "Value does not fit its field in record ";

void append_lowered(std::string& line, std::string_view text) {
  for (const char c : text) line.push_back(textio::lower(c));
}

// Every failure line ends with the unit; the first character is a capital.
std::string finished(std::string line, std::int32_t unit) {
  // The caller must hand over a line whose parenthesis is still open: only the closing one is
  // added here.
  line += "unit=";
  line += std::to_string(unit);
  line += ").";
  line.front() = textio::upper(line.front());
  return line;
}

}  // namespace

std::string failure_line(std::int32_t unit, const textio::Failure& failure) {
  std::string line;
  // There is no default: a kind without a case would leave the line empty, and finished would turn
  // that into "Unit=12).".
  switch (failure.kind) {
    case textio::FailureKind::os_call:
      append_lowered(line, textio::error_text(failure.os));
      line += " (";
      // A null call name prints as "?", because appending a null character pointer to a string is
      // undefined.
      line += failure.os.call != nullptr ? failure.os.call : "?";
      line += ", errno=";
      line += std::to_string(failure.os.error);
      line += ", ";
      break;
    case textio::FailureKind::permission_denied:
      append_lowered(line, permission_denied_text);
      break;
    case textio::FailureKind::not_connected:
      append_lowered(line, not_connected_text);
      break;
    case textio::FailureKind::edited_here:
      line += "already being edited by this process (";
      break;
    case textio::FailureKind::wait_given_up:
      line += "wait for the lock given up (";
      break;
    case textio::FailureKind::replaced:
      line += "replaced by another file (";
      break;
    case textio::FailureKind::removed:
      line += "file removed (";
      break;
    case textio::FailureKind::dangling_link:
      line += "symbolic link to a missing file (";
      break;
  }
  return finished(std::move(line), unit);
}

std::string refusal_line(std::int32_t unit, int record) {
  std::string line;
  append_lowered(line, does_not_fit_text);
  line += std::to_string(record);
  // Opened here and not in the constant, because the record number stands between the text and the
  // unit.
  line += " (";
  return finished(std::move(line), unit);
}

}  // namespace mpar::diagnostics
