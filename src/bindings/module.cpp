// The extension module `trekora._core`: its definition, and the execution
// slot that registers the functions and classes in their fixed order.
#include "bindings/frame/entry.hpp"
#include "bindings/function_table.hpp"

#include <string_view>

#include <array>
#include <utility>
#include <vector>

namespace trekora::py {

namespace {

template <std::size_t I>
PyObject* function_trampoline(PyObject* module, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return call_fast(kModuleFunctions[I], module, args, nargs, kwnames);
}

template <std::size_t... I>
std::array<PyMethodDef, kModuleFunctionCount> make_method_table(std::index_sequence<I...>) {
  return {PyMethodDef{
      kModuleFunctions[I].name,
      reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&function_trampoline<I>)),
      METH_FASTCALL | METH_KEYWORDS,
      kModuleFunctions[I].doc,
  }...};
}

// The interpreter keeps pointers into these records for the life of the
// function objects, so they are static.
std::array<PyMethodDef, kModuleFunctionCount>& method_table() {
  static auto table = make_method_table(std::make_index_sequence<kModuleFunctionCount>{});
  return table;
}

// Appends `name` to the module's __all__ (created on first use) and binds it.
void add_to_module(PyObject* module, PyObject* name, PyObject* object) {
  PyObject* all = PyObject_GetAttrString(module, "__all__");
  if (all == nullptr) {
    if (!PyErr_ExceptionMatches(PyExc_AttributeError)) throw DeferredError::fetch();
    PyErr_Clear();
    all = check(PyList_New(0));
    if (PyObject_SetAttrString(module, "__all__", all) < 0) {
      Py_DECREF(all);
      throw DeferredError::fetch();
    }
  }
  Ref all_ref = Ref::steal(all);
  if (!PyList_Check(all)) throw DeferredError::type_error(cast_message(all, "list"));
  if (PyList_Append(all, name) < 0) {
    PyErr_Clear();
    throw InternalFailure("could not append __name__ to __all__");
  }
  check_status(PyObject_SetAttr(module, name, object));
}

void add_function(PyObject* module, std::size_t index) {
  Ref module_name = Ref::steal(check(PyModule_GetNameObject(module)));
  Ref function = Ref::steal(check(PyCMethod_New(&method_table()[index], module, module_name.get(), nullptr)));
  Ref name = Ref::steal(check(PyObject_GetAttrString(function.get(), "__name__")));
  if (!PyUnicode_Check(name.get())) throw DeferredError::type_error(cast_message(name.get(), "str"));
  add_to_module(module, name.get(), function.get());
}

void add_class(PyObject* module, ClassId id) {
  PyObject* type = reinterpret_cast<PyObject*>(class_type_object(id));
  Ref name = Ref::steal(check(PyUnicode_FromString(class_name(id))));
  add_to_module(module, name.get(), type);
}

void register_module_contents(PyObject* module) {
  std::size_t placed = 0;
  for (std::size_t i = 0; i < kModuleFunctionCount; ++i) {
    add_function(module, i);
    for (const ClassPosition& position : kClassPositions) {
      if (std::string_view(position.after_function) == kModuleFunctions[i].name) {
        add_class(module, position.id);
        ++placed;
      }
    }
  }
  if (placed != kClassCount) throw InternalFailure("a class position names no module function");
}

// `_not_built`: the names of the functions registered without a body yet,
// in registration order (a private attribute, not in __all__), so that the
// list of work left is read from the function table itself.
void add_not_built_names(PyObject* module) {
  std::vector<const char*> names;
  for (const CallableDef& def : kModuleFunctions) {
    if (def.body == nullptr) names.push_back(def.name);
  }
  Ref tuple = Ref::steal(check(PyTuple_New(static_cast<Py_ssize_t>(names.size()))));
  for (std::size_t i = 0; i < names.size(); ++i) {
    PyTuple_SET_ITEM(tuple.get(), static_cast<Py_ssize_t>(i), check(PyUnicode_FromString(names[i])));
  }
  check_status(PyObject_SetAttrString(module, "_not_built", tuple.get()));
}

int module_exec_slot(PyObject* module) {
  return guarded(-1, [&] {
    if (!PyModule_Check(module)) throw DeferredError::type_error(cast_message(module, "module"));
    register_module_contents(module);
    add_not_built_names(module);
    return 0;
  });
}

PyModuleDef_Slot module_slots[] = {
    {Py_mod_exec, reinterpret_cast<void*>(&module_exec_slot)},
#if PY_VERSION_HEX >= 0x030D0000
    {Py_mod_gil, Py_MOD_GIL_NOT_USED},
#endif
    {0, nullptr},
};

PyModuleDef module_definition = {
    PyModuleDef_HEAD_INIT, "_core", "", 0, nullptr, module_slots, nullptr, nullptr, nullptr,
};

}  // namespace

}  // namespace trekora::py

extern "C" PyMODINIT_FUNC PyInit__core() { return PyModuleDef_Init(&trekora::py::module_definition); }
