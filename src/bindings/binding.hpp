// The typed argument binding: everything a function body needs, in one
// include.
//
// A body states its arguments by type and position and never repeats a
// parameter's name: the name, used in every message, comes from the
// function's signature in the function table. Column arguments are imported
// by the rule the table row declares (`ColumnImport`). A core function
// answers with `common::Result<T>` or `common::Status`; `unwrap` turns a
// refusal into the Python exception of its kind, in this one place.
//
// A body, for example:
//   PyObject* radius_of_gyration_presorted(Args& a) {
//     const auto latitudes = a.column<double>(0);
//     const auto longitudes = a.column<double>(1);
//     const auto ends = a.index_column(2);
//     auto radii = unwrap(without_gil([&] { return core_function(latitudes.span(), ...); }));
//     return tuple_of(vec_to_arrow_object(std::move(radii.values)), ...);
//   }
#pragma once

#include "bindings/arrow/adapters.hpp"
#include "bindings/arrow/timestamp_column.hpp"
#include "bindings/classes/class_object.hpp"
#include "bindings/frame/args.hpp"
#include "bindings/frame/errors.hpp"
#include "bindings/frame/gil.hpp"
#include "bindings/numpy/numpy_adapter.hpp"
#include "core/common/refusal.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace trekora::py {

// ------------------------------------------------------------- refusals --

// The Python exception a core refusal becomes.
DeferredError to_deferred_error(common::Refusal&& refusal);

// The value of a core answer, or its refusal raised.
template <class T>
T unwrap(common::Result<T>&& result) {
  if (!result.ok()) throw to_deferred_error(std::move(result).refusal());
  return std::move(result).value();
}
inline void unwrap(common::Status&& status) {
  if (!status.ok()) throw to_deferred_error(std::move(status).refusal());
}

// A ValueError with the system's text, for the checks bodies make themselves.
[[noreturn]] inline void refuse_value(std::string message) { throw DeferredError::value_error(std::move(message)); }

// ------------------------------------------------------------ arguments --

inline ImportedArray Args::imported(std::size_t i) const {
  if (def().columns == ColumnImport::ArrowOnly) return import_arrow_array((*this)[i], name(i));
  return import_arrow_argument(*this, i);
}

template <class T>
ArrowColumn<T> Args::column(std::size_t i, Nulls nulls) const {
  return extract_column<T>(imported(i), name(i), nulls);
}

template <class T>
ArrowColumn<T> Args::column(std::size_t i) const {
  return column<T>(i, Nulls::Refused);
}

inline ImportedColumns Args::imported_columns(std::size_t count) const {
  ImportedColumns columns;
  columns.reserve(count);
  for (std::size_t i = 0; i < count; ++i) columns.push_back(imported(i));
  return columns;
}

template <class T>
ArrowColumn<T> Args::column(std::size_t i, ImportedColumns& columns, Nulls nulls) const {
  return extract_column<T>(std::move(columns.at(i)), name(i), nulls);
}

inline std::vector<std::uint64_t> Args::index_column(std::size_t i, ImportedColumns& columns) const {
  return extract_index_array(columns.at(i));
}

inline TimestampColumn Args::timestamps(std::size_t i, ImportedColumns& columns) const {
  return extract_timestamps_column(std::move(columns.at(i)), name(i));
}

inline std::vector<std::uint64_t> Args::index_column(std::size_t i) const { return extract_index_array(imported(i)); }

inline TimestampColumn Args::timestamps(std::size_t i) const { return extract_timestamps_column(imported(i), name(i)); }

template <class T>
NumpyColumn<T> Args::numpy(std::size_t i) const {
  return borrow_numpy_array<T>((*this)[i], name(i));
}

template <class Config>
Config Args::config(std::size_t i) const {
  return take_config<Config>(*this, i);
}

// --------------------------------------------------------------- results --

inline PyObject* to_python(bool value) { return Py_NewRef(value ? Py_True : Py_False); }
inline PyObject* to_python(double value) { return check(PyFloat_FromDouble(value)); }
inline PyObject* to_python(std::uint64_t value) { return check(PyLong_FromUnsignedLongLong(value)); }
inline PyObject* to_python(std::int64_t value) { return check(PyLong_FromLongLong(value)); }

// A new reference held at once, so that a failure while building the next
// member of a result releases it: tuple_of(owned(a(...)), owned(b(...))).
inline Ref owned(PyObject* object) { return Ref::steal(check(object)); }

// A tuple of the members, in order.
template <class... Items>
PyObject* tuple_of(Items&&... members) {
  static_assert((std::is_same_v<std::remove_cvref_t<Items>, Ref> && ...), "tuple members are Refs");
  PyObject* tuple = check(PyTuple_New(static_cast<Py_ssize_t>(sizeof...(Items))));
  Py_ssize_t i = 0;
  ((PyTuple_SET_ITEM(tuple, i++, members.release())), ...);
  return tuple;
}

}  // namespace trekora::py
