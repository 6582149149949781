/*
 * Reduces edge rows to a graph over compact nodes with edges grouped by tail. winning_rows picks
 * one row per directed pair through a hash map and sorts the winners by (from, to); endpoint_ids
 * collects the distinct ids; reduce_edge_rows maps each winner's endpoints to compact nodes, fills
 * the edge columns in that sorted order, counts edge_starts and refuses weights whose summed
 * per-node maxima exceed kMaxPathWeight. Compact numbering keeps id order, so sorting by ids
 * leaves heads ascending within each tail, as find_edge's binary search requires.
 */
#include "core/routing/road_graph.hpp"

#include "core/common/allocation.hpp"
#include "core/common/parallel.hpp"

#include <absl/container/flat_hash_map.h>
#include <absl/hash/hash.h>

#include <algorithm>
#include <string>
#include <utility>

namespace trekora::routing {

namespace {

// Key of a directed pair: (a, b) and (b, a) are different keys.
struct PairKey {
  std::uint64_t from;
  std::uint64_t to;
  friend bool operator==(const PairKey&, const PairKey&) = default;
  template <class H>
  friend H AbslHashValue(H h, const PairKey& key) {
    return H::combine(std::move(h), key.from, key.to);
  }
};

// The row that stands for each directed pair: the lightest, the first of
// equally light ones.
std::vector<std::uint64_t> winning_rows(const EdgeRows& rows) {
  const std::size_t n = rows.from.size();
  absl::flat_hash_map<PairKey, std::uint64_t, absl::Hash<PairKey>> best;
  best.reserve(n);
  for (std::size_t m = 0; m < n; ++m) {
    // Checks for cancellation once every 65536 rows.
    if ((m & 0xFFFF) == 0) common::throw_if_cancelled();
    const std::uint64_t from = rows.from[m];
    const std::uint64_t to = rows.to[m];
    if (from == to) continue;
    const auto [slot, inserted] = best.try_emplace(PairKey{from, to}, m);
    // Weights are compared after raising 0 to 1, as they are stored; the strict comparison keeps
    // the earlier row on ties, so rows weighing 0 and then 1 tie and the first stays.
    if (!inserted && std::max<std::uint64_t>(rows.weight[m], 1) < std::max<std::uint64_t>(rows.weight[slot->second], 1)) {
      slot->second = m;
    }
  }
  std::vector<std::uint64_t> winners;
  winners.reserve(best.size());
  for (const auto& entry : best) winners.push_back(entry.second);
  // The map's iteration order is unspecified; sorting by (from, to) makes the result independent
  // of it, and each pair occurs once, so no two winners compare equal.
  common::parallel_sort(winners.begin(), winners.end(), [&](std::uint64_t a, std::uint64_t b) {
    return std::pair(rows.from[a], rows.to[a]) < std::pair(rows.from[b], rows.to[b]);
  });
  return winners;
}

// The ids that occur as endpoints, ascending.
std::vector<std::uint64_t> endpoint_ids(const EdgeRows& rows, const std::vector<std::uint64_t>& winners) {
  std::vector<std::uint64_t> ids;
  ids.reserve(2 * winners.size());
  for (const std::uint64_t m : winners) {
    ids.push_back(rows.from[m]);
    ids.push_back(rows.to[m]);
  }
  common::parallel_sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  return ids;
}

}  // namespace

std::optional<CompactNode> RoadGraph::compact_of(std::uint64_t id) const {
  if (sparse_ids.empty()) {
    // Dense case: the ids are exactly 0 .. compact_count - 1, so an id is its own compact node.
    if (id < compact_count) return static_cast<CompactNode>(id);
    return std::nullopt;
  }
  // Binary search on the ascending ids; the position found is the compact node.
  const auto it = std::lower_bound(sparse_ids.begin(), sparse_ids.end(), id);
  if (it == sparse_ids.end() || *it != id) return std::nullopt;
  return static_cast<CompactNode>(it - sparse_ids.begin());
}

std::optional<EdgeIndex> RoadGraph::find_edge(CompactNode tail, CompactNode head) const {
  const auto first = edge_heads.begin() + static_cast<std::ptrdiff_t>(edge_starts[tail]);
  const auto last = edge_heads.begin() + static_cast<std::ptrdiff_t>(edge_starts[tail + 1]);
  // Relies on heads ascending within a tail; the edge index is the position in edge_heads.
  const auto it = std::lower_bound(first, last, head);
  if (it == last || *it != head) return std::nullopt;
  return static_cast<EdgeIndex>(it - edge_heads.begin());
}

common::Result<RoadGraph> reduce_edge_rows(const EdgeRows& rows) {
  const std::vector<std::uint64_t> winners = winning_rows(rows);
  std::vector<std::uint64_t> ids = endpoint_ids(rows, winners);
  // Refused before any table is sized, since compact nodes and edge indices are 32-bit.
  if (winners.size() > kMaxGraphItems || ids.size() > kMaxGraphItems) {
    return common::refuse("the road network has more than " + std::to_string(kMaxGraphItems) + " nodes or edges");
  }

  RoadGraph graph;
  graph.compact_count = static_cast<std::uint32_t>(ids.size());
  // The ids are ascending, so the last is the largest: ids {0, 1, 2} give node_count 3, equal to
  // their count, and no lookup table; ids {0, 5} give 6, not 2, and keep the table.
  graph.node_count = ids.empty() ? 0 : ids.back() + 1;
  if (graph.node_count != ids.size()) graph.sparse_ids = std::move(ids);

  const std::size_t e = winners.size();
  graph.edge_tails.resize(e);
  graph.edge_heads.resize(e);
  graph.edge_weights.resize(e);
  graph.edge_lengths_m.resize(e);
  // Every winner's endpoints are among the ids, so each compact_of here has a value; each chunk
  // writes its own indices only.
  common::parallel_for(e, 1 << 14, [&](std::size_t first, std::size_t last) {
    for (std::size_t i = first; i < last; ++i) {
      const std::uint64_t m = winners[i];
      graph.edge_tails[i] = *graph.compact_of(rows.from[m]);
      graph.edge_heads[i] = *graph.compact_of(rows.to[m]);
      graph.edge_weights[i] = std::max<std::uint64_t>(rows.weight[m], 1);
      graph.edge_lengths_m[i] = rows.length_m[m];
    }
  });
  // Counting sort: each tail is counted at tail + 1, then prefix sums make edge_starts[v] ..
  // edge_starts[v + 1] span v's edges, matching their already sorted order.
  graph.edge_starts.assign(std::size_t{graph.compact_count} + 1, 0);
  for (const CompactNode tail : graph.edge_tails) ++graph.edge_starts[tail + 1];
  for (std::size_t v = 0; v < graph.compact_count; ++v) graph.edge_starts[v + 1] += graph.edge_starts[v];

  // A shortest path leaves each of its nodes at most once, so the heaviest
  // edge out of every node, summed, bounds the weight of every route.
  std::uint64_t bound = 0;
  for (std::size_t v = 0; v < graph.compact_count; ++v) {
    std::uint64_t heaviest = 0;
    for (std::uint64_t i = graph.edge_starts[v]; i < graph.edge_starts[v + 1]; ++i) {
      heaviest = std::max(heaviest, graph.edge_weights[i]);
    }
    // Tested after each node, so an overflow or a sum past the signed range is caught before the
    // next addition; without edges the bound stays 0.
    if (__builtin_add_overflow(bound, heaviest, &bound) || bound > kMaxPathWeight) {
      return common::refuse("edge_weight_ds is too large: a route's total weight could exceed " +
                            std::to_string(kMaxPathWeight));
    }
  }
  return graph;
}

}  // namespace trekora::routing
