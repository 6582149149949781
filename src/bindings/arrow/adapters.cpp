/*
 * Turns Python objects into Arrow arrays and typed column views, then into row validity masks and
 * Python results. Import tries `__arrow_c_array__` capsules first and the buffer protocol second;
 * either way the ImportedArray's handle keeps the producer's memory alive. Typed extraction checks
 * the exact type id, can refuse nulls, and hands off to column_view, which points at the values
 * buffer shifted by the array's offset. Masks fold the ValidityBits of several columns into one
 * byte per row. Every refusal goes through refuse and becomes a ValueError raised when the body
 * returns.
 */
#include "bindings/arrow/adapters.hpp"

#include "arrow/element_types.hpp"
#include "bindings/frame/gil.hpp"

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string>

namespace trekora::py {

namespace {

// Marked noreturn so that functions such as buffer_element_type and import_capsules may end with a
// call to it and need no return statement.
[[noreturn]] void refuse(std::string message) { throw DeferredError::value_error(std::move(message)); }

// The attribute `name` of `object`, or an empty Ref when it has none; any
// other error of the lookup is thrown unchanged.
Ref optional_attribute(PyObject* object, const char* name) {
  PyObject* value = PyObject_GetAttrString(object, name);
  if (value != nullptr) return Ref::steal(value);
  if (!PyErr_ExceptionMatches(PyExc_AttributeError)) throw DeferredError::fetch();
  PyErr_Clear();
  return {};
}

template <class T>
T* capsule_pointer(PyObject* capsule, const char* name) {
  // A non-capsule or a capsule with another name fails this test with no Python error set, so it
  // is reported as this layer's own ValueError.
  if (!PyCapsule_IsValid(capsule, name)) {
    refuse(std::string("expected a PyCapsule named '") + name + "'");
  }
  auto* pointer = static_cast<T*>(PyCapsule_GetPointer(capsule, name));
  // A null pointer after the name check passed means Python set an error, which is fetched and
  // rethrown as it is.
  if (pointer == nullptr) throw DeferredError::fetch();
  return pointer;
}

// The pair returned by `__arrow_c_array__`: the schema is parsed in place
// (its capsule keeps it), the array is moved out of its capsule, which is
// left released.
ImportedArray import_capsules(PyObject* method) {
  Ref pair = Ref::steal(check(PyObject_CallNoArgs(method)));
  // A non-tuple is a TypeError, while a tuple of the wrong length is a ValueError.
  if (!PyTuple_Check(pair.get())) throw DeferredError::type_error("Expected __arrow_c_array__ to return a tuple.");
  if (PyTuple_GET_SIZE(pair.get()) != 2) {
    refuse("expected tuple of length 2, but got tuple of length " + std::to_string(PyTuple_GET_SIZE(pair.get())));
  }
  // Both pointers stay owned by the capsules inside `pair`, which lives until this function
  // returns, so parsing the schema in place is valid throughout.
  auto* schema = capsule_pointer<ArrowSchema>(PyTuple_GET_ITEM(pair.get(), 0), "arrow_schema");
  auto* array = capsule_pointer<ArrowArray>(PyTuple_GET_ITEM(pair.get(), 1), "arrow_array");
  // Parse failures become ValueError with the Arrow text. `pair` and its capsules are still
  // released as the stack unwinds.
  try {
    ImportedArray imported;
    imported.field = arrow::import_field(*schema);
    imported.array = arrow::import_array(array, imported.field.type);
    return imported;
  } catch (const arrow::ArrowError& error) {
    refuse(error.what());
  }
}

// The Arrow type of a buffer's element, from its struct-module format and
// item size (native or little-endian byte order only).
arrow::DataType buffer_element_type(const Py_buffer& view) {
  // A null format means unsigned bytes under the buffer protocol, the same as "B".
  std::string_view format = view.format != nullptr ? view.format : "B";
  // Only the native and little-endian prefixes are dropped. With '>' or '!' the format keeps two
  // characters and falls through to the refusal.
  if (!format.empty() && (format[0] == '@' || format[0] == '=' || format[0] == '<')) format.remove_prefix(1);
  const Py_ssize_t size = view.itemsize;
  using arrow::TypeId;
  if (format.size() == 1) {
    const char code = format[0];
    // The width comes from itemsize, not from the code, so "l" with itemsize 8 gives Int64 and
    // with itemsize 4 gives Int32.
    const bool is_signed = std::string_view("bhilqn").find(code) != std::string_view::npos;
    const bool is_unsigned = std::string_view("BHILQN").find(code) != std::string_view::npos;
    if (is_signed || is_unsigned) {
      switch (size) {
        case 1: return arrow::DataType(is_signed ? TypeId::Int8 : TypeId::UInt8);
        case 2: return arrow::DataType(is_signed ? TypeId::Int16 : TypeId::UInt16);
        case 4: return arrow::DataType(is_signed ? TypeId::Int32 : TypeId::UInt32);
        case 8: return arrow::DataType(is_signed ? TypeId::Int64 : TypeId::UInt64);
        default: break;
      }
    }
    if (code == 'e' && size == 2) return arrow::DataType(TypeId::Float16);
    if (code == 'f' && size == 4) return arrow::DataType(TypeId::Float32);
    if (code == 'd' && size == 8) return arrow::DataType(TypeId::Float64);
    if (code == '?' && size == 1) return arrow::DataType(TypeId::Boolean);
  }
  refuse("unsupported buffer format '" + std::string(view.format != nullptr ? view.format : "B") + "' of item size " +
         std::to_string(size));
}

// A one-dimensional C-contiguous buffer as an Arrow array of its element
// type. The memoryview that holds the buffer lives as long as the array; its
// release goes through `release_reference`, so it may be dropped anywhere.
// Booleans are the exception to zero-copy: one byte per value must become
// one bit per value.
ImportedArray import_buffer(PyObject* object) {
  // Held in a shared_ptr so the same reference can be pushed into the array's keep_alive list
  // below.
  auto memoryview = std::make_shared<Ref>(Ref::steal(check(PyMemoryView_FromObject(object))));
  const Py_buffer& view = *PyMemoryView_GET_BUFFER(memoryview->get());
  if (view.ndim != 1) refuse("expected a one-dimensional buffer, got " + std::to_string(view.ndim) + " dimensions");
  if (!PyBuffer_IsContiguous(&view, 'C')) refuse("expected a C-contiguous buffer");
  const arrow::DataType type = buffer_element_type(view);
  // Example: a buffer with len 24 and itemsize 8 and no shape gives length 3.
  const auto length = static_cast<std::int64_t>(view.shape != nullptr ? view.shape[0] : view.len / view.itemsize);

  ImportedArray imported;
  imported.field = arrow::default_field(type);
  // Bools are copied into a packed bitmap, so the memoryview is not kept and is dropped when this
  // function returns.
  if (type.id == arrow::TypeId::Boolean) {
    const auto* bytes = static_cast<const std::uint8_t*>(view.buf);
    imported.array =
        arrow::bool_vec_to_arrow_array(std::span<const std::uint8_t>(bytes, static_cast<std::size_t>(length)));
    return imported;
  }
  auto array = std::make_shared<arrow::ArrayData>();
  array->type = type;
  array->length = length;
  // Slot 0 is the validity bitmap, left null because a buffer carries no nulls. Slot 1 points
  // straight into the producer's memory.
  array->buffers = {nullptr, view.buf};
  array->keep_alive.push_back(memoryview);
  try {
    arrow::validate(*array);
  } catch (const arrow::ArrowError& error) {
    refuse(error.what());
  }
  imported.array = std::move(array);
  return imported;
}

// The bitmap pointer is copied even when null_count is 0, so has_nulls and is_valid decide from
// both fields.
ValidityBits validity_of(const arrow::ArrayData& array) {
  ValidityBits bits;
  bits.bits = array.validity();
  bits.offset = static_cast<std::uint64_t>(array.offset);
  bits.length = static_cast<std::uint64_t>(array.length);
  bits.null_count = static_cast<std::uint64_t>(array.null_count);
  return bits;
}

void check_index_array(const ImportedArray& imported) {
  if (imported.type().id != arrow::TypeId::UInt64) refuse("expected uint64 Arrow index array");
  if (imported.array->has_nulls()) refuse("Arrow index arrays must not contain nulls");
}

}  // namespace

// ----------------------------------------------------------------- import --

ImportedArray import_arrow_argument(PyObject* object) {
  // An object offering both interfaces is always imported through its capsules.
  if (Ref method = optional_attribute(object, "__arrow_c_array__")) return import_capsules(method.get());
  if (PyObject_CheckBuffer(object)) return import_buffer(object);
  refuse("Expected object with __arrow_c_array__ method or implementing buffer protocol.");
}

ImportedArray import_arrow_argument(const Args& args, std::size_t i) {
  return args.convert(i, [](PyObject* object) { return import_arrow_argument(object); });
}

ImportedArray import_arrow_array(PyObject* object, std::string_view name) {
  Ref method = optional_attribute(object, "__arrow_c_array__");
  if (!method) refuse("expected Arrow array for " + std::string(name));
  return import_capsules(method.get());
}

ImportedStream import_arrow_stream(PyObject* object) {
  Ref method = optional_attribute(object, "__arrow_c_stream__");
  if (!method) refuse("Expected an object with dunder __arrow_c_stream__");
  Ref capsule = Ref::steal(check(PyObject_CallNoArgs(method.get())));
  // The capsule keeps ownership of the stream struct; import_stream reads every chunk out of it
  // before the capsule is dropped.
  auto* stream = capsule_pointer<ArrowArrayStream>(capsule.get(), "arrow_array_stream");
  try {
    arrow::StreamContents contents = arrow::import_stream(stream);
    return ImportedStream{std::move(contents.field), std::move(contents.chunks)};
  } catch (const arrow::ArrowError& error) {
    // A producer written in Python may have left its own exception behind.
    if (PyErr_Occurred()) throw DeferredError::fetch();
    refuse(error.what());
  }
}

// ---------------------------------------------------------------- columns --

std::vector<std::uint8_t> ArrowColumn<bool>::unpack() const {
  // Each byte is read through operator[], which adds bit_offset. A null row yields whatever bit is
  // stored there.
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(length));
  for (std::uint64_t i = 0; i < length; ++i) bytes[i] = (*this)[i] ? 1 : 0;
  return bytes;
}

