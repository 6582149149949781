// The road network a handle holds: the reduced graph, its contraction
// hierarchy and the node coordinates, built once and read-only afterwards,
// so any number of threads may query it at once.
#pragma once

#include "core/common/refusal.hpp"
#include "core/routing/contraction_hierarchy.hpp"
#include "core/routing/road_graph.hpp"

#include <cstdint>
#include <span>
#include <vector>

namespace trekora::routing {

struct RoadNetworkColumns {
  std::span<const std::int64_t> edge_from;
  std::span<const std::int64_t> edge_to;
  std::span<const std::int64_t> edge_weight_ds;
  std::span<const double> edge_length_m;
  std::span<const double> node_lat;
  std::span<const double> node_lng;
};

struct RoadNetwork {
  RoadGraph graph;
  ContractionHierarchy hierarchy;
  std::vector<double> node_lat;
  std::vector<double> node_lng;
};

// "{subject} must have the same length" when the lengths differ.
common::Status check_same_length(std::size_t a, std::size_t b, const char* subject);

// The checks in the system's order (lengths, then non-negative ids and
// weights), then the reduction and the hierarchy. Honours cancellation.
common::Result<RoadNetwork> build_road_network(const RoadNetworkColumns& columns);

}  // namespace trekora::routing
