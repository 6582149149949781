// Failures as a body reports them.
//
// A body refuses a call by throwing `DeferredError` (a Python exception that
// is built only when the entry guard raises it) and reports a broken
// invariant by throwing `InternalFailure`, which surfaces as the module's
// panic exception. std::bad_alloc becomes MemoryError: one absurd argument
// must not take the interpreter down with it.
#pragma once

#include "bindings/frame/python.hpp"

#include <string>
#include <string_view>

namespace trekora::py {

class DeferredError {
 public:
  // Lazy form: the exception type (a builtin, never released) and its text.
  DeferredError(PyObject* type, std::string message) : type_(type), message_(std::move(message)) {}

  static DeferredError value_error(std::string message) { return {PyExc_ValueError, std::move(message)}; }
  static DeferredError type_error(std::string message) { return {PyExc_TypeError, std::move(message)}; }
  static DeferredError overflow_error(std::string message) { return {PyExc_OverflowError, std::move(message)}; }
  static DeferredError runtime_error(std::string message) { return {PyExc_RuntimeError, std::move(message)}; }
  static DeferredError attribute_error(std::string message) { return {PyExc_AttributeError, std::move(message)}; }

  // Normalized form: takes over the exception currently set in the interpreter.
  static DeferredError fetch();
  // Normalized form from an exception object (the reference is stolen).
  static DeferredError from_exception(PyObject* exception);

  DeferredError(DeferredError&& other) noexcept;
  DeferredError& operator=(DeferredError&&) = delete;
  DeferredError(const DeferredError&) = delete;
  ~DeferredError();

  // Sets the error as the interpreter's current exception.
  void restore() &&;

  // The exception type, whichever form the error has.
  PyObject* type() const;

 private:
  DeferredError() = default;
  PyObject* type_ = nullptr;  // lazy form
  std::string message_;
  PyObject* raised_ = nullptr;  // normalized form (owned exception object)
};

// An invariant that does not hold; raised as the panic exception.
class InternalFailure {
 public:
  explicit InternalFailure(std::string text) : text_(std::move(text)) {}
  const std::string& text() const { return text_; }

 private:
  std::string text_;
};

// Takes the interpreter's current exception, normalized (a new reference).
PyObject* take_raised_exception();

// The panic exception type (derives from BaseException), created on first use.
PyObject* panic_exception_type();

// Raises the panic exception with `text` as its only argument.
void raise_panic(std::string_view text);

// Throws the current Python error as a DeferredError when `ok` is false-ish.
inline PyObject* check(PyObject* result) {
  if (result == nullptr) throw DeferredError::fetch();
  return result;
}
inline void check_status(int status) {
  if (status < 0) throw DeferredError::fetch();
}

}  // namespace trekora::py
