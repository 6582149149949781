// Column adapters: how a body takes its column arguments in and hands its
// result columns back.
//
// In: a column argument is imported without copying (`import_arrow_argument`: an
// object with `__arrow_c_array__`, or one offering the buffer protocol) and
// narrowed to what the kernel reads: a typed `ArrowColumn<T>`, an index
// array, a validity mask over several columns. No adapter casts between
// types or turns nulls into values. Every refusal is a DeferredError
// (ValueError) raised when the body returns.
//
// Out: a result vector becomes an Arrow array without a copy
// (arrow/builders.hpp) and is wrapped as an instance of the Python
// class "Array" with the default field (`wrap_array`).
//
// Bodies reach this layer through the typed binding (bindings/binding.hpp:
// `a.column<double>(0)`, `a.index_column(2)`, `vec_to_arrow_object(...)`).
//
// Columns keep the producer's buffers alive; dropping them releases the
// producer's array, from any thread (a Python exporter is released through
// `release_reference`).
#pragma once

#include "arrow/builders.hpp"
#include "arrow/c_data.hpp"
#include "bindings/frame/args.hpp"
#include "bindings/frame/errors.hpp"
#include "bindings/frame/python.hpp"
#include "core/grouping/user_ranges.hpp"

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string_view>
#include <type_traits>
#include <vector>

namespace trekora::py {

// ---------------------------------------------------------------- import --

// One imported column: a shared array handle and its field.
struct ImportedArray {
  arrow::ArrayHandle array;
  arrow::Field field;

  const arrow::DataType& type() const { return array->type; }
  std::uint64_t length() const { return static_cast<std::uint64_t>(array->length); }
};

// The import of an ordinary column parameter: through `__arrow_c_array__`
// (which must return a tuple: TypeError "Expected __arrow_c_array__ to return
// a tuple.") or else the buffer protocol (one-dimensional, C-contiguous, as
// the buffer's element type); anything else is ValueError "Expected object
// with __arrow_c_array__ method or implementing buffer protocol.". Malformed
// capsules and arrays are ValueError with this layer's own text.
ImportedArray import_arrow_argument(PyObject* object);
// The same for parameter i of a body; a TypeError is reissued as
// "argument '<name>': ...".
ImportedArray import_arrow_argument(const Args& args, std::size_t i);

// The import of a parameter that must be an Arrow array (no buffer
// protocol): "expected Arrow array for {name}" without `__arrow_c_array__`.
ImportedArray import_arrow_array(PyObject* object, std::string_view name);

// The whole of an object's `__arrow_c_stream__`: its field and its arrays in
// order. Without that method: ValueError "Expected an object with dunder
// __arrow_c_stream__". An error reported by the stream is raised.
struct ImportedStream {
  arrow::Field field;
  std::vector<arrow::ArrayHandle> chunks;
};
ImportedStream import_arrow_stream(PyObject* object);

// -------------------------------------------------------------- columns --

// A validity bitmap as a kernel reads it: row i is valid when `bits` is null
// or bit (offset + i) is set.
struct ValidityBits {
  const std::uint8_t* bits = nullptr;
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
  std::uint64_t null_count = 0;

  bool has_nulls() const { return bits != nullptr && null_count > 0; }
  bool is_valid(std::uint64_t i) const { return bits == nullptr || arrow::bit_is_set(bits, offset + i); }
};

// A typed, read-only view of one imported array. `values` starts at the
// array's first logical element. Booleans: see the specialization below.
template <class T>
struct ArrowColumn {
  arrow::ArrayHandle array;  // keeps the buffers alive
  const T* values = nullptr;
  std::uint64_t length = 0;
  ValidityBits validity;  // bitmap kept even when its null count is 0

  std::span<const T> span() const { return {values, static_cast<std::size_t>(length)}; }
  // A private copy of the values, for values that decide where a kernel
  // writes (codes, offsets): another thread may rewrite the borrowed buffer.
  std::vector<T> copy() const { return {values, values + length}; }
  T operator[](std::uint64_t i) const { return values[i]; }
  bool is_valid(std::uint64_t i) const { return validity.is_valid(i); }
  std::uint64_t null_count() const { return validity.bits != nullptr ? validity.null_count : 0; }
  bool has_nulls() const { return validity.has_nulls(); }
};

// Boolean values stay bit-packed with the array's bit offset.
template <>
struct ArrowColumn<bool> {
  arrow::ArrayHandle array;
  const std::uint8_t* bits = nullptr;
  std::uint64_t bit_offset = 0;
  std::uint64_t length = 0;
  ValidityBits validity;

