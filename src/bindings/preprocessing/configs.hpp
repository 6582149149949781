// The preprocessing configuration classes as kernels take them:
//   auto config = take_config<preprocessing::FilterConfig>(a, 5);
#pragma once

#include "bindings/classes/class_object.hpp"
#include "core/preprocessing/config.hpp"

namespace trekora::py {

template <>
struct ClassOf<preprocessing::FilterConfig> {
  static constexpr ClassId id = ClassId::FilterConfig;
};
template <>
struct ClassOf<preprocessing::SegmentConfig> {
  static constexpr ClassId id = ClassId::SegmentConfig;
};
template <>
struct ClassOf<preprocessing::OutlierConfig> {
  static constexpr ClassId id = ClassId::OutlierConfig;
};
template <>
struct ClassOf<preprocessing::SimplifyConfig> {
  static constexpr ClassId id = ClassId::SimplifyConfig;
};

}  // namespace trekora::py
