// The ten classes of the module and their type objects.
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

// The class's type object (borrowed, kept for the process), created on first
// use. Throws DeferredError when creation fails.
PyTypeObject* class_type_object(ClassId id);

}  // namespace trekora::py
