/*
 * Turns a callable's documentation text into a ParameterList: its names, how many are required,
 * and default values built as Python objects. parameters_of parses each CallableDef once, under a
 * mutex, and caches the result for the life of the process. Args relies on that cache for every
 * call, and on parse's rule that required parameters come before any with a default.
 */
#include "bindings/frame/callable.hpp"

#include "bindings/frame/errors.hpp"

#include <cmath>
#include <mutex>
#include <string_view>
#include <unordered_map>

namespace trekora::py {

namespace {

// A default as written in a text signature: None, True, False, an int, a
// float, a double-quoted str, or "..." (positive infinity, shown so because
// the signature syntax has no literal for it).
PyObject* parse_default(std::string_view text) {
  if (text == "None") return Py_NewRef(Py_None);
  if (text == "True") return Py_NewRef(Py_True);
  if (text == "False") return Py_NewRef(Py_False);
  if (text == "...") return PyFloat_FromDouble(HUGE_VAL);
  std::string owned(text);
  // A quoted default loses its first and last characters, with no escape handling; for example
  // "\"utc\"" becomes utc.
  if (!owned.empty() && owned.front() == '"') {
    return PyUnicode_FromStringAndSize(owned.data() + 1, static_cast<Py_ssize_t>(owned.size()) - 2);
  }
  // Any '.', 'e' or 'E' makes a float, so "1e3" gives 1000.0 and "0.5" gives 0.5; other text is
  // read as a base-10 int, for example "-5".
  if (owned.find_first_of(".eE") != std::string::npos) {
    return PyFloat_FromDouble(std::stod(owned));
  }
  return PyLong_FromString(owned.c_str(), nullptr, 10);
}

ParameterList parse(const CallableDef& def) {
  ParameterList list;
  list.full_name =
      def.class_name != nullptr ? std::string(def.class_name) + "." + def.name + "()" : std::string(def.name) + "()";
  std::string_view doc(def.doc);
  auto open = doc.find('(');
  // The signature must end with ")\n--\n\n"; without it the definition is a build fault, not a
  // user error.
  auto close = doc.find(")\n--\n\n");
  if (open == std::string_view::npos || close == std::string_view::npos || close < open) {
    throw InternalFailure("malformed text signature for " + list.full_name);
  }
  std::string_view inner = doc.substr(open + 1, close - open - 1);
  while (!inner.empty()) {
    // Items are split only on ", " exactly, so "a, b=1" gives the items "a" and "b=1".
    auto comma = inner.find(", ");
    std::string_view item = inner.substr(0, comma);
    inner = comma == std::string_view::npos ? std::string_view{} : inner.substr(comma + 2);
    // The "$self" marker is skipped, so self never takes a matchable slot.
    if (item == "$self") continue;
    Parameter parameter;
    auto equals = item.find('=');
    parameter.name = std::string(item.substr(0, equals));
    if (equals != std::string_view::npos) {
      std::string_view value = item.substr(equals + 1);
      parameter.default_value = parse_default(value);
      // A null from PyLong_FromString or the other constructors leaves a Python error pending,
      // which is raised here.
      if (parameter.default_value == nullptr) throw DeferredError::fetch();
      parameter.default_is_none = value == "None";
    } else {
      // Keeps required parameters in indices 0 to required-1, which fill_defaults and
      // missing_arguments depend on.
      if (list.required != list.parameters.size()) {
        throw InternalFailure("required parameter after a default in " + list.full_name);
      }
      ++list.required;
    }
    list.parameters.push_back(std::move(parameter));
  }
  return list;
}

}  // namespace

const ParameterList& parameters_of(const CallableDef& def) {
  // Node-based map: references stay valid while other entries are added.
  static std::mutex mutex;
  static std::unordered_map<const CallableDef*, ParameterList> parsed;
  std::lock_guard lock(mutex);
  auto found = parsed.find(&def);
  // If parse throws, nothing is stored, so the next call parses again.
  if (found == parsed.end()) found = parsed.emplace(&def, parse(def)).first;
  return found->second;
}

}  // namespace trekora::py
