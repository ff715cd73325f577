// Text I/O: the services the parameter file is read and written with. They
// know text, numbers and files, and nothing of parameters.
//
//   record_file.hpp    one connection to a named file, moved record by record,
//                      locked from the first byte read to the last written
//   lock_wait.hpp      what a connection tells its caller while it waits for
//                      a lock that another program holds
//   spool.hpp          the bytes of a stream kept in order, in memory up to a
//                      bound and past it in an unlinked temporary file
//   system_calls.hpp   every system call of a run in one table that tests
//                      swap, and the ways every caller makes them (on
//                      Windows with system_calls_windows.hpp, the POSIX
//                      names that the table speaks there)
//   failure.hpp        what went wrong with a file: the call and its errno
//   status.hpp         the status codes of the input operations
//   free_form.hpp      numbers in free form from one record into typed places
//   edit_format.hpp    compiled edit formats (A, nX, Iw, Fw.d, Ew.d)
//   edited_output.hpp  values edited into fixed columns under a format
//   shortest_real.hpp  the one spelling of a real outside the parameter file
//   single.hpp         NaN, the infinities and their spellings, and the range
//                      of a single
//   ascii.hpp          letters, digits, blanks and case, whatever the locale
//   escape.hpp         text escaped for JSON, C, diff headers and CI annotations
//
// The internals of the conversions live in detail/, which no other folder
// includes.
#pragma once

#include "textio/ascii.hpp"
#include "textio/edit_format.hpp"
#include "textio/edited_output.hpp"
#include "textio/escape.hpp"
#include "textio/failure.hpp"
#include "textio/free_form.hpp"
#include "textio/lock_wait.hpp"
#include "textio/record_file.hpp"
#include "textio/shortest_real.hpp"
#include "textio/single.hpp"
#include "textio/spool.hpp"
#include "textio/status.hpp"
#include "textio/system_calls.hpp"
