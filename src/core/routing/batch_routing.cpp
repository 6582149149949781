/*
 * Answers batches of origin-destination pairs on a road network with contraction-hierarchy
 * searches: the points of each route, the length of each route, or the flow carried per edge. Each
 * entry point splits the pairs into chunks on the pool; for_each_trip reads each pair once,
 * resolve turns it into a Trip, and Calculators gives each worker thread its own PathCalculator.
 * Route and distance outputs follow pair order, through a chunk-order merge or direct writes to
 * each pair's slot.
 */
#include "core/routing/batch_routing.hpp"

#include "core/common/parallel.hpp"
#include "core/routing/path_calculator.hpp"
#include "core/routing/waypoints.hpp"

#include <absl/container/flat_hash_map.h>
#include <tbb/enumerable_thread_specific.h>

#include <algorithm>
#include <cmath>
#include <optional>

namespace trekora::routing {

namespace {

// About four chunks per thread, at least one pair each: 1000 pairs on 8 threads gives chunks of
// 31.
std::size_t chunk_length(std::size_t pairs) {
  return std::max<std::size_t>(1, pairs / (4 * std::max<std::size_t>(common::thread_count(), 1)));
}

// What a pair asks of the graph.
struct Trip {
  enum Kind { NoRoute, OneNode, Search } kind = NoRoute;
  CompactNode from = 0;
  CompactNode to = 0;
};

// Equal ids become OneNode before any compact lookup, so they are found even for a node without a
// compact id; other pairs need both ends to have one.
Trip resolve(const RoadGraph& graph, std::int64_t from, std::int64_t to) {
  if (from < 0 || to < 0) return {};
  const auto from_id = static_cast<std::uint64_t>(from);
  const auto to_id = static_cast<std::uint64_t>(to);
  if (from_id >= graph.node_count || to_id >= graph.node_count) return {};
  if (from_id == to_id) return {Trip::OneNode};
  const auto source = graph.compact_of(from_id);
  const auto target = graph.compact_of(to_id);
  if (!source || !target) return {};
  return {Trip::Search, *source, *target};
}

// One path calculator per worker thread, made when the worker first needs it.
class Calculators {
 public:
  explicit Calculators(const ContractionHierarchy& hierarchy) : hierarchy_(hierarchy) {}
  // The thread's calculator is created on first use and reused by later chunks on that thread.
  PathCalculator& local() {
    std::optional<PathCalculator>& calculator = per_thread_.local();
    if (!calculator) calculator.emplace(hierarchy_);
    return *calculator;
  }

