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
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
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

// Node ids ordered by weight descending, ties by ascending id: a radix sort
// of (weight, id) keys by bytes, so that a weight value never sizes a table.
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

// Pairs as two columns, ascending by (from, to).
struct PairColumns {
  std::vector<std::uint32_t> edge_from;
  std::vector<std::uint32_t> edge_to;
};

// Sorted pair keys split into columns.
PairColumns pair_columns(std::span<const PairKey> sorted_pairs);

// One graph drawn from a weight vector (node v has weights[v], at most 2^32
// weights) with a generator seeded by `seed`, sorted.
PairColumns expected_degree_graph_of_weights(std::span<const std::uint64_t> weights, std::uint64_t seed);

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
  // The weights of candidates come from runs of equal weight rather than
  // from seq itself: candidates are far apart, and the few runs of integer
  // degrees stay in cache where seq does not. A last run of weight 0 covers
  // the nodes past the positive weights.
  std::vector<std::uint64_t> run_end;
  std::vector<double> run_weight;
  for (std::uint64_t k = 0; k < positive; ++k) {
    if (k == 0 || seq[k] != seq[k - 1]) {
      run_end.push_back(k + 1);
      run_weight.push_back(seq[k]);
    } else {
      run_end.back() = k + 1;
    }
  }
  run_end.push_back(n);
  run_weight.push_back(0.0);
  // The run holding position m, searching forward from run `from`.
  const auto run_of = [&](std::uint64_t m, std::size_t from) {
    if (run_end[from] > m) return from;
    if (run_end[from + 1] > m) return from + 1;
    const auto found = std::upper_bound(run_end.begin() + static_cast<std::ptrdiff_t>(from), run_end.end(), m);
    return static_cast<std::size_t>(found - run_end.begin());
  };
  const double rho = 1.0 / sequence.total_weight;
  // p is always factor × (weight of a run), and factor changes only with
  // the run of position i: ln(1 - p) is kept per run of p until then (with
  // few runs, the usual case for degrees), else for the last p seen. Either
  // way the value is the one computed from p, computed once.
  constexpr std::size_t kCachedRuns = 1024;
  const bool per_run = run_end.size() <= kCachedRuns;
  std::vector<double> log_cache(per_run ? run_end.size() : 0);
  std::size_t cache_run_i = run_end.size();  // none yet
  double log_p = -1.0;
  double log_one_minus_p = 0.0;
  const auto log_one_minus = [&](double p, std::size_t run_p) {
    if (per_run) {
      double& cached = log_cache[run_p];
      if (std::isnan(cached)) cached = std::log(1.0 - p);
      return cached;
    }
    if (p != log_p) {
      log_p = p;
      log_one_minus_p = std::log(1.0 - p);
    }
    return log_one_minus_p;
  };
  // Accepted candidates are kept as positions and turned into node ids a
  // batch at a time: the node of a far candidate is a cache miss, and misses
  // taken together overlap instead of each stalling the draw. Both positions
  // are below the positive weights, so below 2^32.
  std::array<std::uint32_t, 256> pending_i;
  std::array<std::uint32_t, 256> pending_m;
  std::size_t filled = 0;
  const std::span<const std::uint32_t> nodes = sequence.nodes;
  const auto flush = [&] {
    for (std::size_t k = 0; k < filled; ++k) {
      const PairKey key = pair_key(nodes[pending_i[k]], nodes[pending_m[k]]);
      emit(pair_from(key), pair_to(key));
    }
    filled = 0;
  };
  std::size_t run_i = 0;
  // A position past the positive weights has factor 0 and examines nothing.
  for (std::uint64_t i = 0; i < positive && i + 1 < n; ++i) {
    if ((i & 1023) == 0) common::throw_if_cancelled();
    run_i = run_of(i, run_i);
    if (per_run && run_i != cache_run_i) {
      std::fill(log_cache.begin(), log_cache.end(), std::numeric_limits<double>::quiet_NaN());
      cache_run_i = run_i;
    }
    const double factor = rho * seq[i];
    std::uint64_t m = i + 1;
    std::size_t run_m = run_of(m, run_i);
    std::size_t run_p = run_m;  // the run whose weight gave p
    double p = std::min(factor * run_weight[run_m], 1.0);
    while (p > 0.0) {
      if (p != 1.0) {
        const double skip = std::log(rng.uniform_f64()) / log_one_minus(p, run_p);
        if (!std::isfinite(skip)) break;
        // skip > 0 here, so floor(skip) is its truncation, and m + floor(skip)
        // >= n exactly when skip >= n - m (n - m being an integer below 2^53).
        // Compared in floating point, so that a skip beyond 2^64 cannot wrap.
        if (skip >= static_cast<double>(n - m)) break;
        m += static_cast<std::uint64_t>(skip);
      }
      if (m >= n) break;
      run_m = run_of(m, run_m);
      const double q = std::min(factor * run_weight[run_m], 1.0);
      if (rng.uniform_f64() < q / p) {
        // q > 0 here, so m is a node of positive weight.
        pending_i[filled] = static_cast<std::uint32_t>(i);
        pending_m[filled] = static_cast<std::uint32_t>(m);
        if (++filled == pending_i.size()) flush();
      }
      ++m;
      if (m >= n) break;
      p = q;
      run_p = run_m;
    }
  }
  flush();
}

}  // namespace trekora::copresence
