// The entry guard every call from the interpreter passes.
#pragma once

#include "bindings/frame/args.hpp"
#include "bindings/frame/callable.hpp"
#include "bindings/frame/errors.hpp"
#include "bindings/frame/gil.hpp"

#include <exception>
#include <new>
#include <utility>

namespace trekora::py {

// Converts whatever escaped a body into the interpreter's error state.
void raise_current_exception(std::exception_ptr failure);

// Runs `body` under the guard: bookkeeping, deferred releases, and the
// conversion of its outcome. Returns `failed` on error.
template <class Result, class Body>
Result guarded(Result failed, Body&& body) noexcept {
  EntryScope entry;
  run_deferred_releases();
  try {
    return std::forward<Body>(body)();
  } catch (...) {
    raise_current_exception(std::current_exception());
    return failed;
  }
}

// Matches and runs a callable: the common road of functions and methods.
PyObject* call_fast(const CallableDef& def, PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                    PyObject* kwnames) noexcept;
PyObject* call_classic(const CallableDef& def, PyObject* self, PyObject* tuple, PyObject* kwargs) noexcept;

}  // namespace trekora::py