  bool operator[](std::uint64_t i) const { return arrow::bit_is_set(bits, bit_offset + i); }
  // One byte (0 or 1) per row.
  std::vector<std::uint8_t> unpack() const;
  bool is_valid(std::uint64_t i) const { return validity.is_valid(i); }
  std::uint64_t null_count() const { return validity.bits != nullptr ? validity.null_count : 0; }
  bool has_nulls() const { return validity.has_nulls(); }
};

// The typed extractor family: the array must be exactly the primitive type of
// T (any other type: "expected <name> Arrow array for {name}", where <name>
// is float64, int32, ..., bool); with Nulls::Refused, a validity bitmap with
// nulls gives "Arrow array for {name} must not contain nulls". Takes over
// `imported`.
template <class T>
ArrowColumn<T> extract_column(ImportedArray&& imported, std::string_view name, Nulls nulls);

// A typed view without the type test, for a type the caller has already
// checked (Timestamp or Date64 read as int64, Date32 as int32, ...). The
// type's width must be that of T (else InternalFailure).
template <class T>
ArrowColumn<T> column_view(ImportedArray&& imported);
template <class T>
ArrowColumn<T> column_view(const arrow::ArrayHandle& array);

// --------------------------------------------------------- index arrays --

// Row numbers or cumulative group ends: the values of a UInt64 array without
// nulls ("expected uint64 Arrow index array", "Arrow index arrays must not
// contain nulls"). `extract_index_array` copies; `borrow_index_array` views
// the imported buffer, valid while `imported` lives.
using IndexArray = std::vector<std::uint64_t>;
using IndexView = std::span<const std::uint64_t>;
IndexArray extract_index_array(const ImportedArray& imported);
IndexView borrow_index_array(const ImportedArray& imported);

// The layouts built from index arrays are checked in the core
// (core/grouping/user_ranges.hpp): `unwrap(grouping::validate_indexed_ranges(...))`.

// --------------------------------------------------------------- masks --

// One byte per row, 1 when the row is valid in every column it was built
// from; absent when none of them has a null.
using RowValidityMask = std::optional<std::vector<std::uint8_t>>;

// Over the rows of the first column (2 or 3 columns). A row past the end of a
// shorter column counts as invalid; callers compare lengths first.
RowValidityMask coordinate_validity_mask(std::initializer_list<ValidityBits> columns);
// Over the rows of the time column, with 0, 1 or 2 coordinate columns.
RowValidityMask coordinate_time_validity_mask(std::initializer_list<ValidityBits> coordinates,
                                              const ValidityBits& time);

// The same masks taken straight from the columns:
//   coordinate_validity_mask(lat, lng), coordinate_time_validity_mask(lat, lng, times_ms).
template <class First, class... Rest>
RowValidityMask coordinate_validity_mask(const ArrowColumn<First>& first, const ArrowColumn<Rest>&... rest) {
  return coordinate_validity_mask({first.validity, rest.validity...});
}
template <class Time>
RowValidityMask coordinate_time_validity_mask(const ArrowColumn<Time>& time) {
  return coordinate_time_validity_mask({}, time.validity);
}
template <class Coordinate, class Time>
RowValidityMask coordinate_time_validity_mask(const ArrowColumn<Coordinate>& coordinate,
                                              const ArrowColumn<Time>& time) {
  return coordinate_time_validity_mask({coordinate.validity}, time.validity);
}
template <class Coordinate, class Time>
RowValidityMask coordinate_time_validity_mask(const ArrowColumn<Coordinate>& latitudes,
                                              const ArrowColumn<Coordinate>& longitudes,
                                              const ArrowColumn<Time>& time) {
  return coordinate_time_validity_mask({latitudes.validity, longitudes.validity}, time.validity);
}

// Seconds from milliseconds: v / 1000.0, the smallest int64 becoming NaN.
std::vector<double> milliseconds_to_seconds(std::span<const std::int64_t> milliseconds);

// --------------------------------------------------------------- output --

// A new "Array" object holding `array` with the default field ("",
// nullable, no metadata), or with `field`. Throws DeferredError.
PyObject* wrap_array(arrow::ArrayHandle array);
PyObject* wrap_array(arrow::ArrayHandle array, arrow::Field field);

// A vector straight to an "Array" object (primitive types; see builders).
template <class T, class Allocator>
PyObject* vec_to_arrow_object(std::vector<T, Allocator>&& values) {
  return wrap_array(arrow::vec_to_arrow_array(std::move(values)));
}

// A new list of Python ints.
PyObject* uint64_vec_to_python_list(std::span<const std::uint64_t> values);

// The builders, usable unqualified in bodies.
using arrow::bool_vec_to_arrow_array;
using arrow::float64_vec_to_arrow_array_finite_or_null;
using arrow::uint64_vec_to_arrow_array_max_as_null;
using arrow::vec_to_arrow_array;

// The "Array" type object (created on first use, kept for the process).
PyTypeObject* array_type_object();

// The pyarrow module, for the few results that are pyarrow objects. pyarrow
// is an optional dependency: without it, ImportError "pyarrow is required to
// {purpose}; install it with `pip install pyarrow` (or `pip install
// trekora[arrow]`)", caused by the original import error.
Ref import_pyarrow(const char* purpose);

}  // namespace trekora::py