template <class T>
ArrowColumn<T> column_view(const arrow::ArrayHandle& array) {
  // Only the width is compared: a 64-bit Timestamp read as int64 passes, while an Int32 array read
  // as double throws. The array must also have exactly a validity and a values buffer.
  const int bits = arrow::bit_width(array->type.id);
  if (bits != (std::is_same_v<T, bool> ? 1 : static_cast<int>(8 * sizeof(T))) || array->buffers.size() != 2) {
    throw InternalFailure("column of type " + arrow::to_string(array->type) + " read as " +
                          arrow::ElementTraits<T>::name);
  }
  ArrowColumn<T> column;
  column.array = array;
  column.length = static_cast<std::uint64_t>(array->length);
  column.validity = validity_of(*array);
  if constexpr (std::is_same_v<T, bool>) {
    // The bool offset is kept apart because it counts bits, not bytes. Numeric values instead add
    // the offset in elements to the typed pointer.
    column.bits = array->buffer<std::uint8_t>(1);
    column.bit_offset = static_cast<std::uint64_t>(array->offset);
  } else {
    column.values = array->buffer<T>(1) + array->offset;
  }
  return column;
}

template <class T>
ArrowColumn<T> column_view(ImportedArray&& imported) {
  // Moving into a local empties the caller's ImportedArray on every path. The returned column
  // holds its own copy of the handle.
  ImportedArray taken = std::move(imported);
  return column_view<T>(taken.array);
}

