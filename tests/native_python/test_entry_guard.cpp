// The entry guard under an embedded interpreter: an internal failure becomes
// the panic exception, which ordinary `except Exception` handlers miss.
#include "bindings/frame/entry.hpp"
#include "native/check.hpp"
#include "native_python/embedded.hpp"

#include <new>
#include <stdexcept>
#include <string>

using namespace trekora::py;
using namespace trekora::testing;

// Called directly; with multi-phase initialization it returns the module definition, not a module,
// hence the cast below.
extern "C" PyObject* PyInit__core();

namespace {

// The module definition as the interpreter receives it, and its execution
// slot run on something that is not a module.
void test_module_definition() {
  auto* definition = reinterpret_cast<PyModuleDef*>(PyInit__core());
  check(std::string(definition->m_name) == "_core" && std::string(definition->m_doc).empty() &&
            definition->m_size == 0 && definition->m_methods == nullptr,
        "definition: name _core, empty doc, no state, no method table");
  check(definition->m_slots[0].slot == Py_mod_exec, "the execution slot comes first");
  std::size_t slots = 0;
  while (definition->m_slots[slots].slot != 0) ++slots;
  // The count runs up to the zero slot that ends the array: two slots on versions at or above
  // 0x030D0000, one before.
  check(slots == (PY_VERSION_HEX >= 0x030D0000 ? 2u : 1u), "exec slot, then the lock slot where it exists");

  // The execution slot is cast back to its function type and called directly with a list.
  auto exec = reinterpret_cast<int (*)(PyObject*)>(definition->m_slots[0].value);
  PyObject* not_a_module = PyList_New(0);
  check(exec(not_a_module) == -1 &&
            error_matches("type(error) is TypeError and str(error) == \"'list' object is not an instance of "
                          "'module'\""),
        "execution slot refuses a non-module with the cast message");
  Py_DECREF(not_a_module);
}

}  // namespace

int main() {
  Py_Initialize();

  // InternalFailure becomes the module's panic exception, which derives from BaseException but not
  // Exception.
  PyObject* result = guarded<PyObject*>(nullptr, []() -> PyObject* { throw InternalFailure("broken invariant"); });
  check(result == nullptr && PyErr_Occurred(), "internal failure returns null with an error set");
  check(error_matches("isinstance(error, BaseException) and not isinstance(error, Exception) "
                      "and error.args == ('broken invariant',) "
                      "and type(error).__module__ == 'trekora._core'"),
        "panic exception: BaseException only, text as the only argument");

  // bad_alloc is reported as MemoryError, not as a panic.
  result = guarded<PyObject*>(nullptr, []() -> PyObject* { throw std::bad_alloc(); });
  check(result == nullptr && error_matches("type(error) is MemoryError"), "failed allocation is MemoryError");

  // Any other std::exception becomes a panic that carries its what() text.
  result = guarded<PyObject*>(nullptr, []() -> PyObject* { throw std::runtime_error("escaped"); });
  check(result == nullptr && error_matches("error.args == ('escaped',) and not isinstance(error, Exception)"),
        "a stray C++ exception is a panic with its text");

  // The deferred error holds an exception type and a message, raised when guarded returns.
  result = guarded<PyObject*>(nullptr, []() -> PyObject* { throw DeferredError::value_error("bad value"); });
  check(result == nullptr && error_matches("type(error) is ValueError and error.args == ('bad value',)"),
        "lazy error raised with its message as the only argument");

  // With None as the type, raising fails and the interpreter's own TypeError is what remains set.
  result = guarded<PyObject*>(nullptr, []() -> PyObject* { throw DeferredError(Py_None, "not a class"); });
  check(result == nullptr &&
            error_matches("type(error) is TypeError and str(error) == 'exceptions must derive from BaseException'"),
        "a lazy error whose type is no exception class");

  // The int form of guarded returns -1 on failure; fetch takes the error already set, and guarded
  // sets it back.
  int status = guarded(-1, []() -> int {
    PyErr_SetString(PyExc_KeyError, "k");
    throw DeferredError::fetch();
  });
  check(status == -1 && error_matches("type(error) is KeyError"), "normalized error set back");

  // References dropped without the lock wait for the next entry.
  PyObject* probe = PyList_New(0);
  // The extra reference keeps the list alive when the deferred release is applied.
  Py_INCREF(probe);
  Py_ssize_t before = Py_REFCNT(probe);
  // release_reference runs without the lock, so the decrement is queued and applied when the lock
  // is taken again.
  without_gil([&] { release_reference(probe); });
  check(Py_REFCNT(probe) == before - 1, "deferred release runs when the lock is taken back");
  // Drops the last reference held by the test.
  Py_DECREF(probe);

  test_module_definition();

  Py_Finalize();
  return finish();
}
