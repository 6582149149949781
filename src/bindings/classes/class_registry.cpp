#include "bindings/classes/class_registry.hpp"

#include "bindings/frame/errors.hpp"

#include <array>
#include <mutex>
#include <string>

namespace trekora::py {

namespace {
constexpr std::array<const char*, kClassCount> kNames = {
    "RoadNetworkHandle", "FilterConfig",   "OutlierConfig",      "SimplifyConfig",
    "SegmentConfig",     "InterpolationConfig", "DistanceConfig", "SmoothConfig",
    "NextLocationModels", "PrivacyRiskResult",
};
}  // namespace

const char* class_name(ClassId id) { return kNames[static_cast<std::size_t>(id)]; }

// Placeholder type objects until the classes are built: plain, final types
// named "builtins.<Class>".
PyTypeObject* class_type_object(ClassId id) {
  static std::array<PyObject*, kClassCount> types{};
  auto index = static_cast<std::size_t>(id);
  if (types[index] == nullptr) {
    static std::array<std::string, kClassCount> qualified;
    qualified[index] = std::string("builtins.") + kNames[index];
    static PyType_Slot slots[] = {{0, nullptr}};
    PyType_Spec spec{qualified[index].c_str(), sizeof(PyObject), 0, Py_TPFLAGS_DEFAULT, slots};
    PyObject* type = PyType_FromSpec(&spec);
    if (type == nullptr) throw DeferredError::fetch();
    types[index] = type;
  }
  return reinterpret_cast<PyTypeObject*>(types[index]);
}

}  // namespace trekora::py
