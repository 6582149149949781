// Synthetic social graphs in compressed rows, the form the socially coupled
// simulators take: `neighbor_starts` (n + 1 running ends) and `neighbors`,
// each node's neighbours ascending, without duplicates or the node itself,
// every edge present in both directions.
//
// From an edge list: negative node numbers are node 0; pairs with an
// endpoint at or above n and self loops are dropped. Each kept pair gives an
// entry at both ends; the entries are bucketed into blocks of consecutive
// nodes (a few hundred blocks, so the bucketing writes to few places at
// once), then each block's lists are built, sorted and cleared of repeats
// within its own small range of memory (an edge given twice, in either
// direction, is kept once).
//
// The random geometric graph: n points of the unit square from one
// Xoshiro256++ (all x, then all y, 52-bit uniforms), and an edge between k
// and l exactly when dx*dx + dy*dy <= radius*radius (two products and a sum,
// no fused multiply-add). Only pairs of neighbouring grid cells are tested:
// the cells are a little wider than the radius, so every pair that passes
// the test lies in neighbouring cells, and each tested pair gets the same
// decision as in a loop over all pairs. The graph is the one that loop gives,
// in O(n + pairs tested) rather than O(n^2) time for small radii.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace trekora::models {

struct SocialGraphCsr {
  std::vector<std::int64_t> neighbor_starts;
  std::vector<std::int64_t> neighbors;
};

// The first min(|srcs|, |dsts|) pairs as undirected edges over n_nodes nodes,
// a negative node number read as node 0. Throws common::AllocationFailure
// when n_nodes or the edges cannot be held.
SocialGraphCsr social_graph_edges_to_csr(std::span<const std::int64_t> srcs, std::span<const std::int64_t> dsts,
                                         std::uint64_t n_nodes);

// The unit-square points of the graph (x then y), as the generator draws them.
struct UnitSquarePoints {
  std::vector<double> x;
  std::vector<double> y;
};
UnitSquarePoints random_unit_square_points(std::uint64_t n_nodes, std::uint64_t seed);

// The random geometric graph. Throws common::AllocationFailure when the
// points or the neighbour lists cannot be held; stops on Ctrl-C.
SocialGraphCsr social_graph_random_geometric(std::uint64_t n_nodes, std::uint64_t seed, double radius);

}  // namespace trekora::models
