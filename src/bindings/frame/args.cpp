/*
 * Matches a Python call's arguments to a callable's parsed signature and converts them to C++
 * values, raising errors worded as the interpreter words them. Both Args constructors fill the
 * slots in the same order: positional values first, then keywords by name, then defaults. Every
 * slot is therefore set, or a TypeError has been thrown, before a body reads any argument. The
 * slots hold borrowed pointers into the caller's arguments or into the cached defaults. Each typed
 * getter runs its conversion through convert, which prefixes a TypeError with the argument's name;
 * narrow integers are range-checked only after the wide conversion.
 */
#include "bindings/frame/args.hpp"

#include "core/common/system_texts.hpp"

#include <climits>
#include <cstring>
#include <limits>
#include <string_view>

namespace trekora::py {

namespace {

// Formats with PyUnicode_FromFormat, so %S, %zu and %zd work as in CPython. The UTF-8 bytes belong
// to text, so they are copied into the result before the Py_DECREF. On failure the pending Python
// error is raised only after text is released.
std::string format_message(const char* format, auto... values) {
  PyObject* text = PyUnicode_FromFormat(format, values...);
  if (text == nullptr) throw DeferredError::fetch();
  Py_ssize_t size = 0;
  const char* utf8 = PyUnicode_AsUTF8AndSize(text, &size);
  std::string result = utf8 != nullptr ? std::string(utf8, static_cast<std::size_t>(size)) : std::string();
  Py_DECREF(text);
  if (utf8 == nullptr) throw DeferredError::fetch();
  return result;
}

// The view borrows the UTF-8 buffer cached inside the str object, so it is valid only while that
// object lives; callers either hold the object for the whole use or copy the view first.
std::string_view utf8_of(PyObject* text) {
  Py_ssize_t size = 0;
  const char* utf8 = PyUnicode_AsUTF8AndSize(text, &size);
  if (utf8 == nullptr) throw DeferredError::fetch();
  return {utf8, static_cast<std::size_t>(size)};
}

std::string type_qualname(PyObject* object) {
  // PyType_GetQualName returns a new reference, and the string is copied out before the Py_DECREF
  // because utf8_of only borrows from name.
  PyObject* name = PyType_GetQualName(Py_TYPE(object));
  if (name == nullptr) throw DeferredError::fetch();
  std::string result(utf8_of(name));
  Py_DECREF(name);
  return result;
}

[[noreturn]] void throw_range_error(const char* target) {
  throw DeferredError::overflow_error(std::string("Python int too large to convert to C ") + target);
}

// The matched arguments live in a fixed array; a description with more
// parameters than it holds is a build fault, caught before anything is written.
const ParameterList& fitting_parameters(const CallableDef& def) {
  const ParameterList& parameters = parameters_of(def);
  if (parameters.parameters.size() > kMaxParameters) {
    throw InternalFailure(parameters.full_name + " has more parameters than argument matching holds");
  }
  return parameters;
}

}  // namespace

std::string cast_message(PyObject* object, const char* target) {
  // For example, passing 3 where "str" is the target gives "'int' object is not an instance of
  // 'str'", while None gets its own form without the word "object".
  if (object == Py_None) return std::string("'None' is not an instance of '") + target + "'";
  // Appended piece by piece: GCC 12 warns falsely (-Wrestrict) on "'" + std::string&&.
  std::string message = "'";
  message += type_qualname(object);
  message += "' object is not an instance of '";
  message += target;
  message += "'";
  return message;
}

Args::Args(const CallableDef& def, PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames)
    : def_(&def), parameters_(&fitting_parameters(def)), self_(self) {
  const auto count = parameters_->parameters.size();
  // Too many positionals are reported before anything is stored. For example, f(a, b, c) called
  // with four gives "f() takes 3 positional arguments but 4 were given"; with only a required, it
  // gives "f() takes from 1 to 3 positional arguments but 4 were given".
  if (static_cast<std::size_t>(nargs) > count) {
    const char* verb = nargs == 1 ? "was" : "were";
    if (parameters_->required == count) {
      throw DeferredError::type_error(format_message("%s takes %zu positional arguments but %zd %s given",
                                                     parameters_->full_name.c_str(), count, nargs, verb));
    }
    throw DeferredError::type_error(format_message("%s takes from %zu to %zu positional arguments but %zd %s given",
                                                   parameters_->full_name.c_str(), parameters_->required, count, nargs,
                                                   verb));
  }
  // Positional values take the first slots. In a fast call the keyword values follow them in args,
  // in kwnames order, hence args[nargs + k] below.
  for (Py_ssize_t i = 0; i < nargs; ++i) values_[static_cast<std::size_t>(i)] = args[i];
  if (kwnames != nullptr) {
    const Py_ssize_t keywords = PyTuple_GET_SIZE(kwnames);
    for (Py_ssize_t k = 0; k < keywords; ++k) place_keyword(PyTuple_GET_ITEM(kwnames, k), args[nargs + k]);
  }
  fill_defaults();
}

Args::Args(const CallableDef& def, PyObject* self, PyObject* tuple, PyObject* kwargs)
    : def_(&def), parameters_(&fitting_parameters(def)), self_(self) {
  const Py_ssize_t nargs = PyTuple_GET_SIZE(tuple);
  const auto count = parameters_->parameters.size();
  if (static_cast<std::size_t>(nargs) > count) {
    // Same texts as the fast-call road.
    Args(def, self, reinterpret_cast<PyTupleObject*>(tuple)->ob_item, nargs, nullptr);
  }
  for (Py_ssize_t i = 0; i < nargs; ++i) values_[static_cast<std::size_t>(i)] = PyTuple_GET_ITEM(tuple, i);
  if (kwargs != nullptr) {
    Py_ssize_t position = 0;
    PyObject *key, *value;
    while (PyDict_Next(kwargs, &position, &key, &value)) place_keyword(key, value);
  }
  fill_defaults();
}

// Linear search by name. A non-str key is compared as an empty name; if nothing matches, the
// unexpected-keyword error shows the key through %S. For example, f(a) called as f(1, a=2) gives
// "f() got multiple values for argument 'a'".
void Args::place_keyword(PyObject* key, PyObject* value) {
  const auto& parameters = parameters_->parameters;
  std::string_view wanted = PyUnicode_Check(key) ? utf8_of(key) : std::string_view{};
  for (std::size_t i = 0; i < parameters.size(); ++i) {
    if (parameters[i].name != wanted) continue;
    if (values_[i] != nullptr) {
      throw DeferredError::type_error(format_message("%s got multiple values for argument '%s'",
                                                     parameters_->full_name.c_str(), parameters[i].name.c_str()));
    }
    values_[i] = value;
    return;
  }
  throw DeferredError::type_error(
      format_message("%s got an unexpected keyword argument '%S'", parameters_->full_name.c_str(), key));
}

void Args::fill_defaults() {
  const auto& parameters = parameters_->parameters;
  // Required parameters occupy indices 0 to required-1, as parse enforces, so checking them first
  // reports missing arguments before any default is filled in.
  for (std::size_t i = 0; i < parameters_->required; ++i) {
    if (values_[i] == nullptr) missing_arguments();
  }
  for (std::size_t i = parameters_->required; i < parameters.size(); ++i) {
    // The default is borrowed from the cached ParameterList, which keeps it for the process.
    if (values_[i] == nullptr) values_[i] = parameters[i].default_value;
  }
}

void Args::missing_arguments() const {
  std::vector<std::string> missing;
  // Gathers every missing required name, not just the first, to word one message.
  for (std::size_t i = 0; i < parameters_->required; ++i) {
    if (values_[i] == nullptr) missing.push_back("'" + parameters_->parameters[i].name + "'");
  }
  std::string list;
  // The commas and "and" follow the interpreter: one name gives "'a'", two give "'a' and 'b'", and
  // three give "'a', 'b', and 'c'" (a comma before each later name, then " and " before the last).
  for (std::size_t i = 0; i < missing.size(); ++i) {
    if (i > 0) {
      if (missing.size() > 2) list += ",";
      list += i + 1 == missing.size() ? " and " : " ";
    }
    list += missing[i];
  }
  std::string message = parameters_->full_name + " missing " + std::to_string(missing.size()) +
                        " required positional " + (missing.size() == 1 ? "argument" : "arguments") + ": " + list;
  throw DeferredError::type_error(std::move(message));
}

DeferredError Args::prefixed(std::size_t i, DeferredError error) const {
  // Only TypeError gets the argument prefix; OverflowError and other errors keep their own text.
  if (error.type() != PyExc_TypeError) return error;
  // Restoring makes the error the current Python exception, so it can be taken back as an object
  // and formatted with %S. For example, a str parameter "name" given 5 ends as "argument 'name':
  // 'int' object is not an instance of 'str'".
  std::move(error).restore();
  PyObject* original = take_raised_exception();
  PyErr_Format(PyExc_TypeError, "argument '%s': %S", name(i), original);
  PyObject* renamed = take_raised_exception();
  // PyException_GetCause returns a new reference and PyException_SetCause steals it, so the cause
  // passes to the new exception without an extra Py_DECREF.
  if (PyObject* cause = PyException_GetCause(original)) PyException_SetCause(renamed, cause);
  Py_DECREF(original);
  return DeferredError::from_exception(renamed);
}

double to_f64(PyObject* object) {
  // An exact float is read directly; anything else goes through PyFloat_AsDouble. That returns
  // -1.0 on error, which is also a valid value, so PyErr_Occurred tells the two apart.
  if (PyFloat_CheckExact(object)) return PyFloat_AS_DOUBLE(object);
  double value = PyFloat_AsDouble(object);
  if (value == -1.0 && PyErr_Occurred()) throw DeferredError::fetch();
  return value;
}

std::int64_t to_i64(PyObject* object) {
  // PyNumber_Index takes ints and objects with __index__ but refuses floats with a TypeError. An
  // out-of-range value makes PyLong_AsLongLong raise OverflowError, signalled by -1 plus a pending
  // error.
  PyObject* index = PyNumber_Index(object);
  if (index == nullptr) throw DeferredError::fetch();
  long long value = PyLong_AsLongLong(index);
  Py_DECREF(index);
  if (value == -1 && PyErr_Occurred()) throw DeferredError::fetch();
  return value;
}

std::uint64_t to_u64(PyObject* object) {
  PyObject* index = PyNumber_Index(object);
  if (index == nullptr) throw DeferredError::fetch();
  // A negative int raises OverflowError here; the error sentinel is the all-ones value, which is
  // checked together with PyErr_Occurred.
  unsigned long long value = PyLong_AsUnsignedLongLong(index);
  Py_DECREF(index);
  if (value == static_cast<unsigned long long>(-1) && PyErr_Occurred()) throw DeferredError::fetch();
  return value;
}

bool to_bool(PyObject* object) {
  // Only bool and NumPy's bool scalar pass; ints such as 0 or 1 fall through to the cast error at
  // the end.
  if (PyBool_Check(object)) return object == Py_True;
  // NumPy's bool scalar is accepted through its truth value.
  PyTypeObject* type = Py_TYPE(object);
  std::string_view type_name(type->tp_name);
  if (type_name == "numpy.bool" || type_name == "numpy.bool_") {
    if (type->tp_as_number == nullptr || type->tp_as_number->nb_bool == nullptr) {
      throw DeferredError::type_error("object of type '" + std::string(type_name) +
                                      "' does not define a '__bool__' conversion");
    }
    // nb_bool returns 1 or 0, or a negative value with an exception set.
    int truth = type->tp_as_number->nb_bool(object);
    if (truth < 0) throw DeferredError::fetch();
    return truth != 0;
  }
  throw DeferredError::type_error(cast_message(object, "bool"));
}

std::string to_str(PyObject* object) {
  if (!PyUnicode_Check(object)) throw DeferredError::type_error(cast_message(object, "str"));
  return std::string(utf8_of(object));
}

// Each getter goes through convert, so a TypeError from the conversion gains the argument's name.
double Args::f64(std::size_t i) const { return convert(i, to_f64); }
float Args::f32(std::size_t i) const { return static_cast<float>(convert(i, to_f64)); }
std::int64_t Args::i64(std::size_t i) const { return convert(i, to_i64); }
std::uint64_t Args::u64(std::size_t i) const { return convert(i, to_u64); }
bool Args::boolean(std::size_t i) const { return convert(i, to_bool); }
std::string Args::str(std::size_t i) const { return convert(i, to_str); }

std::int32_t Args::i32(std::size_t i) const {
  std::int64_t value = i64(i);
  // Checked after the 64-bit conversion, so 2**31 passes i64 and then fails here with "Python int
  // too large to convert to C int", outside convert's prefix.
  if (value < INT32_MIN || value > INT32_MAX) throw_range_error("int");
  return static_cast<std::int32_t>(value);
}

std::uint32_t Args::u32(std::size_t i) const {
  std::uint64_t value = u64(i);
  if (value > UINT32_MAX) throw_range_error("unsigned int");
  return static_cast<std::uint32_t>(value);
}

// Exposed so checked_integer in the header raises the same OverflowError text.
void throw_integer_range_error(const char* c_type) { throw_range_error(c_type); }

std::uint16_t Args::u16(std::size_t i) const {
  std::uint64_t value = u64(i);
  if (value > UINT16_MAX) throw_range_error("unsigned short");
  return static_cast<std::uint16_t>(value);
}

std::uint8_t Args::u8(std::size_t i) const {
  std::uint64_t value = u64(i);
  if (value > UINT8_MAX) throw_range_error("unsigned char");
  return static_cast<std::uint8_t>(value);
}

PyObject* expect_sequence(PyObject* object) {
  // A str satisfies PySequence_Check, so it is refused by name first; otherwise a string would be
  // taken as a sequence of characters.
  if (PyUnicode_Check(object)) throw DeferredError::type_error(common::system_texts::kStrIsNotASequence);
  // Sets and iterators have no order to keep: only true sequences pass.
  if (!PySequence_Check(object)) throw DeferredError::type_error(cast_message(object, "Sequence"));
  // Returns a new reference, a list or tuple as is, which the caller must release.
  PyObject* sequence = PySequence_Fast(object, "expected a sequence");
  if (sequence == nullptr) throw DeferredError::fetch();
  return sequence;
}

void expect_tuple_size(PyObject* tuple, Py_ssize_t expected) {
  // The caller must pass a real tuple; a length mismatch is a ValueError, for example "expected
  // tuple of length 2, but got tuple of length 3".
  Py_ssize_t actual = PyTuple_GET_SIZE(tuple);
  if (actual != expected) {
    throw DeferredError::value_error("expected tuple of length " + std::to_string(expected) +
                                     ", but got tuple of length " + std::to_string(actual));
  }
}

}  // namespace trekora::py
