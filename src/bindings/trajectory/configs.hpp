// The reconstruction configuration classes as kernels take them:
//   auto config = take_config<trajectory::SmoothConfig>(a, 5);
#pragma once

#include "bindings/classes/class_object.hpp"
#include "core/trajectory/config.hpp"

namespace trekora::py {

template <>
struct ClassOf<trajectory::DistanceConfig> {
  static constexpr ClassId id = ClassId::DistanceConfig;
};
template <>
struct ClassOf<trajectory::InterpolationConfig> {
  static constexpr ClassId id = ClassId::InterpolationConfig;
};
template <>
struct ClassOf<trajectory::SmoothConfig> {
  static constexpr ClassId id = ClassId::SmoothConfig;
};

}  // namespace trekora::py
