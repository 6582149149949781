// Interpreter-lock bookkeeping and release around native computations.
//
// Each thread records whether module code on it holds the interpreter lock.
// References dropped by a thread that does not hold it (a worker thread, or
// the calling thread while a computation runs unlocked) are queued and
// released, in order, the next time module code holds the lock.
#pragma once

#include "bindings/frame/interrupt.hpp"
#include "bindings/frame/python.hpp"

#include <type_traits>
#include <utility>

namespace trekora::py {

// True when module code on this thread currently holds the interpreter lock.
bool thread_holds_lock();

// Releases `object` now if the lock is held, else queues it.
void release_reference(PyObject* object);

// Carries out the queued releases; the caller holds the lock.
void run_deferred_releases();

// Marks one entry of module code on this thread (the lock is held on entry).
class EntryScope {
 public:
  EntryScope();
  ~EntryScope();
  EntryScope(const EntryScope&) = delete;
  EntryScope& operator=(const EntryScope&) = delete;

 private:
  bool previously_held_;
};

// Releases the interpreter lock for its lifetime and takes it back (and runs
// the deferred releases) when it ends, also when the computation throws.
class UnlockedScope {
 public:
  UnlockedScope();
  ~UnlockedScope();
  UnlockedScope(const UnlockedScope&) = delete;
  UnlockedScope& operator=(const UnlockedScope&) = delete;

 private:
  PyThreadState* saved_;
  bool previously_held_;
};

// Runs `work` with the interpreter lock released and returns its result;
// Ctrl-C meanwhile cancels it (bindings/frame/interrupt.hpp). `work` must
// touch no Python object.
template <class Work>
decltype(auto) without_gil(Work&& work) {
  InterruptScope interruptible;
  UnlockedScope unlocked;
  return std::forward<Work>(work)();
}

}  // namespace trekora::py
