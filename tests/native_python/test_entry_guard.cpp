// The entry guard under an embedded interpreter: an internal failure becomes
// the panic exception, which ordinary `except Exception` handlers miss.
#include "bindings/frame/entry.hpp"

#include <cstdio>
#include <new>
#include <stdexcept>
#include <string>

using namespace trekora::py;

namespace {

int passed = 0;
int failed = 0;

void expect(bool condition, const char* what) {
  if (condition) {
    ++passed;
  } else {
    ++failed;
    std::fprintf(stderr, "FAILED: %s\n", what);
  }
}

// Runs `source` with the pending exception bound to `error` in its globals.
bool python_check(const char* source) {
  PyObject* raised = take_raised_exception();
  PyObject* globals = PyDict_New();
  PyDict_SetItemString(globals, "__builtins__", PyEval_GetBuiltins());
  PyDict_SetItemString(globals, "error", raised != nullptr ? raised : Py_None);
  PyObject* result = PyRun_String(source, Py_eval_input, globals, globals);
  bool ok = result != nullptr && PyObject_IsTrue(result) == 1;
  if (result == nullptr) PyErr_Print();
  Py_XDECREF(result);
  Py_XDECREF(raised);
  Py_DECREF(globals);
  return ok;
}

}  // namespace

int main() {
  Py_Initialize();

  PyObject* result = guarded<PyObject*>(nullptr, []() -> PyObject* { throw InternalFailure("broken invariant"); });
  expect(result == nullptr && PyErr_Occurred(), "internal failure returns null with an error set");
  expect(python_check("isinstance(error, BaseException) and not isinstance(error, Exception) "
                      "and error.args == ('broken invariant',) "
                      "and type(error).__module__ == 'trekora._core'"),
         "panic exception: BaseException only, text as the only argument");

  result = guarded<PyObject*>(nullptr, []() -> PyObject* { throw std::bad_alloc(); });
  expect(result == nullptr && python_check("type(error) is MemoryError"), "failed allocation is MemoryError");

  result = guarded<PyObject*>(nullptr, []() -> PyObject* { throw std::runtime_error("escaped"); });
  expect(result == nullptr && python_check("error.args == ('escaped',) and not isinstance(error, Exception)"),
         "a stray C++ exception is a panic with its text");

  result = guarded<PyObject*>(nullptr, []() -> PyObject* { throw DeferredError::value_error("bad value"); });
  expect(result == nullptr && python_check("type(error) is ValueError and error.args == ('bad value',)"),
         "lazy error raised with its message as the only argument");

  result = guarded<PyObject*>(nullptr, []() -> PyObject* { throw DeferredError(Py_None, "not a class"); });
  expect(result == nullptr &&
             python_check("type(error) is TypeError and str(error) == 'exceptions must derive from BaseException'"),
         "a lazy error whose type is no exception class");

  int status = guarded(-1, []() -> int {
    PyErr_SetString(PyExc_KeyError, "k");
    throw DeferredError::fetch();
  });
  expect(status == -1 && python_check("type(error) is KeyError"), "normalized error set back");

  // References dropped without the lock wait for the next entry.
  PyObject* probe = PyList_New(0);
  Py_INCREF(probe);
  Py_ssize_t before = Py_REFCNT(probe);
  without_gil([&] { release_reference(probe); });
  expect(Py_REFCNT(probe) == before - 1, "deferred release runs when the lock is taken back");
  Py_DECREF(probe);

  std::printf("%d passed, %d failed\n", passed, failed);
  Py_Finalize();
  return failed == 0 ? 0 : 1;
}