 private:
  const ContractionHierarchy& hierarchy_;
  tbb::enumerable_thread_specific<std::optional<PathCalculator>> per_thread_;
};

// The pairs are read once each, into locals: the columns are borrowed and
// may change under us, and an id decides where we read.
template <class Answer>
void for_each_trip(const RoadNetwork& network, OdPairs pairs, std::size_t first, std::size_t last, Answer&& answer) {
  for (std::size_t i = first; i < last; ++i) {
    // Cancellation is checked once every 256 pairs, at i = 0, 256, 512, ...
    if ((i & 0xFF) == 0) common::throw_if_cancelled();
    const std::int64_t from = pairs.from[i];
    const std::int64_t to = pairs.to[i];
    // The id is meaningful only for OneNode trips, where resolve has already range-checked it.
    answer(i, resolve(network.graph, from, to), static_cast<std::uint64_t>(from));
  }
}

// Point columns grow per emitted point, while point_counts and found get exactly one entry per
// pair, which the merge relies on.
struct RouteChunk {
  std::vector<double> lats;
  std::vector<double> lngs;
  std::vector<std::int64_t> cumulative_weights;
  std::vector<std::uint64_t> point_counts;
  std::vector<std::uint8_t> found;
};

}  // namespace

RouteBatch batch_routes(const RoadNetwork& network, OdPairs pairs, std::uint64_t max_waypoints) {
  const std::size_t n = pairs.from.size();
  const std::size_t chunk = chunk_length(n);
  std::vector<RouteChunk> chunks(common::chunk_count(n, chunk));
  Calculators calculators(network.hierarchy);
  const RoadGraph& graph = network.graph;
  const std::uint64_t coordinate_rows = network.node_lat.size();

  common::parallel_for_chunks(n, chunk, [&](std::size_t c, std::size_t first, std::size_t last) {
    RouteChunk& out = chunks[c];
    std::vector<EdgeIndex> edges;
    std::vector<std::uint64_t> nodes;
    std::vector<std::uint64_t> weights;
    for_each_trip(network, pairs, first, last, [&](std::size_t, const Trip& trip, std::uint64_t from_id) {
      nodes.clear();
      weights.clear();
      if (trip.kind == Trip::OneNode) {
        nodes.push_back(from_id);
        weights.push_back(0);
      } else if (trip.kind == Trip::Search &&
                 calculators.local().shortest_path(trip.from, trip.to, &edges).has_value()) {
        // Edges a -> b -> c with weights 5 and 7 give nodes a, b, c at cumulative weights 0, 5,
        // 12.
        std::uint64_t sum = 0;
        nodes.push_back(graph.id_of(graph.edge_tails[edges.front()]));
        weights.push_back(0);
        for (const EdgeIndex e : edges) {
          sum += graph.edge_weights[e];
          nodes.push_back(graph.id_of(graph.edge_heads[e]));
          weights.push_back(sum);
        }
      } else {
        // An unrouted pair still pushes a zero count and found 0, keeping one entry per pair.
        out.point_counts.push_back(0);
        out.found.push_back(0);
        return;
      }
      // The points: path nodes that have a coordinate row.
      std::size_t kept = 0;
      // Compacts in place: ids 3, 900, 5 with 100 coordinate rows keep 3 and 5, and their weights
      // still include the edges through 900.
      for (std::size_t j = 0; j < nodes.size(); ++j) {
        if (nodes[j] < coordinate_rows) {
          nodes[kept] = nodes[j];
          weights[kept] = weights[j];
          ++kept;
        }
      }
      const std::size_t before = out.lats.size();
      // The number of emitted points is read back from the column growth, since the callback
      // decides how many of the kept points to emit.
      for_each_kept_waypoint(kept, max_waypoints, [&](std::uint64_t j) {
        out.lats.push_back(network.node_lat[nodes[j]]);
        out.lngs.push_back(network.node_lng[nodes[j]]);
        out.cumulative_weights.push_back(static_cast<std::int64_t>(weights[j]));
      });
      out.point_counts.push_back(out.lats.size() - before);
      out.found.push_back(1);
    });
  });

  RouteBatch batch;
  std::size_t points = 0;
  for (const RouteChunk& c : chunks) points += c.lats.size();
  batch.lats.reserve(points);
  batch.lngs.reserve(points);
  batch.cumulative_weights.reserve(points);
  batch.found.reserve(n);
  batch.starts.reserve(n);
  batch.ends.reserve(n);
  std::uint64_t offset = 0;
  for (RouteChunk& c : chunks) {
    batch.lats.insert(batch.lats.end(), c.lats.begin(), c.lats.end());
    batch.lngs.insert(batch.lngs.end(), c.lngs.begin(), c.lngs.end());
    batch.cumulative_weights.insert(batch.cumulative_weights.end(), c.cumulative_weights.begin(),
                                    c.cumulative_weights.end());
    batch.found.insert(batch.found.end(), c.found.begin(), c.found.end());
    // Counts 3, 0, 2 give starts 0, 3, 3 and ends 3, 3, 5, so an unrouted pair has an empty range.
    for (const std::uint64_t count : c.point_counts) {
      batch.starts.push_back(offset);
      offset += count;
      batch.ends.push_back(offset);
    }
    c = RouteChunk{};
  }
  return batch;
}

DistanceBatch batch_distances(const RoadNetwork& network, OdPairs pairs) {
  const std::size_t n = pairs.from.size();
  DistanceBatch batch;
  batch.distance_m.assign(n, 0.0);
  batch.found.assign(n, 0);
  Calculators calculators(network.hierarchy);
  const RoadGraph& graph = network.graph;
  // Each pair belongs to one chunk and is written at its own index, so no merge is needed;
  // unrouted pairs keep distance 0 and found 0.
  common::parallel_for_chunks(n, chunk_length(n), [&](std::size_t, std::size_t first, std::size_t last) {
    std::vector<EdgeIndex> edges;
    for_each_trip(network, pairs, first, last, [&](std::size_t i, const Trip& trip, std::uint64_t) {
      if (trip.kind == Trip::OneNode) {
        batch.distance_m[i] = -0.0;
        batch.found[i] = 1;
      } else if (trip.kind == Trip::Search &&
                 calculators.local().shortest_path(trip.from, trip.to, &edges).has_value()) {
        // With no edges the sum stays -0.0, the same value a one-node trip gets.
        double length = -0.0;
        for (const EdgeIndex e : edges) length += graph.edge_lengths_m[e];
        batch.distance_m[i] = length;
        batch.found[i] = 1;
      }
    });
  });
  return batch;
}

common::Result<EdgeFlows> route_edge_flows(const RoadNetwork& network, OdPairs pairs, std::span<const double> flows) {
  // A NaN would make the order of the totals undefined, and an infinite
  // flow turns into one as soon as it meets its opposite.
  for (const double flow : flows) {
    if (!std::isfinite(flow)) return common::refuse("flows must be finite (no NaN or infinite values)");
  }
  const std::size_t n = pairs.from.size();
  const std::size_t chunk = chunk_length(n);
  struct FlowChunk {
    absl::flat_hash_map<EdgeIndex, double> totals;
    double unrouted = 0.0;
  };
  std::vector<FlowChunk> chunks(common::chunk_count(n, chunk));
  Calculators calculators(network.hierarchy);
  common::parallel_for_chunks(n, chunk, [&](std::size_t c, std::size_t first, std::size_t last) {
    FlowChunk& out = chunks[c];
    std::vector<EdgeIndex> edges;
    for_each_trip(network, pairs, first, last, [&](std::size_t i, const Trip& trip, std::uint64_t) {
      const double flow = flows[i];
      // A one-node trip moves its flow over no edge and is not unrouted; NoRoute trips and failed
      // searches add to unrouted.
      if (trip.kind == Trip::OneNode) return;
      if (trip.kind == Trip::Search && calculators.local().shortest_path(trip.from, trip.to, &edges).has_value()) {
        for (const EdgeIndex e : edges) out.totals.try_emplace(e, 0.0).first->second += flow;
        return;
      }
      out.unrouted += flow;
    });
  });

  // Totals per edge: chunk sums added in chunk order.
  const RoadGraph& graph = network.graph;
  // Dense totals let chunk sums add in chunk order regardless of thread timing; carries records
  // each edge once, on first appearance.
  std::vector<double> totals(graph.edge_count(), 0.0);
  std::vector<std::uint8_t> carries(graph.edge_count(), 0);
  EdgeFlows result;
  result.unrouted = -0.0;
  std::vector<EdgeIndex> carrying;
  for (FlowChunk& c : chunks) {
    for (const auto& [e, total] : c.totals) {
      if (!carries[e]) {
        carries[e] = 1;
        carrying.push_back(e);
      }
      totals[e] += total;
    }
    result.unrouted += c.unrouted;
    c = FlowChunk{};
  }
  // Largest total first; equal totals by (from, to), which is edge order.
  // A NaN total (opposite infinities meeting) goes last, so the order stays total.
  common::parallel_sort(carrying.begin(), carrying.end(), [&](EdgeIndex a, EdgeIndex b) {
    const double x = totals[a];
    const double y = totals[b];
    // The sort fixes the final order, so the hash-map order that filled carrying does not matter:
    // totals 5, NaN, 5 on edges 2, 3, 1 sort as edges 1, 2, 3.
    if (std::isnan(x) != std::isnan(y)) return std::isnan(y);
    if (!std::isnan(x) && x != y) return x > y;
    return a < b;
  });
  result.from.reserve(carrying.size());
  result.to.reserve(carrying.size());
  result.total.reserve(carrying.size());
  for (const EdgeIndex e : carrying) {
    result.from.push_back(graph.id_of(graph.edge_tails[e]));
    result.to.push_back(graph.id_of(graph.edge_heads[e]));
    result.total.push_back(totals[e]);
  }
  return result;
}

}  // namespace trekora::routing
