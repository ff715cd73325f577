// mpar: reads the catchment model's parameter file "ryn.in" and rewrites it
// in its canonical layout; the command line is described in cli.hpp.
//
// This is the one place that decides how the run ends: the library returns
// what went wrong, and the command line prints it and gives the status.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cfenv>
#include <csignal>
#include <cstdlib>

#include "mpar/cli.hpp"
#include "stop/stop.hpp"

namespace {

// A closed standard stream would hand its number to the next open, and a
// failure line meant for standard error would land in the parameter file.
// Each closed one gets a stand-in: /dev/null for input and output, /dev/full
// for standard error, whose writes then fail as they did on the closed
// stream (a stop message still goes to the console).
void fill_standard_descriptors() noexcept {
  constexpr const char* stand_ins[] = {"/dev/null", "/dev/null", "/dev/full"};
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    int opened = ::open(stand_ins[fd], (fd == 0 ? O_RDONLY : O_WRONLY) | O_NOCTTY);
    if (opened < 0) opened = ::open("/dev/null", O_RDWR | O_NOCTTY);
    // open returns the lowest free number, which is `fd` itself. Without
    // any stand-in the file could take the stream's place: the run ends
    // before it opens anything, as when a message can go nowhere.
    if (opened != fd) std::_Exit(static_cast<int>(mpar::stop::ExitStatus::no_console));
  }
}

// A file size limit and a standard error that nobody reads make the calls
// fail instead of killing the run, so that it ends in one of its own ways:
// a failure line (EFBIG) or the console (EPIPE).
void ignore_signals_of_failed_writes() noexcept {
  std::signal(SIGXFSZ, SIG_IGN);
  std::signal(SIGPIPE, SIG_IGN);
}

}  // namespace

int main(int argc, char** argv) {
  fill_standard_descriptors();
  ignore_signals_of_failed_writes();
  // Every floating-point exception masked, rounding to nearest: conversions
  // of extreme values yield their IEEE default results and never trap.
  std::fesetenv(FE_DFL_ENV);
  return mpar::cli::run(argc, argv);
}
