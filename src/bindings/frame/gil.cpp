#include "bindings/frame/gil.hpp"

#include <mutex>
#include <vector>

namespace trekora::py {

namespace {

struct ThreadBookkeeping {
  int depth = 0;
  bool holds_lock = false;
};
thread_local ThreadBookkeeping bookkeeping;

std::mutex deferred_mutex;
std::vector<PyObject*> deferred;  // guarded by deferred_mutex

}  // namespace

bool thread_holds_lock() {
  // Outside any entry (a capsule destructor, a finalizer) the interpreter may
  // still hold the lock for us; ask it rather than guess.
  if (bookkeeping.depth > 0) return bookkeeping.holds_lock;
  return PyGILState_Check() != 0;
}

void release_reference(PyObject* object) {
  if (object == nullptr) return;
  if (thread_holds_lock()) {
    Py_DECREF(object);
    return;
  }
  std::lock_guard lock(deferred_mutex);
  deferred.push_back(object);
}

void run_deferred_releases() {
  std::vector<PyObject*> pending;
  {
    std::lock_guard lock(deferred_mutex);
    if (deferred.empty()) return;
    pending.swap(deferred);
  }
  // Releases may run arbitrary finalizers, which may defer again: loop.
  for (PyObject* object : pending) Py_DECREF(object);
  run_deferred_releases();
}

EntryScope::EntryScope() : previously_held_(bookkeeping.holds_lock) {
  ++bookkeeping.depth;
  bookkeeping.holds_lock = true;
}

EntryScope::~EntryScope() {
  --bookkeeping.depth;
  bookkeeping.holds_lock = previously_held_;
}

UnlockedScope::UnlockedScope() : previously_held_(bookkeeping.holds_lock) {
  bookkeeping.holds_lock = false;
  saved_ = PyEval_SaveThread();
}

UnlockedScope::~UnlockedScope() {
  PyEval_RestoreThread(saved_);
  bookkeeping.holds_lock = previously_held_;
  run_deferred_releases();
}

}  // namespace trekora::py
