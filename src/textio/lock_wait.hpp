// What a call does while another program holds the lock of the file it
// needs: a part of the library's interface, so that its caller, and not the
// library, decides what a long wait shows and when it ends.
//
//   bool on_event(void*, mpar::WaitEvent event, std::string_view name) noexcept {
//     if (event == mpar::WaitEvent::begins) std::cerr << "waiting for " << name << '\n';
//     return !stop_requested;  // false gives the wait up: nothing is read or written
//   }
//   mpar::read_file(path, set, {.wait = {on_event, nullptr}});
#pragma once

#include <cstdint>
#include <string_view>

namespace mpar::textio {

enum class WaitEvent : std::uint8_t {
  begins,       // the lock is held by another program: the wait starts now
  interrupted,  // a signal interrupted the wait (its handler has run)
  ends,         // the lock was taken, or the wait was given up
};

// Without `on_event`, a call waits until the lock is free, through every
// signal. With it, `on_event(context, event, name)` is told of each event
// of a wait for the file `name`; its answer to `begins` and `interrupted`
// says whether to go on waiting (false gives the wait up, and the call
// fails without reading or writing anything); its answer to `ends` is not
// looked at. A call whose lock is free at once never calls it.
struct LockWait {
  bool (*on_event)(void* context, WaitEvent event, std::string_view name) noexcept = nullptr;
  void* context = nullptr;
};

}  // namespace mpar::textio
