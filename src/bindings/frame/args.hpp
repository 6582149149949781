// Argument matching and conversion.
//
// Matching follows the interpreter's own rules and texts for a function whose
// parameters are all positional-or-keyword. Conversions reissue a TypeError
// as "argument '<name>': <message>"; other errors pass unchanged.
#pragma once

#include "bindings/frame/callable.hpp"
#include "bindings/frame/errors.hpp"

#include <array>
#include <cstdint>
#include <iterator>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace trekora::py {

inline constexpr std::size_t kMaxParameters = 24;

// The typed binding's result types (bindings/binding.hpp defines them).
struct ImportedArray;
template <class T>
struct ArrowColumn;
template <class T>
class NumpyColumn;
class TimestampColumn;

// Whether a column may hold nulls: refused ("Arrow array for {name} must not
// contain nulls") or kept, with the validity bitmap, for the kernel to read.
enum class Nulls : bool { Refused, Kept };

// Columns imported up front, by position (see Args::imported_columns).
using ImportedColumns = std::vector<ImportedArray>;

class Args {
 public:
  // Matches a fast call (argument vector, positional count, keyword names).
  Args(const CallableDef& def, PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
  // Matches a classic call (argument tuple, keyword dict or null): constructors.
  Args(const CallableDef& def, PyObject* self, PyObject* tuple, PyObject* kwargs);

  const CallableDef& def() const { return *def_; }
  const ParameterList& parameters() const { return *parameters_; }
  // The module for functions, the instance for methods, the subtype for constructors.
  PyObject* self() const { return self_; }
  std::size_t size() const { return parameters_->parameters.size(); }
  const char* name(std::size_t i) const { return parameters_->parameters[i].name.c_str(); }

  // The matched argument or its default (borrowed); Py_None for an omitted
  // parameter whose default is None.
  PyObject* operator[](std::size_t i) const { return values_[i]; }
  bool is_none(std::size_t i) const { return values_[i] == Py_None; }

  // Runs `convert` (which may throw DeferredError) under the prefix rule:
  // a TypeError comes back as "argument '<name>': <message>".
  template <class Convert>
  decltype(auto) convert(std::size_t i, Convert&& convert) const {
    try {
      return std::forward<Convert>(convert)(values_[i]);
    } catch (DeferredError& error) {
      throw prefixed(i, std::move(error));
    }
  }

  DeferredError prefixed(std::size_t i, DeferredError error) const;

  // ---- Typed binding (columns defined in bindings/binding.hpp, scalars below) ----
  // A body asks for argument i by what it needs; the parameter's name, used
  // in every message, comes from the signature.
  //
  // Column i imported by the function's own rule (CallableDef::columns).
  ImportedArray imported(std::size_t i) const;
  // Column i as exactly the Arrow type of T ("expected float64 Arrow array
  // for {name}"); nulls refused ("Arrow array for {name} must not contain
  // nulls") unless kept.
  template <class T>
  ArrowColumn<T> column(std::size_t i, Nulls nulls) const;
  template <class T>
  ArrowColumn<T> column(std::size_t i) const;
  // Columns 0 .. count-1 imported up front, in signature order, before any
  // of them is type-checked: for functions whose imports all come first (a
  // failing import reports first, whatever its position), or whose scalar
  // checks run between the imports and the type checks. Each column is then
  // taken by position, with the same rules as above:
  //   auto columns = a.imported_columns(3);
  //   const auto resolution = a.scalar<std::uint8_t>(3);
  //   const auto lat = a.column<double>(0, columns);
  //   const auto ends = a.index_column(2, columns);
  ImportedColumns imported_columns(std::size_t count) const;
  template <class T>
  ArrowColumn<T> column(std::size_t i, ImportedColumns& columns, Nulls nulls = Nulls::Refused) const;
  std::vector<std::uint64_t> index_column(std::size_t i, ImportedColumns& columns) const;
  TimestampColumn timestamps(std::size_t i, ImportedColumns& columns) const;
  // A uint64 index array without nulls ("expected uint64 Arrow index array",
  // "Arrow index arrays must not contain nulls"), as a private copy: a
  // caller rewriting the column during the call cannot move a checked index.
  std::vector<std::uint64_t> index_column(std::size_t i) const;
  // A timestamp column of any unit ("expected timestamp Arrow array for {name}").
  TimestampColumn timestamps(std::size_t i) const;
  // A one-dimensional NumPy array of T, borrowed read-only.
  template <class T>
  NumpyColumn<T> numpy(std::size_t i) const;
  // A Python scalar as T (bool, integers with OverflowError out of range,
  // float, double, std::string).
  template <class T>
  T scalar(std::size_t i) const;
  // The same, with None (or an omitted parameter defaulting to None) as nullopt.
  template <class T>
  std::optional<T> optional(std::size_t i) const;
  // A copy of a configuration object's value ("'X' object is not an
  // instance of 'Config'").
  template <class Config>
  Config config(std::size_t i) const;
  // A Python sequence converted item by item.
  template <class T>
  std::vector<T> sequence(std::size_t i) const;

 private:
  // The conversions behind `scalar<T>`.
  double f64(std::size_t i) const;
  float f32(std::size_t i) const;
  std::int64_t i64(std::size_t i) const;
  std::int32_t i32(std::size_t i) const;
  std::uint64_t u64(std::size_t i) const;
  std::uint32_t u32(std::size_t i) const;
  std::uint8_t u8(std::size_t i) const;
  std::uint16_t u16(std::size_t i) const;
  bool boolean(std::size_t i) const;
  std::string str(std::size_t i) const;

  void fill_defaults();
  void place_keyword(PyObject* key, PyObject* value);
  [[noreturn]] void missing_arguments() const;

  const CallableDef* def_;
  const ParameterList* parameters_;
  PyObject* self_;
  std::array<PyObject*, kMaxParameters> values_{};
};

// Conversions usable outside Args (attribute writers convert as parameter "v").
double to_f64(PyObject* object);
std::int64_t to_i64(PyObject* object);
std::uint64_t to_u64(PyObject* object);
bool to_bool(PyObject* object);
std::string to_str(PyObject* object);

// A converted integer narrowed to T, OverflowError "Python int too large to
// convert to C <type>" outside T's range.
[[noreturn]] void throw_integer_range_error(const char* c_type);
template <class T, class Wide>
T checked_integer(Wide value) {
  if (!std::in_range<T>(value)) {
    throw_integer_range_error(sizeof(T) == 1   ? (std::is_signed_v<T> ? "signed char" : "unsigned char")
                              : sizeof(T) == 2 ? (std::is_signed_v<T> ? "short" : "unsigned short")
                              : sizeof(T) == 4 ? (std::is_signed_v<T> ? "int" : "unsigned int")
                                               : (std::is_signed_v<T> ? "long" : "unsigned long"));
  }
  return static_cast<T>(value);
}

// "'<type>' object is not an instance of '<target>'" (or the None form).
std::string cast_message(PyObject* object, const char* target);

// A true sequence (not a str, set or iterator) as a new fast sequence; and
// the fixed-size tuple check.
PyObject* expect_sequence(PyObject* object);
void expect_tuple_size(PyObject* tuple, Py_ssize_t expected);

// Converts a sequence item by item, in iteration order; the first failing
// item ends the conversion. A list is read in place, and an item's
// conversion may run Python code (`__index__`, `__float__`) that resizes it:
// like a Python loop over the list, each step re-reads the length and holds
// the item it converts, so the list's storage is never read after it moved.
template <class T, class ConvertItem>
std::vector<T> sequence_to_vector(PyObject* object, ConvertItem&& convert_item) {
  Ref sequence = Ref::steal(expect_sequence(object));
  std::vector<T> values;
  values.reserve(static_cast<std::size_t>(PySequence_Fast_GET_SIZE(sequence.get())));
  for (Py_ssize_t i = 0; i < PySequence_Fast_GET_SIZE(sequence.get()); ++i) {
    Ref item = Ref::borrow(PySequence_Fast_GET_ITEM(sequence.get(), i));
    values.push_back(convert_item(item.get()));
  }
  return values;
}

// The inverse: a new list of `to_python(item)` (each a new reference) for
// the items of `values`, in order.
template <class Values, class ToPython>
PyObject* list_from(const Values& values, ToPython&& to_python) {
  Ref list = Ref::steal(check(PyList_New(static_cast<Py_ssize_t>(std::size(values)))));
  Py_ssize_t i = 0;
  for (const auto& value : values) PyList_SET_ITEM(list.get(), i++, check(to_python(value)));
  return list.release();
}

// ------------------------------------------------- scalar arguments --

template <class T>
T Args::scalar(std::size_t i) const {
  if constexpr (std::is_same_v<T, bool>) return boolean(i);
  else if constexpr (std::is_same_v<T, double>) return f64(i);
  else if constexpr (std::is_same_v<T, float>) return f32(i);
  else if constexpr (std::is_same_v<T, std::string>) return str(i);
  else if constexpr (std::is_same_v<T, std::int64_t>) return i64(i);
  else if constexpr (std::is_same_v<T, std::int32_t>) return i32(i);
  else if constexpr (std::is_same_v<T, std::uint64_t>) return u64(i);
  else if constexpr (std::is_same_v<T, std::uint32_t>) return u32(i);
  else if constexpr (std::is_same_v<T, std::uint8_t>) return u8(i);
  else if constexpr (std::is_same_v<T, std::uint16_t>) return u16(i);
  else static_assert(sizeof(T) == 0, "no scalar conversion for this type");
}

template <class T>
std::optional<T> Args::optional(std::size_t i) const {
  if (is_none(i)) return std::nullopt;
  return scalar<T>(i);
}

template <class T>
std::vector<T> Args::sequence(std::size_t i) const {
  return convert(i, [](PyObject* object) {
    return sequence_to_vector<T>(object, [](PyObject* item) {
      if constexpr (std::is_same_v<T, bool>) return to_bool(item);
      else if constexpr (std::is_floating_point_v<T>) return static_cast<T>(to_f64(item));
      else if constexpr (std::is_same_v<T, std::string>) return to_str(item);
      else if constexpr (std::is_signed_v<T>) return checked_integer<T>(to_i64(item));
      else return checked_integer<T>(to_u64(item));
    });
  });
}

}  // namespace trekora::py
