/*
 * Binds the Python class RoadNetworkHandle. Its constructor builds a routing network from six
 * Arrow columns of edges and node coordinates, with the interpreter lock held. Each of its four
 * methods holds a shared borrow of the handle, reads Arrow columns, checks that paired columns
 * have equal lengths, and runs the routing call with the lock released. Every method answers with
 * a tuple of Arrow arrays. The module function nearest_nodes_arrow snaps coordinates to reference
 * coordinates given by the caller, using the same distance threshold, without needing a handle.
 */
#include "bindings/network/road_network_handle.hpp"

#include "bindings/binding.hpp"
#include "bindings/classes/class_defs.hpp"
#include "core/routing/batch_routing.hpp"
#include "core/routing/nearest_nodes.hpp"

#include <utility>

namespace trekora::py {

namespace {

using Handle = SharedBorrow<RoadNetworkHandleValue>;

// Preparation is long on a large network and holds the interpreter lock;
// Ctrl-C still stops it.
PyObject* new_road_network_handle(Args& a) {
  // The six edge and node columns sit at positions 0 to 5, and the constructor takes no scalars.
  auto columns = a.imported_columns(6);
  const auto edge_from = a.column<std::int64_t>(0, columns);
  const auto edge_to = a.column<std::int64_t>(1, columns);
  const auto edge_weight_ds = a.column<std::int64_t>(2, columns);
  const auto edge_length_m = a.column<double>(3, columns);
  const auto node_lat = a.column<double>(4, columns);
  const auto node_lng = a.column<double>(5, columns);
  // The spans point into the column locals, which stay alive while the network is built.
  routing::RoadNetwork network = unwrap(interruptible([&] {
    return routing::build_road_network({edge_from.span(), edge_to.span(), edge_weight_ds.span(),
                                        edge_length_m.span(), node_lat.span(), node_lng.span()});
  }));
  // The built network is moved into the instance; a default value is the empty network.
  return new_instance(a.self(), RoadNetworkHandleValue{std::move(network)});
}

// The origin and destination columns of a routing method, lengths checked.
struct PairColumns {
  ArrowColumn<std::int64_t> from;
  ArrowColumn<std::int64_t> to;
  // The spans point into from and to, so the OdPairs must not outlive this PairColumns.
  routing::OdPairs pairs() const { return {from.span(), to.span()}; }
};

// The origin and destination columns are always at positions 0 and 1, so every caller must import
// at least two columns. A length mismatch raises an error that names from_nodes and to_nodes.
PairColumns pair_columns(const Args& a, ImportedColumns& columns) {
  PairColumns pairs{a.column<std::int64_t>(0, columns), a.column<std::int64_t>(1, columns)};
  unwrap(routing::check_same_length(pairs.from.length, pairs.to.length, "from_nodes and to_nodes"));
  return pairs;
}

PyObject* batch_routes(Args& a) {
  // The borrow lasts until return, so the network stays readable while the routing runs without
  // the lock.
  const Handle handle(a.self());
  auto columns = a.imported_columns(2);
  // The scalar at position 2 is read before the pair columns are taken.
  const auto max_waypoints = a.scalar<std::uint64_t>(2);
  const PairColumns pairs = pair_columns(a, columns);
  // The result is used directly, with no unwrap, unlike route_edge_flows.
  routing::RouteBatch routes =
      without_gil([&] { return routing::batch_routes(handle->network, pairs.pairs(), max_waypoints); });
  // The found flags become an Arrow boolean array through bool_vec_to_arrow_array, while the other
  // five vectors are moved into their arrays.
  return tuple_of(owned(vec_to_arrow_object(std::move(routes.lats))),
                  owned(vec_to_arrow_object(std::move(routes.lngs))),
                  owned(vec_to_arrow_object(std::move(routes.cumulative_weights))),
                  owned(wrap_array(bool_vec_to_arrow_array(routes.found))),
                  owned(vec_to_arrow_object(std::move(routes.starts))),
                  owned(vec_to_arrow_object(std::move(routes.ends))));
}

PyObject* batch_distances(Args& a) {
  const Handle handle(a.self());
  auto columns = a.imported_columns(2);
  const PairColumns pairs = pair_columns(a, columns);
  routing::DistanceBatch distances =
      without_gil([&] { return routing::batch_distances(handle->network, pairs.pairs()); });
  return tuple_of(owned(vec_to_arrow_object(std::move(distances.distance_m))),
                  owned(wrap_array(bool_vec_to_arrow_array(distances.found))));
}

// The flows column sits at position 2, after the pair columns, in a three-column import.
PyObject* route_edge_flows(Args& a) {
  const Handle handle(a.self());
  auto columns = a.imported_columns(3);
  const PairColumns pairs = pair_columns(a, columns);
  const auto flows = a.column<double>(2, columns);
  // from and to were already checked against each other, so this check makes all three columns the
  // same length.
  unwrap(routing::check_same_length(pairs.from.length, flows.length, "node and flow arrays"));
  routing::EdgeFlows edge_flows = unwrap(
      without_gil([&] { return routing::route_edge_flows(handle->network, pairs.pairs(), flows.span()); }));
  // unrouted is a single value converted with to_python and placed fourth, after the three edge
  // arrays.
  return tuple_of(owned(vec_to_arrow_object(std::move(edge_flows.from))),
                  owned(vec_to_arrow_object(std::move(edge_flows.to))),
                  owned(vec_to_arrow_object(std::move(edge_flows.total))), owned(to_python(edge_flows.unrouted)));
}

// This helper is shared by the method and the module function, and returns the index and distance
// arrays in that order.
PyObject* nearest_result(routing::NearestNodes&& nearest) {
  return tuple_of(owned(vec_to_arrow_object(std::move(nearest.index))),
                  owned(vec_to_arrow_object(std::move(nearest.distance_m))));
}

PyObject* batch_nearest_nodes(Args& a) {
  const Handle handle(a.self());
  auto columns = a.imported_columns(2);
  const auto max_distance_m = a.scalar<double>(2);
  const auto latitudes = a.column<double>(0, columns);
  const auto longitudes = a.column<double>(1, columns);
  unwrap(routing::check_same_length(latitudes.length, longitudes.length, "latitudes and longitudes"));
  // The reference is bound while the borrow is held, and the node coordinates serve as the
  // reference points.
  const routing::RoadNetwork& network = handle->network;
  routing::NearestNodes nearest = without_gil([&] {
    return routing::nearest_nodes(latitudes.span(), longitudes.span(), network.node_lat, network.node_lng);
  });
  // The threshold is applied after the lock is back, to the nearest results already computed.
  routing::apply_distance_threshold(nearest, max_distance_m);
  return nearest_result(std::move(nearest));
}

constexpr CallableDef kNewRoadNetworkHandle{
    "__new__", "RoadNetworkHandle",
    "RoadNetworkHandle(edge_from, edge_to, edge_weight_ds, edge_length_m, node_lat, node_lng)\n--\n\n"
    "A road (or rail) network prepared once (contraction hierarchy) and reused\n"
    "for Arrow-native snapping and routing queries.",
    &new_road_network_handle};

constexpr CallableDef kBatchNearestNodes{"batch_nearest_nodes", "RoadNetworkHandle",
                                         "batch_nearest_nodes($self, latitudes, longitudes, max_distance_m)\n--\n\n",
                                         &batch_nearest_nodes};
constexpr CallableDef kBatchRoutes{"batch_routes", "RoadNetworkHandle",
                                   "batch_routes($self, from_nodes, to_nodes, max_waypoints)\n--\n\n", &batch_routes};
constexpr CallableDef kRouteEdgeFlows{"route_edge_flows", "RoadNetworkHandle",
                                      "route_edge_flows($self, from_nodes, to_nodes, flows)\n--\n\n",
                                      &route_edge_flows};
constexpr CallableDef kBatchDistances{"batch_distances", "RoadNetworkHandle",
                                      "batch_distances($self, from_nodes, to_nodes)\n--\n\n", &batch_distances};

// CPython requires the zeroed entry at the end of this table to mark where it stops.
PyMethodDef road_network_handle_methods[] = {
    method<kBatchNearestNodes>(), method<kBatchRoutes>(), method<kRouteEdgeFlows>(), method<kBatchDistances>(), {},
};

}  // namespace

namespace bodies {

// This module function uses no handle. Query coordinates sit at positions 0 and 1, reference
// coordinates at 2 and 3, and the threshold at 4.
PyObject* nearest_nodes_arrow(Args& a) {
  auto columns = a.imported_columns(4);
  const auto max_distance_m = a.scalar<double>(4);
  const auto query_lat = a.column<double>(0, columns);
  const auto query_lng = a.column<double>(1, columns);
  const auto reference_lat = a.column<double>(2, columns);
  const auto reference_lng = a.column<double>(3, columns);
  unwrap(routing::check_same_length(query_lat.length, query_lng.length, "query coordinates"));
  // Query and reference lengths are checked separately, so the two sets may differ in size.
  unwrap(routing::check_same_length(reference_lat.length, reference_lng.length, "reference coordinates"));
  routing::NearestNodes nearest = without_gil([&] {
    return routing::nearest_nodes(query_lat.span(), query_lng.span(), reference_lat.span(), reference_lng.span());
  });
  routing::apply_distance_threshold(nearest, max_distance_m);
  return nearest_result(std::move(nearest));
}

}  // namespace bodies

// Unlike NextLocationModels, this class has no length entry.
const ClassDef kRoadNetworkHandleClass =
    constructible_class<RoadNetworkHandleValue, kNewRoadNetworkHandle>(nullptr, road_network_handle_methods);

}  // namespace trekora::py
