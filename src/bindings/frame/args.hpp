// Argument matching and conversion.
//
// Matching follows the interpreter's own rules and texts for a function whose
// parameters are all positional-or-keyword. Conversions reissue a TypeError
// as "argument '<name>': <message>"; other errors pass unchanged.
#pragma once

#include "bindings/frame/callable.hpp"
#include "bindings/frame/errors.hpp"

#include <array>
#include <iterator>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace trekora::py {

inline constexpr std::size_t kMaxParameters = 24;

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

  double f64(std::size_t i) const;
  float f32(std::size_t i) const;
  std::int64_t i64(std::size_t i) const;
  std::int32_t i32(std::size_t i) const;
  std::uint64_t u64(std::size_t i) const;
  std::uint32_t u32(std::size_t i) const;
  std::uint8_t u8(std::size_t i) const;
  bool boolean(std::size_t i) const;
  std::string str(std::size_t i) const;

  std::optional<double> optional_f64(std::size_t i) const {
    return is_none(i) ? std::nullopt : std::optional<double>(f64(i));
  }
  std::optional<std::uint64_t> optional_u64(std::size_t i) const {
    return is_none(i) ? std::nullopt : std::optional<std::uint64_t>(u64(i));
  }
  std::optional<std::int64_t> optional_i64(std::size_t i) const {
    return is_none(i) ? std::nullopt : std::optional<std::int64_t>(i64(i));
  }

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

 private:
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

}  // namespace trekora::py
