// Expected-degree reference graphs (the Chung-Lu model without self loops),
// drawn by geometric skipping.
//
// Node v has weight w_v (an observed or a given expected degree) and
// S = sum of the weights; each pair (u, v), u != v, is an edge with
// probability min(w_u w_v / S, 1), independently. Drawing every pair costs
// n^2 draws. With the nodes ordered by weight, largest first, the
// probability of the pairs (i, m), m > i, never increases with m, so from
// position i the sampler jumps over the candidates that a geometric draw
// with the current bound p skips (skip = floor(ln r / ln(1 - p))) and
// accepts the candidate it lands on with probability q / p, q being that
// candidate's own probability (thinning). The work grows with n plus the
// number of edges drawn, not with n^2.
//
// Reproducibility is part of the result: one Xoshiro256++ generator per draw
// (per window and replica for the daily graphs, seeded by `window_seed`),
// one uniform (53-bit) per skip whenever p != 1 and one per examined
// candidate, the floating-point expressions fixed (factor = w_i / S first,
// products before the minimum, the quotient q / p).
//
// Nodes of weight 0 sort last and can never be linked, so a degree sequence
// keeps only the positive weights (in order) and the node count: the draw is
// the same as over the full sequence (a candidate of weight 0 still costs its
// draw), while memory follows the edges instead of the node count.
#pragma once

#include "core/common/cancellation.hpp"
#include "core/common/rng.hpp"
#include "core/copresence/event_graphs.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <span>
#include <vector>

namespace trekora::copresence {

// The generator seed of window `window` of replica `replica`:
// (window × 0xd1b54a32d192ed03) xor seed xor (replica × 0x9e3779b97f4a7c15),
// products wrapping.
constexpr std::uint64_t window_seed(std::uint64_t window, std::uint64_t seed, std::uint64_t replica) {
  return (window * 0xd1b54a32d192ed03ULL) ^ seed ^ (replica * common::kGoldenGamma);
}

// The positive weights in degree order (weight descending, equal weights by
// ascending id) over node_count nodes; the nodes of weight 0 are implicit
// and come after them.
struct DegreeSequence {
  std::uint64_t node_count = 0;
  std::vector<std::uint32_t> nodes;  // the nodes of positive weight, in order
  std::vector<double> weights;       // their weights as 64-bit floats
  double total_weight = 0.0;         // S (summed in 128 bits), as a 64-bit float
  bool empty() const { return total_weight == 0.0; }
};

// Node ids ordered by weight descending, ties by ascending id: a comparison
// sort, so that the weight values never size a table.
std::vector<std::uint32_t> degree_order(std::span<const std::uint64_t> weights);

// The degree sequence of a dense weight vector (node v has weights[v]); at
// most 2^32 weights.
DegreeSequence degree_sequence_of_weights(std::span<const std::uint64_t> weights);

// The degree sequence of a pair set (distinct pairs, from < to), each pair
// adding 1 to both ends, over node_count nodes (the ends below it).
DegreeSequence degree_sequence_of_pairs(std::span<const PairKey> pairs, std::uint64_t node_count);

// Draws one graph; `emit(from, to)` receives each drawn pair (from < to)
// once, in draw order. Honours cancellation.
template <class Emit>
void draw_expected_degree_graph(const DegreeSequence& sequence, common::Xoshiro256pp& rng, Emit&& emit);

// The drawn pairs as keys, in draw order.
std::vector<PairKey> expected_degree_graph(const DegreeSequence& sequence, common::Xoshiro256pp& rng);

// One graph drawn from a weight vector with a generator seeded by `seed`,
// sorted.
std::vector<PairKey> expected_degree_graph_of_weights(std::span<const std::uint64_t> weights, std::uint64_t seed);

// The observed pair set of edge columns: self loops skipped, pairs
// normalised to (min, max), duplicates merged; sorted.
std::vector<PairKey> observed_pairs(std::span<const std::uint32_t> edge_from, std::span<const std::uint32_t> edge_to);

// One random graph with the degrees of the observed edges, sorted.
std::vector<PairKey> rnd_reference_graph(std::uint64_t node_count, std::span<const std::uint32_t> edge_from,
                                         std::span<const std::uint32_t> edge_to, std::uint64_t seed);

// Every window of an event graph set replaced by a random graph of its
// degrees, window w drawn with window_seed(w, seed, replica); windows in
// parallel on the current pool. `edge_offsets` is a checked private copy.
EventGraphSet window_random_graphs(std::uint64_t node_count, std::span<const std::int64_t> window_starts_ms,
                                   std::span<const std::uint64_t> edge_offsets,
                                   std::span<const std::uint32_t> edge_from, std::span<const std::uint32_t> edge_to,
                                   std::uint64_t replica, std::uint64_t seed);

template <class Emit>
void draw_expected_degree_graph(const DegreeSequence& sequence, common::Xoshiro256pp& rng, Emit&& emit) {
  const std::uint64_t n = sequence.node_count;
  if (n <= 1 || sequence.total_weight == 0.0) return;
  const std::span<const double> seq = sequence.weights;
  const std::uint64_t positive = seq.size();
  // Past the positive weights every weight is 0.
  const auto weight_at = [&](std::uint64_t m) { return m < positive ? seq[m] : 0.0; };
  const double rho = 1.0 / sequence.total_weight;
  // A position past the positive weights has factor 0 and examines nothing.
  for (std::uint64_t i = 0; i < positive && i + 1 < n; ++i) {
    if ((i & 1023) == 0) common::throw_if_cancelled();
    const double factor = rho * seq[i];
    std::uint64_t m = i + 1;
    double p = std::min(factor * weight_at(m), 1.0);
    while (p > 0.0) {
      if (p != 1.0) {
        const double skip = std::log(rng.uniform_f64()) / std::log(1.0 - p);
        if (!std::isfinite(skip)) break;
        // In floating point, so that a skip beyond 2^64 cannot wrap.
        const double target = static_cast<double>(m) + std::floor(skip);
        if (target >= static_cast<double>(n)) break;
        m = static_cast<std::uint64_t>(target);
      }
      if (m >= n) break;
      const double q = std::min(factor * weight_at(m), 1.0);
      if (rng.uniform_f64() < q / p) {
        // q > 0 here, so m is a node of positive weight.
        const std::uint32_t a = sequence.nodes[i];
        const std::uint32_t b = sequence.nodes[m];
        emit(a < b ? a : b, a < b ? b : a);
      }
      ++m;
      if (m >= n) break;
      p = q;
    }
  }
}

}  // namespace trekora::copresence
