// The NumPy C API for binding code that needs it directly.
//
// NumPy's function table lives in one translation unit (numpy_adapter.cpp,
// which defines TREKORA_NUMPY_API_OWNER); every other file that includes this
// header shares it. Call `ensure_numpy()` before any NumPy C API call: it
// loads the table on first use and throws DeferredError if NumPy cannot be
// imported.
#pragma once

#include "bindings/frame/python.hpp"

#define PY_ARRAY_UNIQUE_SYMBOL trekora_numpy_array_api
#ifndef TREKORA_NUMPY_API_OWNER
#define NO_IMPORT_ARRAY
#endif
#ifndef NPY_NO_DEPRECATED_API
#define NPY_NO_DEPRECATED_API NPY_2_0_API_VERSION
#endif
#include <numpy/arrayobject.h>

namespace trekora::py {

void ensure_numpy();

}  // namespace trekora::py
