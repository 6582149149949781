// Batches of origin-destination pairs answered on a road network.
//
// The pairs are cut into fixed chunks of max(1, n / (4 T)) pairs (T the pool
// size), about four per worker; chunks run in parallel, each answering its
// pairs in order with the path calculator of the worker running it, and the
// results are joined in chunk order. Routes and distances therefore do not
// depend on the pool size; edge-flow totals do, in their last bits, because
// each chunk sums its own flows first.
//
// A pair has no route when an id is negative, at or above the network's
// node count, or not connected; a pair whose two ids are one node below the
// node count is a route of that single node.
#pragma once

#include "core/common/refusal.hpp"
#include "core/routing/road_network.hpp"

#include <cstdint>
#include <span>
#include <vector>

namespace trekora::routing {

struct OdPairs {
  std::span<const std::int64_t> from;
  std::span<const std::int64_t> to;
};

struct RouteBatch {
  std::vector<double> lats;
  std::vector<double> lngs;
  std::vector<std::int64_t> cumulative_weights;
  std::vector<std::uint8_t> found;
  std::vector<std::uint64_t> starts;
  std::vector<std::uint64_t> ends;
};

struct DistanceBatch {
  std::vector<double> distance_m;
  std::vector<std::uint8_t> found;
};

struct EdgeFlows {
  std::vector<std::uint64_t> from;
  std::vector<std::uint64_t> to;
  std::vector<double> total;
  double unrouted = -0.0;
};

// Every pair's route points (coordinates and cumulative weight, thinned to
// `max_waypoints` as core/routing/waypoints.hpp does); nodes without a
// coordinate row give no point but their edges still count.
RouteBatch batch_routes(const RoadNetwork& network, OdPairs pairs, std::uint64_t max_waypoints);

// Every pair's route length in metres: the sum of its edges' lengths.
DistanceBatch batch_distances(const RoadNetwork& network, OdPairs pairs);

// Each pair's flow added to every edge of its route, totals per edge,
// largest first (ties by edge); the flow of pairs without a route is
// summed apart. Refused: a NaN or infinite flow.
common::Result<EdgeFlows> route_edge_flows(const RoadNetwork& network, OdPairs pairs, std::span<const double> flows);

}  // namespace trekora::routing
