#include "bindings/frame/errors.hpp"

#include "bindings/frame/gil.hpp"

#include <mutex>
#include <utility>

namespace trekora::py {

void Ref::reset() {
  if (object_ != nullptr) release_reference(std::exchange(object_, nullptr));
}

namespace {

// Raises `type(text)`, taking over `text`. A null `text`, or a failure to
// build the exception, leaves the error of that failure set instead.
void raise_with_text(PyObject* type, PyObject* text) {
  if (text == nullptr) return;
  PyObject* exception = PyObject_CallOneArg(type, text);
  Py_DECREF(text);
  if (exception == nullptr) return;
  PyErr_SetObject(type, exception);
  Py_DECREF(exception);
}

}  // namespace

PyObject* take_raised_exception() {
#if PY_VERSION_HEX >= 0x030C0000
  return PyErr_GetRaisedException();
#else
  PyObject *type, *value, *traceback;
  PyErr_Fetch(&type, &value, &traceback);
  PyErr_NormalizeException(&type, &value, &traceback);
  if (value != nullptr && traceback != nullptr) PyException_SetTraceback(value, traceback);
  Py_XDECREF(type);
  Py_XDECREF(traceback);
  return value;
#endif
}

DeferredError DeferredError::fetch() {
  DeferredError error;
  error.raised_ = take_raised_exception();
  if (error.raised_ == nullptr) {
    // A failing C-API call that set no exception: keep a readable error.
    error.type_ = PyExc_SystemError;
    error.message_ = "error return without exception set";
  }
  return error;
}

DeferredError DeferredError::from_exception(PyObject* exception) {
  DeferredError error;
  error.raised_ = exception;
  return error;
}

DeferredError::DeferredError(DeferredError&& other) noexcept
    : type_(std::exchange(other.type_, nullptr)),
      message_(std::move(other.message_)),
      raised_(std::exchange(other.raised_, nullptr)) {}

DeferredError::~DeferredError() {
  if (raised_ != nullptr) release_reference(raised_);
}

PyObject* DeferredError::type() const {
  return raised_ != nullptr ? reinterpret_cast<PyObject*>(Py_TYPE(raised_)) : type_;
}

void DeferredError::restore() && {
  if (raised_ != nullptr) {
#if PY_VERSION_HEX >= 0x030C0000
    PyErr_SetRaisedException(std::exchange(raised_, nullptr));
#else
    PyObject* value = std::exchange(raised_, nullptr);
    PyObject* type = reinterpret_cast<PyObject*>(Py_TYPE(value));
    Py_INCREF(type);
    PyErr_Restore(type, value, PyException_GetTraceback(value));
#endif
    return;
  }
  if (!PyExceptionClass_Check(type_)) {
    PyErr_SetString(PyExc_TypeError, "exceptions must derive from BaseException");
    return;
  }
  // A message may quote bytes from outside (an Arrow format string, a time
  // zone) that are not UTF-8: they must not turn the error into another one.
  raise_with_text(type_, PyUnicode_DecodeUTF8(message_.data(), static_cast<Py_ssize_t>(message_.size()), "replace"));
}

PyObject* panic_exception_type() {
  static PyObject* type = nullptr;
  static std::once_flag once;
  std::call_once(once, [] {
    type = PyErr_NewExceptionWithDoc("trekora._core.NativePanic",
                                     "Raised when native code fails internally (a broken invariant, not a bad "
                                     "argument).\n\nLike SystemExit, it derives from BaseException so that it "
                                     "propagates past handlers written for ordinary exceptions.",
                                     PyExc_BaseException, nullptr);
  });
  return type;
}

void raise_panic(std::string_view text) {
  PyObject* type = panic_exception_type();
  if (type == nullptr) return;  // creating the type failed; that error stands
  raise_with_text(type, PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "replace"));
}

}  // namespace trekora::py
