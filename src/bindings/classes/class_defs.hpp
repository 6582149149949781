// The static description of each class, defined in the class's own binding
// file (constructor, attributes, methods) and read by the registry.
#pragma once

#include "bindings/classes/class_registry.hpp"

namespace trekora::py {

extern const ClassDef kRoadNetworkHandleClass;
extern const ClassDef kFilterConfigClass;
extern const ClassDef kOutlierConfigClass;
extern const ClassDef kSimplifyConfigClass;
extern const ClassDef kSegmentConfigClass;
extern const ClassDef kInterpolationConfigClass;
extern const ClassDef kDistanceConfigClass;
extern const ClassDef kSmoothConfigClass;
extern const ClassDef kNextLocationModelsClass;
extern const ClassDef kPrivacyRiskResultClass;

}  // namespace trekora::py
