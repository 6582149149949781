// The preprocessing configuration classes as kernels take them:
//   const auto config = a.config<preprocessing::FilterConfig>(5);
#pragma once

#include "bindings/classes/class_object.hpp"
#include "core/preprocessing/config.hpp"

namespace trekora::py {

TREKORA_CLASS_OF(preprocessing::FilterConfig, FilterConfig);
TREKORA_CLASS_OF(preprocessing::SegmentConfig, SegmentConfig);
TREKORA_CLASS_OF(preprocessing::OutlierConfig, OutlierConfig);
TREKORA_CLASS_OF(preprocessing::SimplifyConfig, SimplifyConfig);

}  // namespace trekora::py
