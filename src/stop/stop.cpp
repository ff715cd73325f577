#include "stop/stop.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstddef>
#include <cstdio>
#include <cstdlib>

namespace mpar::stop {

namespace {

// A stop message's length is held in one byte.
constexpr std::size_t max_message_length = 255;

constexpr int stderr_fd = 2;

// The line that ends a failure report after the detail text: "UNIT=" is
// written in capitals like the detail and lowered by the case conversion.
constexpr std::string_view unit_prefix = "UNIT=";
constexpr std::string_view unit_suffix = ").";

EndHook end_hook = nullptr;

// Set when the first of the three ways of ending starts; a failure met
// afterwards (typically by the end hook) is not reported a second time.
bool ending = false;

// Writes all `length` bytes, continuing short writes and retrying EINTR.
bool write_all(int fd, const char* data, std::size_t length) noexcept {
  while (length > 0) {
    const ssize_t n = ::write(fd, data, length);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) return false;
    data += n;
    length -= static_cast<std::size_t>(n);
  }
  return true;
}

// The console of the session, whatever standard error has been redirected to.
bool write_to_console(const char* data, std::size_t length) noexcept {
  const int fd = ::open("/dev/tty", O_WRONLY | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool done = write_all(fd, data, length);
  ::close(fd);
  return done;
}

[[noreturn]] void exit_now(ExitStatus status) noexcept {
  std::fflush(nullptr);
  std::_Exit(static_cast<int>(status));
}

// Closes what is still open, flushes the standard streams and ends the
// process. Static destructors are not run: none of them may touch a file
// after the end hook has closed it.
[[noreturn]] void end_sequence(ExitStatus status) noexcept {
  ending = true;
  if (end_hook != nullptr) end_hook();
  exit_now(status);
}

constexpr bool is_capital(char c) noexcept {
  return c >= 'A' && c <= 'Z';
}
constexpr bool is_small(char c) noexcept {
  return c >= 'a' && c <= 'z';
}
constexpr char lowered(char c) noexcept {
  return is_capital(c) ? static_cast<char>(c + ('a' - 'A')) : c;
}
constexpr char raised(char c) noexcept {
  return is_small(c) ? static_cast<char>(c - ('a' - 'A')) : c;
}

// Produces the case-converted failure line character by character, so that
// it can be written without building it in memory first.
template <typename Sink>
void convert_failure_line(std::int32_t unit, std::string_view detail, Sink&& sink) {
  bool first = true;
  auto put = [&](char c) {
    sink(first ? raised(c) : c);
    first = false;
  };
  bool is_protected = false;
  for (const char c : detail) {
    if (c == protect_begin) {
      is_protected = true;
    } else if (c == protect_end) {
      is_protected = false;
    } else {
      put(is_protected ? c : lowered(c));
    }
  }
  // A span left open by the detail ends with it: the unit part is always
  // converted.
  for (const char c : unit_prefix) put(lowered(c));
  std::array<char, 12> digits{};
  // Twelve characters hold every 32-bit value, so the conversion cannot fail.
  const auto converted = std::to_chars(digits.data(), digits.data() + digits.size(), unit);
  for (const char* p = digits.data(); p != converted.ptr; ++p) put(*p);
  for (const char c : unit_suffix) put(c);
}

// Collects output in a small block and writes it to standard error.
class LineWriter {
 public:
  void operator()(char c) noexcept {
    if (used_ == block_.size()) flush();
    block_[used_++] = c;
  }
  bool flush() noexcept {
    if (used_ > 0 && !write_all(stderr_fd, block_.data(), used_)) ok_ = false;
    used_ = 0;
    return ok_;
  }

 private:
  std::array<char, 256> block_{};
  std::size_t used_ = 0;
  bool ok_ = true;
};

}  // namespace

void set_end_hook(EndHook hook) noexcept {
  end_hook = hook;
}

void stop_normally() noexcept {
  end_sequence(ExitStatus::normal);
}

void stop_with_message(std::string_view text) noexcept {
  // The line and its LF go out in one write, so that a reader of standard
  // error never sees the message without its line end.
  std::array<char, max_message_length + 1> line{};
  const std::size_t length = std::min(text.size(), max_message_length);
  text.copy(line.data(), length);
  line[length] = '\n';
  // With nowhere to say why, the run ends at once; its status tells.
  if (!write_message({line.data(), length + 1})) exit_now(ExitStatus::no_console);
  end_sequence(ExitStatus::read_failure);
}

bool write_message(std::string_view lines) noexcept {
  if (write_all(stderr_fd, lines.data(), lines.size())) return true;
  if (!write_to_console(lines.data(), lines.size())) return false;
  // Standard error may have come back (a pipe reader that was slow to
  // start); its outcome no longer matters.
  (void)write_all(stderr_fd, lines.data(), lines.size());
  return true;
}

void report_io_error(std::int32_t unit, std::string_view detail) noexcept {
  if (ending) exit_now(ExitStatus::io_failure);
  ending = true;
  LineWriter writer;
  convert_failure_line(unit, detail, writer);
  writer('\n');
  // Nobody is left to tell when standard error cannot take the line: the
  // exit status still says that the run failed.
  (void)writer.flush();
  end_sequence(ExitStatus::io_failure);
}

namespace detail {

std::string failure_line(std::int32_t unit, std::string_view detail) {
  std::string line;
  convert_failure_line(unit, detail, [&line](char c) { line.push_back(c); });
  return line;
}

}  // namespace detail

}  // namespace mpar::stop
