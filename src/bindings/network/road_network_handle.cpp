#include "bindings/network/road_network_handle.hpp"

#include "bindings/classes/class_defs.hpp"

namespace trekora::py {

namespace {

// Constructor and methods match their arguments and then report that they
// are not built yet (descriptions without a body).
constexpr CallableDef kNewRoadNetworkHandle{
    "__new__", "RoadNetworkHandle",
    "RoadNetworkHandle(edge_from, edge_to, edge_weight_ds, edge_length_m, node_lat, node_lng)\n--\n\n"
    "A road (or rail) network prepared once (contraction hierarchy) and reused\n"
    "for Arrow-native snapping and routing queries.",
    nullptr};

constexpr CallableDef kBatchNearestNodes{"batch_nearest_nodes", "RoadNetworkHandle",
                                         "batch_nearest_nodes($self, latitudes, longitudes, max_distance_m)\n--\n\n",
                                         nullptr};
constexpr CallableDef kBatchRoutes{"batch_routes", "RoadNetworkHandle",
                                   "batch_routes($self, from_nodes, to_nodes, max_waypoints)\n--\n\n", nullptr};
constexpr CallableDef kRouteEdgeFlows{"route_edge_flows", "RoadNetworkHandle",
                                      "route_edge_flows($self, from_nodes, to_nodes, flows)\n--\n\n", nullptr};
constexpr CallableDef kBatchDistances{"batch_distances", "RoadNetworkHandle",
                                      "batch_distances($self, from_nodes, to_nodes)\n--\n\n", nullptr};

PyMethodDef road_network_handle_methods[] = {
    method<kBatchNearestNodes>(), method<kBatchRoutes>(), method<kRouteEdgeFlows>(), method<kBatchDistances>(), {},
};

}  // namespace

const ClassDef kRoadNetworkHandleClass =
    constructible_class<RoadNetworkHandleValue, kNewRoadNetworkHandle>(nullptr, road_network_handle_methods);

}  // namespace trekora::py
