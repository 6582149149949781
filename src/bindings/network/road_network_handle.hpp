// The class RoadNetworkHandle: a road network prepared once for many
// routing and snapping queries.
#pragma once

#include "bindings/classes/class_object.hpp"

namespace trekora::py {

// The native value: the prepared graph, the node coordinates and the edge
// weight and length tables, once graph preparation is built.
struct RoadNetworkHandleValue {};

template <>
struct ClassOf<RoadNetworkHandleValue> {
  static constexpr ClassId id = ClassId::RoadNetworkHandle;
};

}  // namespace trekora::py
