// What the command line does in its own way on each platform: the signals
// of a run that prints, and the notice of a long wait for a lock
// (platform_posix.cpp, platform_windows.cpp).
#pragma once

#include <string_view>

#include "textio/lock_wait.hpp"

namespace mpar::cli {

// Before anything is printed: a write to a pipe that nobody reads, or past
// a file size limit, fails instead of ending the run, so that the run ends
// in one of its own ways. Only a run that prints needs it, so a run that
// prints nothing pays nothing.
void before_output() noexcept;

// What a run does while it waits for a lock that another program holds: on
// a terminal it says so after a second, once (tell_of_the_wait), so that a
// run that seems to hang tells why. It never gives the wait up; Ctrl-C ends
// the run at once, before it has read or written anything.
bool on_wait(void* context, textio::WaitEvent event, std::string_view name) noexcept;

}  // namespace mpar::cli
