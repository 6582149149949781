// The road graph: edge rows reduced to one edge per directed node pair.
//
// Rows arrive as (from, to, weight, length); a self loop never enters the
// graph, a weight of 0 counts as 1, and of several rows for one pair the
// lightest wins (the first in row order among equally light ones), bringing
// its own length along.
//
// Node ids are the caller's row indices and are meant to be dense, but one
// stray large id must not make every per-node table of the hierarchy and of
// each path calculator that large. So the graph keeps the ids that occur
// (ascending) and works on their positions, "compact" nodes; when the ids
// are exactly 0 .. n-1 the two numberings coincide and no lookup is made.
// `node_count` is still 1 + the largest id: every id below it is a node of
// the network, even one without edges.
#pragma once

#include "core/common/refusal.hpp"

#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <vector>

namespace trekora::routing {

using CompactNode = std::uint32_t;
using EdgeIndex = std::uint32_t;

// The largest node or edge count the hierarchy's 31-bit links can name.
inline constexpr std::uint64_t kMaxGraphItems = (std::uint64_t{1} << 31) - 1;

// Path weights are returned as signed 64-bit integers.
inline constexpr std::uint64_t kMaxPathWeight = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());

struct EdgeRows {
  std::span<const std::uint64_t> from;
  std::span<const std::uint64_t> to;
  std::span<const std::uint64_t> weight;
  std::span<const double> length_m;
};

struct RoadGraph {
  std::uint64_t node_count = 0;  // 1 + the largest endpoint id; 0 without edges
  // Compact node -> id, ascending; empty when the ids are exactly 0 .. n-1.
  std::vector<std::uint64_t> sparse_ids;
  std::uint32_t compact_count = 0;

  // Edges grouped by compact tail, heads ascending within a tail.
  std::vector<std::uint64_t> edge_starts;  // compact_count + 1
  std::vector<CompactNode> edge_tails;
  std::vector<CompactNode> edge_heads;
  std::vector<std::uint64_t> edge_weights;
  std::vector<double> edge_lengths_m;

  std::size_t edge_count() const { return edge_heads.size(); }
  std::uint64_t id_of(CompactNode node) const { return sparse_ids.empty() ? node : sparse_ids[node]; }
  // The compact node of an id, or nothing for an id without edges.
  std::optional<CompactNode> compact_of(std::uint64_t id) const;
  // The edge tail -> head, when there is one.
  std::optional<EdgeIndex> find_edge(CompactNode tail, CompactNode head) const;
};

// The reduced graph of the rows (the four spans have one length). Refused:
// weights whose path sums could pass the signed 64-bit range, and graphs
// beyond kMaxGraphItems nodes or edges.
common::Result<RoadGraph> reduce_edge_rows(const EdgeRows& rows);

}  // namespace trekora::routing
