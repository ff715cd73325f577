#include "cli/messages.hpp"

#include <cstddef>
#include <new>
#include <string>

#include "cli/platform.hpp"
#include "textio/escape.hpp"
#include "textio/system_calls.hpp"

namespace mpar::cli {

namespace {

using textio::system_calls;

constexpr int stderr_fd = 2;

bool write_all(int fd, const char* data, std::size_t length) noexcept {
  return !textio::write_all(fd, {data, length});
}

// The console of the session, whatever standard error has been redirected to.
bool write_to_console(const char* data, std::size_t length) noexcept {
  const int fd = textio::open_retrying(textio::console_name, O_WRONLY | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool done = write_all(fd, data, length);
  (void)system_calls.close(fd);
  return done;
}

}  // namespace

bool write_message(std::string_view lines) noexcept {
  if (write_all(stderr_fd, lines.data(), lines.size())) return true;
  if (!write_to_console(lines.data(), lines.size())) return false;
  // Standard error may have come back (a pipe reader that was slow to
  // start); its outcome no longer matters.
  (void)write_all(stderr_fd, lines.data(), lines.size());
  return true;
}

void tell_of_the_wait(std::string_view name) noexcept {
  try {
    before_output();
    (void)write_message("mpar: waiting for " + textio::c_escaped(name) +
                        ", which another program has locked (Ctrl-C leaves it as it is)\n");
  } catch (const std::bad_alloc&) {
  }
}

}  // namespace mpar::cli
