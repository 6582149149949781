// NumPy columns: read-only borrowing of float64 inputs and one-dimensional
// outputs that own the kernel's vector.
//
// The NumPy C API is loaded on first use (never at module import). This
// header does not include NumPy's headers; code that needs the raw C API
// includes bindings/numpy/numpy_api.hpp instead.
#pragma once

#include "bindings/frame/args.hpp"
#include "bindings/frame/python.hpp"
#include "core/common/uninitialized.hpp"

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace trekora::py {

// A one-dimensional NumPy array of T borrowed read-only for as long as this
// object lives.
template <class T>
class NumpyColumn {
 public:
  NumpyColumn() = default;
  explicit NumpyColumn(Ref array) : array_(std::move(array)) {}

  std::uint64_t size() const;
  // The elements as one slice; TypeError "The given array is not contiguous
  // or is misaligned." unless aligned and contiguous (an empty array passes).
  std::span<const T> values() const;
  PyObject* object() const { return array_.get(); }

 private:
  Ref array_;
};

// Borrows `object` as a one-dimensional NumPy array of T's dtype, without
// conversion. Anything else (a list, another dtype, another dimension) is
// TypeError "argument '<name>': expected a one-dimensional <dtype> NumPy
// array, got ..." (already prefixed: do not wrap in Args::convert).
template <class T>
NumpyColumn<T> borrow_numpy_array(PyObject* object, std::string_view name);

// One-dimensional NumPy arrays that take over `values` without a copy: a
// small holder object, set as the array's base, owns the vector and frees it
// when the array is released. T: double, float, int32, uint32, int64,
// uint64, int8, uint8, int16, uint16. Throws DeferredError.
template <class T>
PyObject* vec_to_numpy_array(std::vector<T>&& values);
// The same for a result written in full by a parallel pass, whose elements
// start unset (common::UninitializedVector): float64 only.
PyObject* vec_to_numpy_array(common::UninitializedVector<double>&& values);

// dtype bool. From one byte per value (0 or 1; taken over without a copy) or
// from a packed std::vector<bool> (unpacked into a new buffer).
PyObject* bool_vec_to_numpy_array(std::vector<std::uint8_t>&& values);
PyObject* bool_vec_to_numpy_array(const std::vector<bool>& values);

}  // namespace trekora::py
