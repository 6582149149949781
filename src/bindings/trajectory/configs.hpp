// The reconstruction configuration classes as kernels take them:
//   const auto config = a.config<trajectory::SmoothConfig>(5);
#pragma once

#include "bindings/classes/class_object.hpp"
#include "core/trajectory/config.hpp"

namespace trekora::py {

TREKORA_CLASS_OF(trajectory::DistanceConfig, DistanceConfig);
TREKORA_CLASS_OF(trajectory::InterpolationConfig, InterpolationConfig);
TREKORA_CLASS_OF(trajectory::SmoothConfig, SmoothConfig);

}  // namespace trekora::py
