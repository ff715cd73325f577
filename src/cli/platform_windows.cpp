#define NOMINMAX
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <new>
#include <string>

#include "cli/messages.hpp"
#include "cli/platform.hpp"
#include "textio/system_calls.hpp"

namespace mpar::cli {

// Windows raises no signal for a write: one to a pipe that nobody reads
// fails (ERROR_NO_DATA), and there is no file size limit.
void before_output() noexcept {}

namespace {

// The wait itself (LockFileEx) takes no interruption, so a timer of the
// system's thread pool says it, from its own thread, after a second.

struct Waiting {
  HANDLE timer = nullptr;
  std::string name;
};

Waiting waiting;

void CALLBACK on_timer(void*, BOOLEAN) {
  tell_of_the_wait(waiting.name);
}

bool time_the_wait(std::string_view name) noexcept {
  try {
    waiting.name = name;
  } catch (const std::bad_alloc&) {
    return false;
  }
  constexpr DWORD after_a_second = 1000;
  return CreateTimerQueueTimer(&waiting.timer, nullptr, on_timer, nullptr, after_a_second, 0,
                               WT_EXECUTEONLYONCE) != 0;
}

// Stops the timer, waiting for a notice that it is printing.
void stop_timing() noexcept {
  (void)DeleteTimerQueueTimer(nullptr, waiting.timer, INVALID_HANDLE_VALUE);
  waiting.timer = nullptr;
}

}  // namespace

bool on_wait(void*, textio::WaitEvent event, std::string_view name) noexcept {
  switch (event) {
    case textio::WaitEvent::begins:
      if (textio::system_calls.isatty(2) == 1 && !time_the_wait(name)) waiting.timer = nullptr;
      return true;
    case textio::WaitEvent::interrupted:
      return true;
    case textio::WaitEvent::ends:
      if (waiting.timer != nullptr) stop_timing();
      return true;
  }
  return true;
}

}  // namespace mpar::cli
