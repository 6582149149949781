// Aggregation of daily graphs into one weighted graph.
//
// A pair's persistence is the share of windows in which it occurs:
// count / max(W, 1). Every edge entry counts once, whatever its orientation
// ((7, 3) and (3, 7) are one pair), so in an event graph set, where a pair
// occurs at most once per window, the count is the number of windows holding
// it. The counting sorts the normalised pair keys of all windows (in
// parallel) and counts equal runs: the sorted keys are already the output
// order, and no hash map is shared or merged.
#pragma once

#include "core/copresence/event_graphs.hpp"

#include <cstdint>
#include <span>
#include <vector>

namespace trekora::copresence {

// One row per distinct pair, ascending by (from, to), from <= to.
struct PairCounts {
  std::vector<std::uint32_t> edge_from;
  std::vector<std::uint32_t> edge_to;
  std::vector<std::uint64_t> count;
};

// The number of edge entries of each pair over all windows. Callers have
// checked the offsets (graph_checks.hpp), so only the edge columns are read,
// and only up to edge_offsets.back(). Runs on the current pool.
PairCounts count_edge_windows(std::span<const std::uint32_t> edge_from, std::span<const std::uint32_t> edge_to);

// The number of occurrences of each key (normalised pairs), ascending by key.
PairCounts count_pair_keys(std::vector<PairKey>&& keys);

// persistence[i] = count[i] / max(window_count, 1), in double precision.
std::vector<double> persistence_of(std::span<const std::uint64_t> counts, std::uint64_t window_count);

}  // namespace trekora::copresence
