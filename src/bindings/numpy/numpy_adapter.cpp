// Owner of NumPy's C API table for the whole module.
// The Arrow layer comes first: NumPy's headers define a macro named
// `import_array`, which would rewrite the Arrow function of that name.
#include "arrow/element_types.hpp"

#define TREKORA_NUMPY_API_OWNER
#include "bindings/frame/errors.hpp"
#include "bindings/numpy/numpy_adapter.hpp"
#include "bindings/numpy/numpy_api.hpp"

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
  return arrow::ElementTraits<T>::numpy_type;
}
static_assert(type_number<bool>() == NPY_BOOL && type_number<std::int8_t>() == NPY_INT8 &&
              type_number<std::uint8_t>() == NPY_UINT8 && type_number<std::int16_t>() == NPY_INT16 &&
              type_number<std::uint16_t>() == NPY_UINT16 && type_number<std::int32_t>() == NPY_INT32 &&
              type_number<std::uint32_t>() == NPY_UINT32 && type_number<std::int64_t>() == NPY_INT64 &&
              type_number<std::uint64_t>() == NPY_UINT64 && type_number<float>() == NPY_FLOAT32 &&
              type_number<double>() == NPY_FLOAT64);

template <class Vector>
void free_holder(PyObject* capsule) {
  delete static_cast<Vector*>(PyCapsule_GetPointer(capsule, "trekora.vector"));
}

// A one-dimensional array of `type` over the vector's storage; a capsule
// that owns the vector becomes the array's base.
template <class T, class Allocator>
PyObject* adopt(std::vector<T, Allocator>&& values, int type) {
  using Vector = std::vector<T, Allocator>;
  ensure_numpy();
  npy_intp dims[1] = {static_cast<npy_intp>(values.size())};
  if (values.empty()) return check(PyArray_SimpleNew(1, dims, type));
  auto owned = std::make_unique<Vector>(std::move(values));
  void* data = owned->data();
  Ref holder = Ref::steal(check(PyCapsule_New(owned.get(), "trekora.vector", &free_holder<Vector>)));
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

#define TREKORA_INSTANTIATE(T) template PyObject* vec_to_numpy_array<T>(std::vector<T> &&);
TREKORA_NUMERIC_ELEMENT_TYPES(TREKORA_INSTANTIATE)

PyObject* vec_to_numpy_array(common::UninitializedVector<double>&& values) {
  return adopt(std::move(values), type_number<double>());
}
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

template <class T>
NumpyColumn<T> borrow_numpy_array(PyObject* object, std::string_view name) {
  ensure_numpy();
  auto refuse = [&](const std::string& what) {
    throw DeferredError::type_error("argument '" + std::string(name) + "': expected a one-dimensional " +
                                    arrow::ElementTraits<T>::name + " NumPy array, got " + what);
  };
  if (!PyArray_Check(object)) refuse(std::string(1, '\'').append(type_name_of(object)).append("'"));
  auto* array = reinterpret_cast<PyArrayObject*>(object);
  if (PyArray_NDIM(array) != 1) refuse("an array of " + std::to_string(PyArray_NDIM(array)) + " dimensions");
  if (PyArray_TYPE(array) != type_number<T>() || !PyArray_ISNOTSWAPPED(array)) {
    Ref dtype = Ref::steal(check(PyObject_Str(reinterpret_cast<PyObject*>(PyArray_DESCR(array)))));
    const char* text = PyUnicode_AsUTF8(dtype.get());
    refuse(std::string("an array of dtype ") + (text != nullptr ? text : "?"));
  }
  return NumpyColumn<T>(Ref::borrow(object));
}

template <class T>
std::uint64_t NumpyColumn<T>::size() const {
  return static_cast<std::uint64_t>(PyArray_SIZE(reinterpret_cast<PyArrayObject*>(array_.get())));
}

template <class T>
std::span<const T> NumpyColumn<T>::values() const {
  auto* array = reinterpret_cast<PyArrayObject*>(array_.get());
  const auto count = static_cast<std::size_t>(PyArray_SIZE(array));
  if (count == 0) return {};
  if (!PyArray_IS_C_CONTIGUOUS(array) || !PyArray_ISALIGNED(array)) {
    throw DeferredError::type_error("The given array is not contiguous or is misaligned.");
  }
  return {static_cast<const T*>(PyArray_DATA(array)), count};
}

#define TREKORA_INSTANTIATE(T)   \
  template class NumpyColumn<T>; \
  template NumpyColumn<T> borrow_numpy_array<T>(PyObject*, std::string_view);
TREKORA_NUMERIC_ELEMENT_TYPES(TREKORA_INSTANTIATE)
// Boolean masks (dtype bool, one byte per element).
TREKORA_INSTANTIATE(bool)
#undef TREKORA_INSTANTIATE

}  // namespace trekora::py
