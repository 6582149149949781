// A contraction hierarchy: the road graph prepared once so that a shortest
// path query searches only a few hundred nodes instead of the whole graph.
//
// Order. Nodes are removed ("contracted") one at a time, least important
// first. Removing v deletes its edges; for every in-neighbour u and
// out-neighbour x whose only shortest connection ran u -> v -> x, a
// shortcut u -> x of weight w(u,v) + w(v,x) is added, remembering v as its
// middle node. Importance is the priority
//     1.0 * edges added / edges removed  +  0.1 * depth
// (a shortcut that only lowers an existing edge adds none), depth being one
// more than the deepest contracted neighbour, so that
// contraction spreads evenly over the graph instead of eating into one
// region. Priorities sit in a min-queue keyed by (priority, node); they go
// stale as neighbours are contracted, so they are updated lazily: the
// neighbours of a contracted node are recomputed, and the node on top of the
// queue is recomputed once more before it is taken, going back into the
// queue if it is no longer the least. Equal priorities go in a fixed
// scrambled order of the nodes (see NodeOrdering::Entry).
//
// Witness searches. A shortcut u -> x is unnecessary when some other path
// from u to x is no longer than the one through v. A bounded Dijkstra search
// from u (ignoring v) looks for one: it stops at the largest distance that
// could matter, or after a fixed number of settled nodes (500 for the
// initial priorities and for the contraction itself, 100 for recomputing a
// neighbour's priority). A search that stops early only adds a shortcut that
// was not strictly needed; the hierarchy stays exact.
//
// Queries. Each node's rank is its place in the contraction order. Every
// edge and shortcut links a node to one of higher rank, and every shortest
// path has a shortest form that first climbs and then descends in rank. A
// query therefore runs two Dijkstra searches that only climb: forward from
// the origin over edges to higher ranks, backward from the destination over
// edges from higher ranks (core/routing/path_calculator.hpp). Shortcuts are
// unpacked into road edges through their middle nodes.
//
// Determinism. The priority of a node is a function of the current graph
// alone and ties go to the smaller node, so the order, and with it the
// hierarchy, is the same whatever the pool size; the initial priorities are
// computed in parallel only because each is independent of the others.
#pragma once

#include "core/routing/road_graph.hpp"

#include <cstdint>
#include <vector>

namespace trekora::routing {

// Node ranks: place in the contraction order.
using Rank = std::uint32_t;

// One edge of the hierarchy, stored at its lower-ranked end. `link` names
// what it stands for: a road edge (its index), or, with kShortcutBit set, a
// shortcut through the middle node of that rank.
struct HierarchyArc {
  std::uint64_t weight;
  Rank other;  // the higher-ranked end
  std::uint32_t link;
};
inline constexpr std::uint32_t kShortcutBit = std::uint32_t{1} << 31;

struct ContractionHierarchy {
  std::vector<Rank> rank_of;           // compact node -> rank
  std::vector<CompactNode> node_of;    // rank -> compact node
  // At rank r: the arcs r -> other (upward edges), others ascending.
  std::vector<std::uint64_t> up_starts;
  std::vector<HierarchyArc> up;
  // At rank r: the arcs other -> r (edges arriving from above), others ascending.
  std::vector<std::uint64_t> down_starts;
  std::vector<HierarchyArc> down;
  std::uint64_t shortcut_count = 0;

  std::size_t node_count() const { return rank_of.size(); }
  // The arc r -> other (up) or other -> r (down); it must exist.
  const HierarchyArc& up_arc(Rank r, Rank other) const;
  const HierarchyArc& down_arc(Rank r, Rank other) const;
};

// The factors and search bounds of the node ordering.
struct ContractionSettings {
  double edge_quotient_factor = 1.0;
  double hierarchy_depth_factor = 0.1;
  std::uint32_t settled_limit_contraction = 500;  // initial priorities and contraction
  std::uint32_t settled_limit_update = 100;       // neighbours' priorities
};

// Prepares the hierarchy of `graph` (its compact nodes and edges). Honours
// cancellation between contractions.
ContractionHierarchy contract_graph(const RoadGraph& graph, const ContractionSettings& settings = {});

}  // namespace trekora::routing
