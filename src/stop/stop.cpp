#include "stop/stop.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstddef>
#include <cstring>

#include "textio/ascii.hpp"
#include "textio/record_file.hpp"

namespace mpar::stop {

namespace {

using textio::detail::system_calls;

constexpr int stderr_fd = 2;

constexpr std::string_view permission_denied_text = "Permission denied (";
constexpr std::string_view not_connected_text = "Bad file descriptor (";
constexpr std::string_view does_not_fit_text = "Value does not fit its field in record ";

bool write_all(int fd, const char* data, std::size_t length) noexcept {
  return !textio::detail::write_all(fd, {data, length});
}

// The console of the session, whatever standard error has been redirected to.
bool write_to_console(const char* data, std::size_t length) noexcept {
  const int fd = textio::detail::open_retrying("/dev/tty", O_WRONLY | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool done = write_all(fd, data, length);
  (void)system_calls.close(fd);
  return done;
}

void append_lowered(std::string& line, std::string_view text) {
  for (const char c : text) line.push_back(textio::lower(c));
}

// Every failure line ends with the unit; the first character is a capital.
std::string finished(std::string line, std::int32_t unit) {
  line += "unit=";
  line += std::to_string(unit);
  line += ").";
  line.front() = textio::upper(line.front());
  return line;
}

}  // namespace

std::string error_text(int error) {
  // The GNU form of strerror_r: it returns the text, in `buffer` or not,
  // and never shares it with another thread.
  std::array<char, 256> buffer{};
  return strerror_r(error, buffer.data(), buffer.size());
}

std::string failure_line(std::int32_t unit, const textio::Failure& failure) {
  std::string line;
  switch (failure.kind) {
    case textio::FailureKind::os_call:
      append_lowered(line, error_text(failure.os.error));
      line += " (";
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
  }
  return finished(std::move(line), unit);
}

std::string refusal_line(std::int32_t unit, int record) {
  std::string line;
  append_lowered(line, does_not_fit_text);
  line += std::to_string(record);
  line += " (";
  return finished(std::move(line), unit);
}

bool write_message(std::string_view lines) noexcept {
  if (write_all(stderr_fd, lines.data(), lines.size())) return true;
  if (!write_to_console(lines.data(), lines.size())) return false;
  // Standard error may have come back (a pipe reader that was slow to
  // start); its outcome no longer matters.
  (void)write_all(stderr_fd, lines.data(), lines.size());
  return true;
}

}  // namespace mpar::stop
