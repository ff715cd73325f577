// mpar on Windows: the same program as main.cpp, whose arguments come from
// the system in UTF-16 (wmain) and reach the command line in UTF-8, as the
// file names of the layers below are written.
#include <fcntl.h>
#include <io.h>

#include <cfenv>
#include <exception>
#include <string>
#include <vector>

#include "cli/cli.hpp"
#include "cli/messages.hpp"
#include "textio/system_calls.hpp"

int wmain(int argc, wchar_t** argv) {
  std::fesetenv(FE_DFL_ENV);
  // Every byte passes the standard streams as it is: the program writes
  // them through the system's own calls, and nothing of the C library may
  // turn LF into CR LF or stop at a Ctrl-Z.
  for (const int fd : {0, 1, 2}) (void)_setmode(fd, _O_BINARY);
  std::vector<std::string> arguments;
  std::vector<char*> pointers;
  try {
    for (int i = 0; i < argc; ++i) arguments.push_back(mpar::textio::to_utf8(argv[i]));
    for (std::string& a : arguments) pointers.push_back(a.data());
    pointers.push_back(nullptr);
  } catch (const std::exception&) {
    (void)mpar::cli::write_message("mpar: out of memory while reading the command line\n");
    return 2;
  }
  return mpar::cli::close_standard_output(
      mpar::cli::run(static_cast<int>(arguments.size()), pointers.data()));
}
