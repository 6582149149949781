// Stopping a long computation early (Ctrl-C).
//
// One process-wide flag says that the caller wants the running computations
// to stop. Whoever owns the signal handling sets it (the bindings do, from an
// interrupt that arrives while native code runs); kernels read it at points
// where stopping is cheap and safe: the worker pool's loop helpers before
// every chunk, and loops whose length the caller chooses (iterations,
// restarts, steps) once per round through `throw_if_cancelled`.
//
// Stopping is an exception, `Cancelled`, so that every buffer and lock a
// kernel holds is released on the way out and the pool's other tasks are
// cancelled with it; the bindings turn it into KeyboardInterrupt. Reading the
// flag is one relaxed atomic load.
#pragma once

#include <atomic>
#include <exception>

namespace trekora::common {

// What a computation throws when it stops because cancellation was requested.
class Cancelled : public std::exception {
 public:
  const char* what() const noexcept override { return "the computation was cancelled"; }
};

namespace cancellation_detail {
// Set from a signal handler, hence lock-free.
inline std::atomic<bool> requested{false};
static_assert(std::atomic<bool>::is_always_lock_free);
}  // namespace cancellation_detail

// Whether the running computations are asked to stop.
inline bool cancellation_requested() noexcept { return cancellation_detail::requested.load(std::memory_order_relaxed); }

// Throws Cancelled when the running computations are asked to stop.
inline void throw_if_cancelled() {
  if (cancellation_requested()) [[unlikely]]
    throw Cancelled();
}

// Asks the running computations to stop. Async-signal-safe.
inline void request_cancellation() noexcept { cancellation_detail::requested.store(true, std::memory_order_relaxed); }

// Withdraws the request (once nothing runs that it was meant for).
inline void clear_cancellation() noexcept { cancellation_detail::requested.store(false, std::memory_order_relaxed); }

}  // namespace trekora::common
