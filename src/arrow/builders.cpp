/*
 * Wraps vectors produced by kernels as Arrow `ArrayData` handles without copying their elements.
 * `make_array` is the common end point: it moves the vector into a `shared_ptr` held in
 * `keep_alive`, points buffer 1 at its storage, and attaches a validity bitmap only when the null
 * count is positive. `mark_nulls` turns chosen values into nulls, and `pack_booleans` packs
 * booleans into bits; both then hand off to `make_array`. The `vec_to_arrow_array` overloads are
 * instantiated for each type listed by `TREKORA_NUMERIC_ELEMENT_TYPES`. `primitive_array_over`
 * wraps memory that a caller-supplied owner keeps alive.
 */
#include "arrow/builders.hpp"

#include "arrow/element_types.hpp"

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>

namespace trekora::arrow {

namespace {

// Empty vectors may have no storage; an Arrow values buffer is never null.
alignas(64) const std::uint8_t kEmpty[64] = {};

// `length` rows over `values` (one element per row, or packed bits).
template <class T>
ArrayHandle make_array(std::vector<T>&& values, DataType type, std::size_t length, std::vector<std::uint8_t>&& validity,
                       std::int64_t null_count) {
  // `ArrayData::length` is an `int64_t`, so a `size_t` count above its maximum would turn negative
  // in the cast below.
  if (length > static_cast<std::size_t>(std::numeric_limits<std::int64_t>::max())) {
    throw ArrowError("Arrow array length exceeds the int64 range");
  }
  auto array = std::make_shared<ArrayData>();
  array->type = std::move(type);
  array->length = static_cast<std::int64_t>(length);
  array->offset = 0;
  // The vector moves into shared storage: its heap buffer keeps its address.
  auto storage = std::make_shared<std::vector<T>>(std::move(values));
  // `data()` of an empty vector may be null, and buffer 1 must not be, so the shared zero block
  // stands in for it.
  const void* data = storage->empty() ? static_cast<const void*>(kEmpty) : storage->data();
  array->keep_alive.push_back(storage);
  // With a zero null count the `validity` vector is neither stored nor referenced, and the buffer
  // slot stays null. The caller's bitmap is then destroyed with the parameter.
  if (null_count > 0) {
    auto bitmap = std::make_shared<std::vector<std::uint8_t>>(std::move(validity));
    array->buffers = {bitmap->data(), data};
    array->keep_alive.push_back(std::move(bitmap));
    array->null_count = null_count;
  } else {
    array->buffers = {nullptr, data};
    array->null_count = 0;
  }
  return array;
}

// Makes a bitmap of `ceil(length / 8)` bytes with the first `valid_prefix` bits set. For example,
// length 10 with prefix 3 gives two bytes, `0b00000111` and `0`.
std::vector<std::uint8_t> all_valid_bits(std::size_t length, std::size_t valid_prefix) {
  std::vector<std::uint8_t> bits((length + 7) / 8, 0);
  for (std::size_t i = 0; i < valid_prefix; ++i) bits[i >> 3] |= static_cast<std::uint8_t>(1u << (i & 7));
  return bits;
}

// Marks as null, in place, every slot that `is_null` picks: the slot is
// overwritten with `zero` and its validity bit cleared. The bitmap is
// created at the first null, with every earlier row valid.
template <class T, class IsNull>
ArrayHandle mark_nulls(std::vector<T>&& values, IsNull is_null) {
  std::vector<std::uint8_t> bitmap;
  std::int64_t nulls = 0;
  const std::size_t n = values.size();
  for (std::size_t i = 0; i < n; ++i) {
    if (is_null(values[i])) {
      // Builds the bitmap at the first null, with every earlier row already valid. For {1.0, NaN,
      // 2.0} it is made at i = 1 as `0b001`; row 2 later sets bit 2, giving `0b101` with one null.
      if (nulls == 0) bitmap = all_valid_bits(n, i);
      values[i] = T{};
      ++nulls;
    } else if (nulls > 0) {
      // Before the first null, no bitmap exists and none is needed. After it, each valid row must
      // set its own bit.
      bitmap[i >> 3] |= static_cast<std::uint8_t>(1u << (i & 7));
    }
  }
  // `n` was read before the move. When no null was found the bitmap is still empty, and
  // `make_array` ignores it because `nulls` is 0.
  return make_array(std::move(values), DataType(type_id_of<T>()), n, std::move(bitmap), nulls);
}

template <class Get>
ArrayHandle pack_booleans(std::size_t n, Get get) {
  // Packs least significant bit first into `ceil(n / 8)` bytes. For n = 10 that is two bytes, and
  // row 9 lands in byte 1, bit 1.
  std::vector<std::uint8_t> bits((n + 7) / 8, 0);
  for (std::size_t i = 0; i < n; ++i) {
    if (get(i)) bits[i >> 3] |= static_cast<std::uint8_t>(1u << (i & 7));
  }
  return make_array(std::move(bits), DataType(TypeId::Boolean), n, {}, 0);
}

}  // namespace

ArrayHandle primitive_array_over(const void* data, std::size_t length, DataType type,
                                 std::shared_ptr<const void> owner) {
  if (length > static_cast<std::size_t>(std::numeric_limits<std::int64_t>::max())) {
    throw ArrowError("Arrow array length exceeds the int64 range");
  }
  auto array = std::make_shared<ArrayData>();
  array->type = std::move(type);
  array->length = static_cast<std::int64_t>(length);
  array->offset = 0;
  // An empty array always points at the shared zero block, even if `data` is not null. This keeps
  // buffer 1 non-null for zero-length inputs.
  array->buffers = {nullptr, length == 0 ? static_cast<const void*>(kEmpty) : data};
  array->null_count = 0;
  // The owner is the only thing keeping `data` valid; the array holds it until its last reference
  // goes.
  array->keep_alive.push_back(std::move(owner));
  return array;
}

template <class T>
ArrayHandle vec_to_arrow_array(std::vector<T>&& values) {
  const std::size_t n = values.size();
  return make_array(std::move(values), DataType(type_id_of<T>()), n, {}, 0);
}

template <class T>
ArrayHandle vec_to_arrow_array(std::vector<T>&& values, DataType type) {
  // `bit_width` returns 0 for types that have no fixed width, so these are always refused. For
  // example, `vector<int32_t>` with Timestamp fails because 64 differs from 32.
  if (bit_width(type.id) != static_cast<int>(8 * sizeof(T))) {
    throw ArrowError("element width does not match Arrow type " + to_string(type));
  }
  const std::size_t n = values.size();
  return make_array(std::move(values), std::move(type), n, {}, 0);
}

template <class T>
ArrayHandle vec_to_arrow_array(std::vector<T>&& values, std::vector<std::uint8_t>&& validity, std::int64_t null_count) {
  // The bitmap length is checked only when it will be used. With a zero null count, `make_array`
  // drops it whatever its size.
  if (null_count > 0 && validity.size() < (values.size() + 7) / 8) {
    throw ArrowError("validity bitmap is shorter than the values");
  }
  const std::size_t n = values.size();
  return make_array(std::move(values), DataType(type_id_of<T>()), n, std::move(validity), null_count);
}

#define TREKORA_INSTANTIATE(T)                                            \
  template ArrayHandle vec_to_arrow_array<T>(std::vector<T> &&);          \
  template ArrayHandle vec_to_arrow_array<T>(std::vector<T>&&, DataType); \
  template ArrayHandle vec_to_arrow_array<T>(std::vector<T>&&, std::vector<std::uint8_t>&&, std::int64_t);
// Emits the three `vec_to_arrow_array` overloads for every element type the macro lists. Other
// types would fail to link.
TREKORA_NUMERIC_ELEMENT_TYPES(TREKORA_INSTANTIATE)
#undef TREKORA_INSTANTIATE

ArrayHandle bool_vec_to_arrow_array(const std::vector<bool>& values) {
  // `std::vector<bool>` returns proxy references, so each one is converted to `bool` before
  // packing.
  return pack_booleans(values.size(), [&](std::size_t i) { return static_cast<bool>(values[i]); });
}

ArrayHandle bool_vec_to_arrow_array(std::span<const std::uint8_t> values) {
  return pack_booleans(values.size(), [&](std::size_t i) { return values[i] != 0; });
}

ArrayHandle float64_vec_to_arrow_array_finite_or_null(std::vector<double>&& values) {
  // Non-finite exactly when the magnitude bits exceed those of the largest
  // finite double: +inf, -inf and every NaN.
  constexpr std::uint64_t kMaxFinite = std::bit_cast<std::uint64_t>(std::numeric_limits<double>::max());
  // Clearing bit 63 maps −x onto x, so a single unsigned comparison catches both signs of infinity
  // and every NaN.
  return mark_nulls(std::move(values), [](double v) {
    return (std::bit_cast<std::uint64_t>(v) & ~(std::uint64_t{1} << 63)) > kMaxFinite;
  });
}

ArrayHandle uint64_vec_to_arrow_array_max_as_null(std::vector<std::uint64_t>&& values) {
  // Only the all-ones value becomes null; every other value stays valid.
  return mark_nulls(std::move(values), [](std::uint64_t v) { return v == std::numeric_limits<std::uint64_t>::max(); });
}

}  // namespace trekora::arrow
