// Static descriptions of everything Python can call: module functions,
// methods and constructors.
//
// The documentation text is the single source: its first line is the text
// signature ("name(a, b=1)"), from which the parameter names, the number of
// required parameters and the default values are parsed once, on first use.
#pragma once

#include "bindings/frame/python.hpp"

#include <cstddef>
#include <string>
#include <vector>

namespace trekora::py {

class Args;

// A body receives matched arguments and returns a new reference; it refuses
// by throwing DeferredError and fails internally by throwing InternalFailure.
using Body = PyObject* (*)(Args&);

// How a function takes its column arguments: most accept anything with
// `__arrow_c_array__` or the buffer protocol; a few accept Arrow arrays only
// and refuse the rest with "expected Arrow array for {name}".
enum class ColumnImport : unsigned char { ArrowOrBuffer, ArrowOnly };

struct CallableDef {
  const char* name;        // "__new__" for constructors
  const char* class_name;  // nullptr for module functions
  const char* doc;         // "sig(...)\n--\n\nbody"
  Body body;               // nullptr: registered, not built yet
  ColumnImport columns = ColumnImport::ArrowOrBuffer;
};

struct Parameter {
  std::string name;
  PyObject* default_value = nullptr;  // nullptr when required; owned, immortal
  bool default_is_none = false;       // an explicit None means "omitted"
};

struct ParameterList {
  std::string full_name;  // "name()" or "Class.name()", as messages show it
  std::vector<Parameter> parameters;
  std::size_t required = 0;
};

// Parsed from `def.doc` on first use (the lock is held), kept for the process.
const ParameterList& parameters_of(const CallableDef& def);

}  // namespace trekora::py
