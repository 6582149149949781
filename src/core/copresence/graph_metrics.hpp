// Structural measures of an undirected contact graph given as an edge list
// over the nodes 0 .. node_count - 1.
//
// Both measures start from one compressed adjacency: every edge (a, b) lists
// b under a and a under b, each node's list sorted ascending. Repeated edges
// and self loops are kept as given (a self loop lists its node twice under
// itself, an edge given k times lists each end k times), so a node's degree
// is the length of its list.
//
// Topological overlap of an edge (u, v), with c common neighbours:
//     O(u, v) = c / (k_u + k_v - c),     0 when the denominator is 0,
// the Jaccard index of the two neighbour sets in which u's set holds v and
// v's set holds u. c comes from a sorted-set intersection of the two lists,
// except at hubs: a node of degree at least max(64, 2 * words) gets a bit row
// of words = ceil(node_count / 64) words, so that intersecting with it costs
// one bit test per entry of the other list (or a word-wise AND and popcount
// when both ends have rows). Rows are handed out in ascending node order
// while their total stays within 2^29 words (4 GiB).
//
// Local clustering coefficient of a node v of degree k >= 2:
//     C(v) = 2 d / (k (k - 1)),
// d counting every edge among v's neighbours once, from its smaller end: for
// each entry u of v's list, the common part of v's and u's lists above u.
// In a simple graph that is the number of triangles through v, which is
// counted instead, each triangle once from its lowest-ranked corner.
#pragma once

#include "core/common/refusal.hpp"

#include <cstdint>
#include <span>
#include <vector>

namespace trekora::copresence {

// The edge list as the measures read it: two columns of equal length whose
// entries are all below node_count (callers check both first).
struct EdgeList {
  std::uint64_t node_count = 0;
  std::span<const std::uint32_t> from;
  std::span<const std::uint32_t> to;
};

// Compressed rows: node v's neighbours are neighbours[offsets[v] .. offsets[v + 1]).
struct Adjacency {
  std::vector<std::uint64_t> offsets;
  std::vector<std::uint32_t> neighbours;

  std::uint64_t degree(std::uint32_t v) const { return offsets[v + 1] - offsets[v]; }
  std::span<const std::uint32_t> list(std::uint32_t v) const {
    return {neighbours.data() + offsets[v], neighbours.data() + offsets[v + 1]};
  }
};

// The adjacency with each node's list sorted ascending (duplicates kept).
Adjacency csr_adjacency(const EdgeList& edges);

// One overlap per edge, in edge order.
std::vector<float> topological_overlaps(const EdgeList& edges);

// One clustering coefficient per node, in node order.
std::vector<double> local_clustering_coefficients(const EdgeList& edges);

// The intersection size of two ascending lists of node ids.
std::uint64_t sorted_intersection_size(std::span<const std::uint32_t> a, std::span<const std::uint32_t> b);

}  // namespace trekora::copresence
