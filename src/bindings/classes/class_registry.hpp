// The ten classes of the module and their type objects.
//
// Each class is described once, statically (`ClassDef`, defined next to the
// class's constructor and attributes); its Python type object is built from
// that description on first use and kept for the life of the process.
#pragma once

#include "bindings/frame/python.hpp"

#include <cstddef>

namespace trekora::py {

enum class ClassId : std::size_t {
  RoadNetworkHandle,
  FilterConfig,
  OutlierConfig,
  SimplifyConfig,
  SegmentConfig,
  InterpolationConfig,
  DistanceConfig,
  SmoothConfig,
  NextLocationModels,
  PrivacyRiskResult,
};
inline constexpr std::size_t kClassCount = 10;

const char* class_name(ClassId id);

// What the type object is made of. The attribute and method arrays are kept
// by the interpreter for the life of the type, so they are static; both end
// with a zeroed entry.
struct ClassDef {
  const char* doc;          // "Class(params)\n--\n\nbody"; nullptr: no documentation
  newfunc constructor;      // nullptr: the class cannot be instantiated from Python
  destructor release;       // drops the native value and frees the object
  Py_ssize_t basic_size;    // header, native value and borrow counter
  PyGetSetDef* attributes;  // nullptr: none
  PyMethodDef* methods;     // nullptr: none
  lenfunc length;           // nullptr: no length
};

// The class's type object (borrowed, kept for the process), created on first
// use. Throws DeferredError when creation fails: registration passes that
// error on, so a failed creation fails the import.
PyTypeObject* class_type_object(ClassId id);

// As class_type_object, for every other caller: a failed creation is reported
// through the interpreter's unraisable hook and becomes an internal failure.
PyTypeObject* require_class_type(ClassId id);

}  // namespace trekora::py
