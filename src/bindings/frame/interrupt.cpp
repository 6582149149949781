#include "bindings/frame/interrupt.hpp"

#include "core/common/cancellation.hpp"

#include <csignal>
#include <mutex>

namespace trekora::py {

namespace {

std::mutex scopes_mutex;
int open_scopes = 0;               // guarded by scopes_mutex
bool handler_installed = false;    // guarded by scopes_mutex
struct sigaction saved_action {};  // guarded by scopes_mutex

extern "C" void note_interrupt(int) { common::request_cancellation(); }

bool is_ours(const struct sigaction& action) {
  return (action.sa_flags & SA_SIGINFO) == 0 && action.sa_handler == note_interrupt;
}

}  // namespace

InterruptScope::InterruptScope() {
  std::lock_guard lock(scopes_mutex);
  if (open_scopes++ > 0) return;
  common::clear_cancellation();
  struct sigaction ours {};
  ours.sa_handler = note_interrupt;
  sigemptyset(&ours.sa_mask);
  ours.sa_flags = SA_ONSTACK;  // as the interpreter's own handler
  struct sigaction previous {};
  if (sigaction(SIGINT, &ours, &previous) != 0) return;
  const bool handled =
      (previous.sa_flags & SA_SIGINFO) != 0 || (previous.sa_handler != SIG_DFL && previous.sa_handler != SIG_IGN);
  if (!handled) {
    // Nobody turns SIGINT into an exception here: leave its disposition alone.
    sigaction(SIGINT, &previous, nullptr);
    return;
  }
  saved_action = previous;
  handler_installed = true;
}

InterruptScope::~InterruptScope() {
  bool hand_on = false;
  {
    std::lock_guard lock(scopes_mutex);
    if (--open_scopes > 0 || !handler_installed) return;
    handler_installed = false;
    struct sigaction current {};
    sigaction(SIGINT, &saved_action, &current);
    // Someone set another handler meanwhile: theirs stays.
    if (!is_ours(current)) sigaction(SIGINT, &current, nullptr);
    hand_on = common::cancellation_requested();
    common::clear_cancellation();
  }
  if (hand_on) PyErr_SetInterrupt();
}

void raise_cancelled() {
  // The interrupt was handed on when the last scope closed: let the
  // interpreter's handler act on it now (on the main thread) so that it is
  // raised here and not a second time later.
  if (PyErr_CheckSignals() < 0) return;
  PyErr_SetNone(PyExc_KeyboardInterrupt);
}

}  // namespace trekora::py
