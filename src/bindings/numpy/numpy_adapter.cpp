// Owner of NumPy's C API table for the whole module.
#define TREKORA_NUMPY_API_OWNER
#include "bindings/numpy/numpy_api.hpp"

#include "arrow/element_types.hpp"
#include "bindings/frame/errors.hpp"
#include "bindings/numpy/numpy_adapter.hpp"

#include <atomic>
#include <memory>
#include <string>

namespace trekora::py {

void ensure_numpy() {
  // Loaded on the first call that needs it; loading twice is harmless (the
  // table is the same), so racing threads need no lock.
  static std::atomic<bool> loaded{false};
  if (loaded.load(std::memory_order_acquire)) return;
  if (_import_array() < 0) throw DeferredError::fetch();
  loaded.store(true, std::memory_order_release);
}

namespace {

template <class T>
constexpr int type_number() {
  if constexpr (std::is_same_v<T, double>) return NPY_FLOAT64;
  else if constexpr (std::is_same_v<T, float>) return NPY_FLOAT32;
  else if constexpr (std::is_same_v<T, std::int8_t>) return NPY_INT8;
  else if constexpr (std::is_same_v<T, std::int16_t>) return NPY_INT16;
  else if constexpr (std::is_same_v<T, std::int32_t>) return NPY_INT32;
  else if constexpr (std::is_same_v<T, std::int64_t>) return NPY_INT64;
  else if constexpr (std::is_same_v<T, std::uint8_t>) return NPY_UINT8;
  else if constexpr (std::is_same_v<T, std::uint16_t>) return NPY_UINT16;
  else if constexpr (std::is_same_v<T, std::uint32_t>) return NPY_UINT32;
  else if constexpr (std::is_same_v<T, std::uint64_t>) return NPY_UINT64;
  else static_assert(sizeof(T) == 0, "no NumPy type for this element type");
}

template <class T>
void free_holder(PyObject* capsule) {
  delete static_cast<std::vector<T>*>(PyCapsule_GetPointer(capsule, "trekora.vector"));
}

// A one-dimensional array of `type` over the vector's storage; a capsule
// that owns the vector becomes the array's base.
template <class T>
PyObject* adopt(std::vector<T>&& values, int type) {
  ensure_numpy();
  npy_intp dims[1] = {static_cast<npy_intp>(values.size())};
  if (values.empty()) return check(PyArray_SimpleNew(1, dims, type));
  auto owned = std::make_unique<std::vector<T>>(std::move(values));
  void* data = owned->data();
  Ref holder = Ref::steal(check(PyCapsule_New(owned.get(), "trekora.vector", &free_holder<T>)));
  owned.release();
  Ref array = Ref::steal(check(PyArray_SimpleNewFromData(1, dims, type, data)));
  // Steals the holder's reference, also on failure.
  if (PyArray_SetBaseObject(reinterpret_cast<PyArrayObject*>(array.get()), holder.release()) < 0) {
    throw DeferredError::fetch();
  }
  return array.release();
}

std::string type_name_of(PyObject* object) {
  PyObject* name = PyType_GetName(Py_TYPE(object));
  if (name == nullptr) throw DeferredError::fetch();
  const char* text = PyUnicode_AsUTF8(name);
  std::string result = text != nullptr ? text : "?";
  Py_DECREF(name);
  return result;
}

}  // namespace

template <class T>
PyObject* vec_to_numpy_array(std::vector<T>&& values) {
  return adopt(std::move(values), type_number<T>());
}

#define TREKORA_INSTANTIATE(T) template PyObject* vec_to_numpy_array<T>(std::vector<T>&&);
TREKORA_NUMERIC_ELEMENT_TYPES(TREKORA_INSTANTIATE)
#undef TREKORA_INSTANTIATE

PyObject* bool_vec_to_numpy_array(std::vector<std::uint8_t>&& values) {
  // NumPy booleans are bytes holding 0 or 1; anything else is made 1.
  for (std::uint8_t& value : values) value = value != 0;
  return adopt(std::move(values), NPY_BOOL);
}

PyObject* bool_vec_to_numpy_array(const std::vector<bool>& values) {
  std::vector<std::uint8_t> bytes(values.begin(), values.end());
  return adopt(std::move(bytes), NPY_BOOL);
}

// ------------------------------------------------------------- borrowing --

NumpyFloat64 borrow_numpy_float64_array(PyObject* object, std::string_view name) {
  ensure_numpy();
  auto refuse = [&](const std::string& what) {
    throw DeferredError::type_error("argument '" + std::string(name) + "': expected a one-dimensional float64 " +
                                    "NumPy array, got " + what);
  };
  if (!PyArray_Check(object)) refuse(std::string(1, '\'').append(type_name_of(object)).append("'"));
  auto* array = reinterpret_cast<PyArrayObject*>(object);
  if (PyArray_NDIM(array) != 1) refuse("an array of " + std::to_string(PyArray_NDIM(array)) + " dimensions");
  if (PyArray_TYPE(array) != NPY_FLOAT64 || !PyArray_ISNOTSWAPPED(array)) {
    Ref dtype = Ref::steal(check(PyObject_Str(reinterpret_cast<PyObject*>(PyArray_DESCR(array)))));
    const char* text = PyUnicode_AsUTF8(dtype.get());
    refuse(std::string("an array of dtype ") + (text != nullptr ? text : "?"));
  }
  return NumpyFloat64(Ref::borrow(object));
}

NumpyFloat64 borrow_numpy_float64_array(const Args& args, std::size_t i) {
  return borrow_numpy_float64_array(args[i], args.name(i));
}

std::uint64_t NumpyFloat64::size() const {
  return static_cast<std::uint64_t>(PyArray_SIZE(reinterpret_cast<PyArrayObject*>(array_.get())));
}

std::span<const double> NumpyFloat64::values() const {
  auto* array = reinterpret_cast<PyArrayObject*>(array_.get());
  const auto count = static_cast<std::size_t>(PyArray_SIZE(array));
  if (count == 0) return {};
  if (!PyArray_IS_C_CONTIGUOUS(array) || !PyArray_ISALIGNED(array)) {
    throw DeferredError::type_error("The given array is not contiguous or is misaligned.");
  }
  return {static_cast<const double*>(PyArray_DATA(array)), count};
}

}  // namespace trekora::py