template <class T>
ArrowColumn<T> extract_column(ImportedArray&& imported, std::string_view name, Nulls nulls) {
  ImportedArray taken = std::move(imported);  // released on every path
  // The type id must match exactly: an int32 array passed for a double column is refused, never
  // cast.
  if (taken.type().id != arrow::type_id_of<T>()) {
    refuse(std::string("expected ") + arrow::ElementTraits<T>::name + " Arrow array for " + std::string(name));
  }
  // Only actual nulls are refused; a bitmap whose null count is 0 passes.
  if (nulls == Nulls::Refused && taken.array->has_nulls()) {
    refuse("Arrow array for " + std::string(name) + " must not contain nulls");
  }
  return column_view<T>(taken.array);
}

#define TREKORA_INSTANTIATE(T)                                       \
  template ArrowColumn<T> column_view<T>(const arrow::ArrayHandle&); \
  template ArrowColumn<T> column_view<T>(ImportedArray &&);          \
  template ArrowColumn<T> extract_column<T>(ImportedArray&&, std::string_view, Nulls);
// bool is instantiated on its own because the numeric list does not contain it.
TREKORA_INSTANTIATE(bool)
TREKORA_NUMERIC_ELEMENT_TYPES(TREKORA_INSTANTIATE)
#undef TREKORA_INSTANTIATE

// ----------------------------------------------------------- index arrays --

