/*
 * Validates signed input columns and builds the read-only network. Lengths are checked first, then
 * the id and weight columns are copied into unsigned vectors that reject negatives, and only then
 * do reduce_edge_rows and contract_graph run on those copies. The edge lengths are read straight
 * from the caller's span, and the coordinates are copied into the network.
 */
#include "core/routing/road_network.hpp"

#include <string>
#include <utility>

namespace trekora::routing {

common::Status check_same_length(std::size_t a, std::size_t b, const char* subject) {
  // An empty status means the lengths agree.
  if (a != b) return common::refuse(std::string(subject) + " must have the same length");
  return {};
}

namespace {

// A private copy of a column whose values are ids or weights: another thread
// may rewrite the caller's buffer, and these values decide where the graph
// is written.
common::Result<std::vector<std::uint64_t>> checked_nonnegative_ids(std::span<const std::int64_t> values,
                                                                   const char* name) {
  std::vector<std::uint64_t> copy(values.size());
  for (std::size_t i = 0; i < values.size(); ++i) {
    // Each value is read once into a local, so the value checked is the value stored even if the
    // buffer changes meanwhile.
    const std::int64_t value = values[i];
    // The first negative value refuses the whole column, naming it.
    if (value < 0) return common::refuse(std::string(name) + " must be non-negative");
    copy[i] = static_cast<std::uint64_t>(value);
  }
  return copy;
}

}  // namespace

common::Result<RoadNetwork> build_road_network(const RoadNetworkColumns& columns) {
  // The checks are listed in order; the first one that refuses is what the caller sees.
  TREKORA_TRY(common::first_refusal(
      [&] { return check_same_length(columns.edge_from.size(), columns.edge_to.size(), "edge_from and edge_to"); },
      [&] { return check_same_length(columns.edge_from.size(), columns.edge_weight_ds.size(), "edge arrays"); },
      [&] { return check_same_length(columns.edge_from.size(), columns.edge_length_m.size(), "edge arrays"); },
      [&] { return check_same_length(columns.node_lat.size(), columns.node_lng.size(), "node_lat and node_lng"); }));
  auto from = checked_nonnegative_ids(columns.edge_from, "edge_from");
  if (!from.ok()) return std::move(from).refusal();
  auto to = checked_nonnegative_ids(columns.edge_to, "edge_to");
  if (!to.ok()) return std::move(to).refusal();
  auto weight = checked_nonnegative_ids(columns.edge_weight_ds, "edge_weight_ds");
  if (!weight.ok()) return std::move(weight).refusal();

  // The spans passed in point into the private copies, which live until this function returns.
  auto graph = reduce_edge_rows({from.value(), to.value(), weight.value(), columns.edge_length_m});
  if (!graph.ok()) return std::move(graph).refusal();
  RoadNetwork network;
  network.graph = std::move(graph).value();
  // Contracted from network.graph after the move, so the hierarchy is built from the stored graph.
  network.hierarchy = contract_graph(network.graph);
  network.node_lat.assign(columns.node_lat.begin(), columns.node_lat.end());
  network.node_lng.assign(columns.node_lng.begin(), columns.node_lng.end());
  return network;
}

}  // namespace trekora::routing
