// Column arguments of the co-presence functions: imported like every column
// (the Arrow PyCapsule interface, or the buffer protocol), but an object
// that offers neither is a TypeError naming the argument ("argument 'users':
// expected an Arrow array, got 'list'"), as for any other argument of the
// wrong kind.
#pragma once

#include "bindings/binding.hpp"

#include <string>

namespace trekora::py::copresence_args {

inline ImportedArray arrow_argument(const Args& a, std::size_t i) {
  PyObject* object = a[i];
  if (PyObject_HasAttrString(object, "__arrow_c_array__") != 1 && !PyObject_CheckBuffer(object)) {
    throw a.prefixed(i, DeferredError::type_error(std::string("expected an Arrow array, got '") +
                                                  Py_TYPE(object)->tp_name + "'"));
  }
  return import_arrow_argument(a, i);
}

// Arguments 0 .. count-1 imported in order.
inline ImportedColumns arrow_arguments(const Args& a, std::size_t count) {
  ImportedColumns columns;
  columns.reserve(count);
  for (std::size_t i = 0; i < count; ++i) columns.push_back(arrow_argument(a, i));
  return columns;
}

}  // namespace trekora::py::copresence_args