IndexView borrow_index_array(const ImportedArray& imported) {
  check_index_array(imported);
  const auto& array = *imported.array;
  // The view starts at the array's offset inside the imported buffer and is valid only while
  // `imported` keeps that buffer alive.
  return {array.buffer<std::uint64_t>(1) + array.offset, static_cast<std::size_t>(array.length)};
}

IndexArray extract_index_array(const ImportedArray& imported) {
  IndexView view = borrow_index_array(imported);
  return IndexArray(view.begin(), view.end());
}

// ------------------------------------------------------------------ masks --

namespace {

bool any_nulls(std::initializer_list<ValidityBits> columns) {
  for (const ValidityBits& column : columns) {
    if (column.has_nulls()) return true;
  }
  return false;
}

// Clears mask[i] where `column` is null or shorter than the mask.
void apply(std::vector<std::uint8_t>& mask, const ValidityBits& column) {
  // Example: a mask of 5 rows against a column of 3 rows checks rows 0 to 2 in the bitmap and
  // clears rows 3 and 4.
  const std::uint64_t n = mask.size();
  const std::uint64_t covered = std::min<std::uint64_t>(n, column.length);
  // A null bitmap means every covered row is valid, so only the rows past the column's end are
  // cleared.
  if (column.bits != nullptr) {
    for (std::uint64_t i = 0; i < covered; ++i) {
      if (!arrow::bit_is_set(column.bits, column.offset + i)) mask[i] = 0;
    }
  }
  for (std::uint64_t i = covered; i < n; ++i) mask[i] = 0;
}

}  // namespace

RowValidityMask coordinate_validity_mask(std::initializer_list<ValidityBits> columns) {
  // With no nulls anywhere, no mask is built, even when lengths differ; callers must compare
  // lengths themselves.
  if (columns.size() == 0 || !any_nulls(columns)) return std::nullopt;
  // The mask has one byte per row of the first column. Shorter columns then clear the rows they do
  // not cover.
  std::vector<std::uint8_t> mask(static_cast<std::size_t>(columns.begin()->length), 1);
  for (const ValidityBits& column : columns) apply(mask, column);
  return mask;
}

RowValidityMask coordinate_time_validity_mask(std::initializer_list<ValidityBits> coordinates,
                                              const ValidityBits& time) {
  if (!time.has_nulls() && !any_nulls(coordinates)) return std::nullopt;
  // This mask is sized by the time column, so coordinate columns shorter than it clear the missing
  // rows.
  std::vector<std::uint8_t> mask(static_cast<std::size_t>(time.length), 1);
  for (const ValidityBits& column : coordinates) apply(mask, column);
  apply(mask, time);
  return mask;
}

std::vector<double> milliseconds_to_seconds(std::span<const std::int64_t> milliseconds) {
  std::vector<double> seconds(milliseconds.size());
  for (std::size_t i = 0; i < milliseconds.size(); ++i) {
    const std::int64_t v = milliseconds[i];
    // The smallest int64 maps to NaN; any other value is divided, for example 1500 becomes 1.5 and
    // -250 becomes -0.25.
    seconds[i] = v == std::numeric_limits<std::int64_t>::min() ? std::numeric_limits<double>::quiet_NaN()
                                                               : static_cast<double>(v) / 1000.0;
  }
  return seconds;
}

// ----------------------------------------------------------------- output --

PyObject* uint64_vec_to_python_list(std::span<const std::uint64_t> values) {
  return list_from(values, [](std::uint64_t value) { return PyLong_FromUnsignedLongLong(value); });
}

Ref import_pyarrow(const char* purpose) {
  if (PyObject* module = PyImport_ImportModule("pyarrow")) return Ref::steal(module);
  // Only an ImportError is replaced; any other failure while importing pyarrow propagates
  // unchanged.
  if (!PyErr_ExceptionMatches(PyExc_ImportError)) throw DeferredError::fetch();
  // The pending error is taken out first so that PyErr_Format can raise the new one. The original
  // then becomes its `__cause__`.
  PyObject* original = take_raised_exception();
  PyErr_Format(PyExc_ImportError,
               "pyarrow is required to %s; install it with `pip install pyarrow` (or `pip install trekora[arrow]`)",
               purpose);
  PyObject* missing = take_raised_exception();
  PyException_SetCause(missing, original);  // steals `original`
  // The new ImportError, with the original attached as its cause, is raised when the body returns.
  throw DeferredError::from_exception(missing);
}

}  // namespace trekora::py
