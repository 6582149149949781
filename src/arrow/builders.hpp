// Arrow arrays built from the vectors kernels produce.
//
// The vector's storage becomes the values buffer without a copy: the array
// keeps the vector alive and frees it with its last reference (also when the
// array is exported: the consumer's release drops that reference). Booleans
// are packed into bits, least significant bit first, which needs a buffer of
// its own. No builder here touches Python.
#pragma once

#include "arrow/c_data.hpp"
#include "arrow/element_types.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <type_traits>
#include <vector>

namespace trekora::arrow {

// A primitive array over `values` (no validity). T: any fixed-width element
// type of `type_id_of`, except bool.
template <class T>
ArrayHandle vec_to_arrow_array(std::vector<T>&& values);

// `length` elements of `type` at `data`, kept alive by `owner` (which the
// array holds until its last reference goes).
ArrayHandle primitive_array_over(const void* data, std::size_t length, DataType type,
                                 std::shared_ptr<const void> owner);

// The same for a vector with another allocator (its storage is taken over
// as it is).
template <class T, class Allocator>
ArrayHandle vec_to_arrow_array(std::vector<T, Allocator>&& values) {
  auto storage = std::make_shared<std::vector<T, Allocator>>(std::move(values));
  const void* data = storage->data();
  const std::size_t length = storage->size();
  return primitive_array_over(data, length, DataType(type_id_of<T>()), std::move(storage));
}

// The same values under another type of the same width (Date32 over int32,
// Timestamp over int64, ...).
template <class T>
ArrayHandle vec_to_arrow_array(std::vector<T>&& values, DataType type);

// A Boolean array: from packed std::vector<bool>, or from one byte per value
// (any non-zero byte is true).
ArrayHandle bool_vec_to_arrow_array(const std::vector<bool>& values);
ArrayHandle bool_vec_to_arrow_array(std::span<const std::uint8_t> values);

// Float64 where every non-finite value (NaN, +inf, -inf) becomes a null whose
// slot holds 0.0. Without any such value the array has no validity bitmap.
ArrayHandle float64_vec_to_arrow_array_finite_or_null(std::vector<double>&& values);

// UInt64 where every 18446744073709551615 becomes a null whose slot holds 0.
ArrayHandle uint64_vec_to_arrow_array_max_as_null(std::vector<std::uint64_t>&& values);

// A primitive array over `values` with an explicit validity bitmap (one bit
// per row, set = valid; `null_count` zero bits). An empty bitmap means no
// validity.
template <class T>
ArrayHandle vec_to_arrow_array(std::vector<T>&& values, std::vector<std::uint8_t>&& validity, std::int64_t null_count);

}  // namespace trekora::arrow
