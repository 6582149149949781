/*
 * Runs every callable body under the entry guard and turns whatever a body throws into the
 * interpreter's error state. call_fast and call_classic each match the incoming arguments into
 * Args inside guarded, and run_body then calls the def's body. A throw from matching or from the
 * body reaches raise_current_exception, whose catch order picks the Python exception.
 */
#include "bindings/frame/entry.hpp"

#include "arrow/c_data.hpp"
#include "bindings/frame/interrupt.hpp"
#include "core/common/allocation.hpp"
#include "core/common/cancellation.hpp"

#include <stdexcept>

namespace trekora::py {

void raise_current_exception(std::exception_ptr failure) {
  try {
    std::rethrow_exception(failure);
  } catch (DeferredError& error) {
    std::move(error).restore();
  } catch (const InternalFailure& internal) {
    raise_panic(internal.text());
  } catch (const common::AllocationFailure& failure) {
    PyErr_SetString(PyExc_MemoryError, failure.what());
  } catch (const std::bad_alloc&) {
    PyErr_SetString(PyExc_MemoryError, "a native allocation failed: not enough memory");
  } catch (const common::Cancelled&) {
    raise_cancelled();
  } catch (const arrow::ArrowError& error) {
    // Met past the import: chiefly a borrowed column rewritten during the
    // call (arrow::ArrayChanged), the caller's doing.
    PyErr_SetString(PyExc_ValueError, error.what());
  } catch (const std::length_error&) {
    // A container asked for more than it can ever hold: an allocation failure.
    PyErr_SetString(PyExc_MemoryError, "a native container was asked for more elements than it can hold");
  } catch (const std::exception& other) {
    // Any other standard exception counts as a broken invariant and surfaces as the panic
    // exception, not an ordinary one.
    raise_panic(other.what());
  } catch (...) {
    raise_panic("native code failed without a message");
  }
}

namespace {

PyObject* run_body(const CallableDef& def, Args& args) {
  if (def.body == nullptr) {
    // Args is built before this check, so a row without a body still matches its arguments before
    // it refuses the call.
    throw DeferredError(PyExc_NotImplementedError, args.parameters().full_name + " is not implemented yet");
  }
  return def.body(args);
}

}  // namespace

PyObject* call_fast(const CallableDef& def, PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                    PyObject* kwnames) noexcept {
  return guarded<PyObject*>(nullptr, [&] {
    Args matched(def, self, args, nargs, kwnames);
    return run_body(def, matched);
  });
}

PyObject* call_classic(const CallableDef& def, PyObject* self, PyObject* tuple, PyObject* kwargs) noexcept {
  return guarded<PyObject*>(nullptr, [&] {
    Args matched(def, self, tuple, kwargs);
    return run_body(def, matched);
  });
}

}  // namespace trekora::py
