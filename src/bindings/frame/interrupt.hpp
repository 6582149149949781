// Ctrl-C while native code runs.
//
// The interpreter's own SIGINT handler only notes the signal; the note is
// acted on when bytecode runs again, which a long native call would delay to
// its end. While at least one call runs inside an `InterruptScope`, SIGINT
// goes to a handler of ours instead, which only sets the core's cancellation
// flag (an atomic store, async-signal-safe); the kernels poll it, stop and
// unwind. When the last scope ends the interpreter's handler is put back and
// an interrupt that arrived meanwhile is handed on to it (PyErr_SetInterrupt),
// so a signal that no kernel saw still raises KeyboardInterrupt, once, at
// the next bytecode. A kernel that did stop surfaces as KeyboardInterrupt
// from the call itself (`raise_cancelled`).
//
// Scopes nest and may be open on several threads at once: the first one
// installs the handler, the last one restores it. Where SIGINT is ignored or
// left to its default action (an embedding that handles no signals) nothing
// is installed.
#pragma once

#include "bindings/frame/python.hpp"

#include <utility>

namespace trekora::py {

class InterruptScope {
 public:
  InterruptScope();
  ~InterruptScope();
  InterruptScope(const InterruptScope&) = delete;
  InterruptScope& operator=(const InterruptScope&) = delete;
};

// Runs `work` (which may keep the interpreter lock) so that Ctrl-C cancels it.
template <class Work>
decltype(auto) interruptible(Work&& work) {
  InterruptScope scope;
  return std::forward<Work>(work)();
}

// Sets KeyboardInterrupt for a computation that stopped on cancellation, or
// the exception of the interpreter's SIGINT handler when that one raises
// something else. The caller holds the lock.
void raise_cancelled();

}  // namespace trekora::py
