// The class RoadNetworkHandle: a road network prepared once for many
// routing and snapping queries.
#pragma once

#include "bindings/classes/class_object.hpp"
#include "core/routing/road_network.hpp"

namespace trekora::py {

// The native value: the reduced graph, its hierarchy and the node
// coordinates (core/routing/road_network.hpp); a default value is the empty
// network.
struct RoadNetworkHandleValue {
  routing::RoadNetwork network;
};

template <>
struct ClassOf<RoadNetworkHandleValue> {
  static constexpr ClassId id = ClassId::RoadNetworkHandle;
};

}  // namespace trekora::py
