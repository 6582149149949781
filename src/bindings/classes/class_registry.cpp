#include "bindings/classes/class_registry.hpp"

#include "bindings/classes/class_defs.hpp"
#include "bindings/frame/errors.hpp"
#include "bindings/frame/gil.hpp"

#include <array>
#include <atomic>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace trekora::py {

namespace {

// "builtins.<Class>": the interpreter takes the part before the point as
// `__module__`, so the classes present themselves as builtins.
constexpr std::string_view kModulePrefix = "builtins.";
constexpr std::array<const char*, kClassCount> kTypeNames = {
    "builtins.RoadNetworkHandle",  "builtins.FilterConfig",        "builtins.OutlierConfig",  "builtins.SimplifyConfig",
    "builtins.SegmentConfig",      "builtins.InterpolationConfig", "builtins.DistanceConfig", "builtins.SmoothConfig",
    "builtins.NextLocationModels", "builtins.PrivacyRiskResult",
};

constexpr std::array<const ClassDef*, kClassCount> kDefinitions = {
    &kRoadNetworkHandleClass,  &kFilterConfigClass,        &kOutlierConfigClass,  &kSimplifyConfigClass,
    &kSegmentConfigClass,      &kInterpolationConfigClass, &kDistanceConfigClass, &kSmoothConfigClass,
    &kNextLocationModelsClass, &kPrivacyRiskResultClass,
};

std::size_t index_of(ClassId id) { return static_cast<std::size_t>(id); }

template <class Function>
void* slot_function(Function function) {
  return reinterpret_cast<void*>(function);
}

// Neither the base-type flag (no Python subclass) nor the collector flag (an
// instance holds no Python reference, so it can take part in no cycle).
PyObject* create_class_type_object(ClassId id) {
  const ClassDef& def = *kDefinitions[index_of(id)];
  std::vector<PyType_Slot> slots;
  slots.push_back({Py_tp_base, &PyBaseObject_Type});
  slots.push_back({Py_tp_dealloc, slot_function(def.release)});
  if (def.doc != nullptr && def.doc[0] != '\0') slots.push_back({Py_tp_doc, const_cast<char*>(def.doc)});
  if (def.constructor != nullptr) slots.push_back({Py_tp_new, slot_function(def.constructor)});
  if (def.attributes != nullptr) slots.push_back({Py_tp_getset, def.attributes});
  if (def.methods != nullptr) slots.push_back({Py_tp_methods, def.methods});
  if (def.length != nullptr) slots.push_back({Py_mp_length, slot_function(def.length)});
  slots.push_back({0, nullptr});

  unsigned int flags = Py_TPFLAGS_DEFAULT;
  // Without this flag the type would inherit the plain object constructor and
  // hand out instances whose native value was never built.
  if (def.constructor == nullptr) flags |= Py_TPFLAGS_DISALLOW_INSTANTIATION;

  PyType_Spec spec{kTypeNames[index_of(id)], static_cast<int>(def.basic_size), 0, flags, slots.data()};
  return PyType_FromSpec(&spec);
}

std::array<std::atomic<PyObject*>, kClassCount> created_types{};
std::array<std::mutex, kClassCount> creation_mutexes;

}  // namespace

const char* class_name(ClassId id) { return kTypeNames[index_of(id)] + kModulePrefix.size(); }

PyTypeObject* class_type_object(ClassId id) {
  auto& created = created_types[index_of(id)];
  if (PyObject* type = created.load(std::memory_order_acquire)) return reinterpret_cast<PyTypeObject*>(type);

  // A thread that finds another one creating the type waits without the
  // interpreter lock, which the creating thread may need.
  std::unique_lock lock(creation_mutexes[index_of(id)], std::defer_lock);
  if (!lock.try_lock()) without_gil([&] { lock.lock(); });
  if (PyObject* type = created.load(std::memory_order_acquire)) return reinterpret_cast<PyTypeObject*>(type);

  PyObject* type = create_class_type_object(id);
  if (type == nullptr) throw DeferredError::fetch();
  created.store(type, std::memory_order_release);
  return reinterpret_cast<PyTypeObject*>(type);
}

PyTypeObject* require_class_type(ClassId id) {
  try {
    return class_type_object(id);
  } catch (DeferredError& error) {
    std::move(error).restore();
    PyErr_WriteUnraisable(nullptr);
    throw InternalFailure(std::string("failed to create type object for `") + class_name(id) + "`");
  }
}

}  // namespace trekora::py
