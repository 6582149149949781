// Python snippets for the native tests that run under an embedded
// interpreter. Every snippet shares one globals dict, so names bound or
// assigned by one are seen by the next. A snippet that raises prints its
// traceback, and the check that used it fails.
#pragma once

#include "bindings/frame/errors.hpp"
#include "bindings/frame/python.hpp"

#include <string>

namespace trekora::testing {

inline PyObject* globals() {
  static PyObject* dict = [] {
    PyObject* d = PyDict_New();
    PyDict_SetItemString(d, "__builtins__", PyEval_GetBuiltins());
    return d;
  }();
  return dict;
}

// Binds `object` (a new reference, taken over) as `name`.
inline void bind(const char* name, PyObject* object) {
  PyDict_SetItemString(globals(), name, object);
  Py_DECREF(object);
}

// The value of a Python expression (a new reference), or nullptr.
inline PyObject* evaluate(const char* expression) {
  PyObject* result = PyRun_String(expression, Py_eval_input, globals(), globals());
  if (result == nullptr) PyErr_Print();
  return result;
}

inline bool python_true(const char* expression) {
  PyObject* result = evaluate(expression);
  const bool ok = result != nullptr && PyObject_IsTrue(result) == 1;
  Py_XDECREF(result);
  return ok;
}

// Runs Python statements.
inline void run(const char* statements) {
  PyObject* result = PyRun_String(statements, Py_file_input, globals(), globals());
  if (result == nullptr) PyErr_Print();
  Py_XDECREF(result);
}

// Takes the pending exception (None if there is none), binds it as `error`
// and evaluates `expression` about it.
inline bool error_matches(const char* expression) {
  PyObject* raised = py::take_raised_exception();
  bind("error", raised != nullptr ? raised : Py_NewRef(Py_None));
  return python_true(expression);
}

// The text of the pending exception, which is taken.
inline std::string take_error_text() {
  PyObject* raised = py::take_raised_exception();
  PyObject* text = PyObject_Str(raised);
  std::string message = PyUnicode_AsUTF8(text);
  Py_DECREF(text);
  Py_DECREF(raised);
  return message;
}

// Imports NumPy as `numpy` where it is importable; binds HAVE_NUMPY either way.
inline bool import_numpy() {
  run("try:\n    import numpy\n    HAVE_NUMPY = True\nexcept ImportError:\n    HAVE_NUMPY = False\n");
  return python_true("HAVE_NUMPY");
}

}  // namespace trekora::testing
