#include <signal.h>
#include <time.h>

#include "cli/messages.hpp"
#include "cli/platform.hpp"
#include "textio/system_calls.hpp"

namespace mpar::cli {

// SIGPIPE and SIGXFSZ are blocked: the write fails with EPIPE or EFBIG.
void before_output() noexcept {
  static bool done = false;
  if (done) return;
  done = true;
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGPIPE);
  sigaddset(&signals, SIGXFSZ);
  (void)sigprocmask(SIG_BLOCK, &signals, nullptr);
}

namespace {

// A timer of its own (an alarm that whoever started the run set is left
// alone) interrupts the wait each second to look; the wait goes on through
// every signal, and Ctrl-C (SIGINT, left at its default) ends the run.

volatile sig_atomic_t timer_rang = 0;

void on_timer(int) {
  timer_rang = 1;
}

struct Waiting {
  bool timed = false;
  bool told = false;
  timer_t timer{};
  struct sigaction before {};
};

Waiting waiting;

// Starts the timer: its signal, without SA_RESTART, interrupts the wait.
bool time_the_wait() noexcept {
  const int signal = SIGRTMIN;
  struct sigaction ring {};
  ring.sa_handler = on_timer;
  sigemptyset(&ring.sa_mask);
  if (sigaction(signal, &ring, &waiting.before) != 0) return false;
  sigevent event{};
  event.sigev_notify = SIGEV_SIGNAL;
  event.sigev_signo = signal;
  const itimerspec every_second = {{1, 0}, {1, 0}};
  if (timer_create(CLOCK_MONOTONIC, &event, &waiting.timer) == 0) {
    if (timer_settime(waiting.timer, 0, &every_second, nullptr) == 0) return true;
    (void)timer_delete(waiting.timer);
  }
  (void)sigaction(signal, &waiting.before, nullptr);
  return false;
}

// Stops it; a signal it raised has been handled by now.
void stop_timing() noexcept {
  (void)timer_delete(waiting.timer);
  (void)sigaction(SIGRTMIN, &waiting.before, nullptr);
}

}  // namespace

bool on_wait(void*, textio::WaitEvent event, std::string_view name) noexcept {
  switch (event) {
    case textio::WaitEvent::begins:
      waiting = {};
      timer_rang = 0;
      waiting.timed = textio::system_calls.isatty(2) == 1 && time_the_wait();
      return true;
    case textio::WaitEvent::interrupted:
      if (timer_rang != 0 && !waiting.told) {
        waiting.told = true;
        tell_of_the_wait(name);
      }
      timer_rang = 0;
      return true;
    case textio::WaitEvent::ends:
      if (waiting.timed) stop_timing();
      waiting.timed = false;
      return true;
  }
  return true;
}

}  // namespace mpar::cli
