#include "core/copresence/reference_graphs.hpp"

#include "core/collective/radix_sort.hpp"
#include "core/common/parallel.hpp"

#include <algorithm>
#include <atomic>
#include <utility>

namespace trekora::copresence {

namespace {

// (weight, node) entries in degree order: weight descending, node ascending.
struct WeightedNode {
  std::uint64_t weight;
  std::uint32_t node;
};

// Degree order by radix sort on (weight descending, node ascending): the
// weights' high bytes are mostly the same and cost nothing.
void sort_by_degree(std::vector<WeightedNode>& entries) {
  collective::parallel_radix_sort_by_key<2>(
      entries, [](const WeightedNode& e, std::size_t w) -> std::uint64_t { return w == 0 ? ~e.weight : e.node; });
}

// Sorts a node's drawn neighbours: a handful on average, for which a call
// of std::sort costs more than the sorting itself.
void sort_few(std::span<std::uint32_t> values) {
  constexpr std::size_t kFew = 16;
  if (values.size() > kFew) {
    std::sort(values.begin(), values.end());
    return;
  }
  for (std::size_t k = 1; k < values.size(); ++k) {
    const std::uint32_t value = values[k];
    std::size_t j = k;
    for (; j > 0 && values[j - 1] > value; --j) values[j] = values[j - 1];
    values[j] = value;
  }
}

void sort_pairs(std::vector<PairKey>& pairs) {
  collective::parallel_radix_sort_by_key<1>(pairs, [](PairKey key, std::size_t) { return key; });
}

DegreeSequence sequence_from(std::vector<WeightedNode>&& entries, std::uint64_t node_count) {
  sort_by_degree(entries);
  DegreeSequence sequence;
  sequence.node_count = node_count;
  sequence.nodes.reserve(entries.size());
  sequence.weights.reserve(entries.size());
  // n <= 2^32 weights below 2^64 sum to less than 2^96.
  unsigned __int128 total = 0;
  for (const WeightedNode& entry : entries) {
    sequence.nodes.push_back(entry.node);
    sequence.weights.push_back(static_cast<double>(entry.weight));
    total += entry.weight;
  }
  sequence.total_weight = static_cast<double>(total);
  return sequence;
}

// Room for the pairs of one draw, so that the pair buffer is not regrown
// (and copied) while drawing: the expected count is at most S / 2, the
// slack covers its spread, and only pairs of positive weight can be drawn.
// Bounded, since the weights are the caller's; a larger draw just grows.
std::size_t likely_edge_count(const DegreeSequence& sequence) {
  constexpr double kMostReserved = 1 << 24;
  const double half = sequence.total_weight / 2;
  const auto positive = static_cast<double>(sequence.weights.size());
  return static_cast<std::size_t>(
      std::min({half + 4 * std::sqrt(half) + 64, positive * (positive - 1) / 2, kMostReserved}));
}

}  // namespace

std::vector<std::uint32_t> degree_order(std::span<const std::uint64_t> weights) {
  std::vector<WeightedNode> entries(weights.size());
  for (std::size_t v = 0; v < weights.size(); ++v) entries[v] = {weights[v], static_cast<std::uint32_t>(v)};
  sort_by_degree(entries);
  std::vector<std::uint32_t> order(entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) order[i] = entries[i].node;
  return order;
}

DegreeSequence degree_sequence_of_weights(std::span<const std::uint64_t> weights) {
  std::vector<WeightedNode> entries;
  entries.reserve(weights.size());
  for (std::size_t v = 0; v < weights.size(); ++v) {
    if (weights[v] > 0) entries.push_back({weights[v], static_cast<std::uint32_t>(v)});
  }
  return sequence_from(std::move(entries), weights.size());
}

DegreeSequence degree_sequence_of_pairs(std::span<const PairKey> pairs, std::uint64_t node_count) {
  std::vector<std::uint32_t> ends;
  ends.reserve(2 * pairs.size());
  for (const PairKey key : pairs) {
    ends.push_back(pair_from(key));
    ends.push_back(pair_to(key));
  }
  collective::parallel_radix_sort_by_key<1>(ends, [](std::uint32_t v, std::size_t) -> std::uint64_t { return v; });
  std::vector<WeightedNode> entries;
  for (std::size_t i = 0; i < ends.size();) {
    std::size_t j = i + 1;
    while (j < ends.size() && ends[j] == ends[i]) ++j;
    entries.push_back({j - i, ends[i]});
    i = j;
  }
  return sequence_from(std::move(entries), node_count);
}

std::vector<PairKey> expected_degree_graph(const DegreeSequence& sequence, common::Xoshiro256pp& rng) {
  std::vector<PairKey> drawn;
  drawn.reserve(likely_edge_count(sequence));
  draw_expected_degree_graph(sequence, rng, [&](std::uint32_t a, std::uint32_t b) { drawn.push_back(pair_key(a, b)); });
  return drawn;
}

PairColumns pair_columns(std::span<const PairKey> sorted_pairs) {
  PairColumns columns;
  columns.edge_from.resize(sorted_pairs.size());
  columns.edge_to.resize(sorted_pairs.size());
  common::parallel_for(sorted_pairs.size(), 1 << 16, [&](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) {
      columns.edge_from[i] = pair_from(sorted_pairs[i]);
      columns.edge_to[i] = pair_to(sorted_pairs[i]);
    }
  });
  return columns;
}

PairColumns expected_degree_graph_of_weights(std::span<const std::uint64_t> weights, std::uint64_t seed) {
  const DegreeSequence sequence = degree_sequence_of_weights(weights);
  auto rng = common::Xoshiro256pp::from_seed(seed);
  const std::vector<PairKey> drawn = expected_degree_graph(sequence, rng);
  // The node ids are dense here, so the pairs are ordered by a counting
  // sort on `from`, then each node's `to` values. Within a node the order of
  // placement does not matter (its run is sorted afterwards), so the drawn
  // pairs are counted and placed by all workers at once through atomic
  // counters; a lone worker uses plain increments, which cost less.
  const std::size_t n = weights.size();
  const bool shared = common::thread_count() > 1;
  const auto next = [shared](std::uint64_t& counter) {
    return shared ? std::atomic_ref(counter).fetch_add(1, std::memory_order_relaxed) : counter++;
  };
  constexpr std::size_t kPairsPerChunk = 1 << 14;
  std::vector<std::uint64_t> starts(n + 1, 0);
  common::parallel_for(drawn.size(), kPairsPerChunk, [&](std::size_t begin, std::size_t end) {
    for (std::size_t k = begin; k < end; ++k) next(starts[pair_from(drawn[k]) + std::size_t{1}]);
  });
  for (std::size_t v = 0; v < n; ++v) starts[v + 1] += starts[v];
  PairColumns columns;
  columns.edge_from.resize(drawn.size());
  columns.edge_to.resize(drawn.size());
  {
    std::vector<std::uint64_t> cursor(starts.begin(), starts.end() - 1);
    common::parallel_for(drawn.size(), kPairsPerChunk, [&](std::size_t begin, std::size_t end) {
      for (std::size_t k = begin; k < end; ++k) columns.edge_to[next(cursor[pair_from(drawn[k])])] = pair_to(drawn[k]);
    });
  }
  common::parallel_for(n, 1 << 12, [&](std::size_t begin, std::size_t end) {
    for (std::size_t v = begin; v < end; ++v) {
      const auto first = static_cast<std::ptrdiff_t>(starts[v]);
      const auto last = static_cast<std::ptrdiff_t>(starts[v + 1]);
      std::fill(columns.edge_from.begin() + first, columns.edge_from.begin() + last, static_cast<std::uint32_t>(v));
      sort_few(std::span(columns.edge_to).subspan(starts[v], starts[v + 1] - starts[v]));
    }
  });
  return columns;
}

std::vector<PairKey> observed_pairs(std::span<const std::uint32_t> edge_from, std::span<const std::uint32_t> edge_to) {
  const std::size_t n = std::min(edge_from.size(), edge_to.size());
  std::vector<PairKey> keys;
  keys.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint32_t a = edge_from[i];
    const std::uint32_t b = edge_to[i];
    if (a != b) keys.push_back(pair_key(a, b));
  }
  sort_pairs(keys);
  keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
  return keys;
}

std::vector<PairKey> rnd_reference_graph(std::uint64_t node_count, std::span<const std::uint32_t> edge_from,
                                         std::span<const std::uint32_t> edge_to, std::uint64_t seed) {
  const DegreeSequence sequence = degree_sequence_of_pairs(observed_pairs(edge_from, edge_to), node_count);
  auto rng = common::Xoshiro256pp::from_seed(seed);
  std::vector<PairKey> drawn = expected_degree_graph(sequence, rng);
  sort_pairs(drawn);
  return drawn;
}

EventGraphSet window_random_graphs(std::uint64_t node_count, std::span<const std::int64_t> window_starts_ms,
                                   std::span<const std::uint64_t> edge_offsets,
                                   std::span<const std::uint32_t> edge_from, std::span<const std::uint32_t> edge_to,
                                   std::uint64_t replica, std::uint64_t seed) {
  const std::size_t windows = window_starts_ms.size();
  std::vector<std::vector<PairKey>> drawn(windows);
  // Each window has its own generator, so neither the split nor the order of
  // the windows can change a draw.
  common::parallel_for(windows, 1, [&](std::size_t first, std::size_t last) {
    for (std::size_t w = first; w < last; ++w) {
      common::throw_if_cancelled();
      const auto begin = static_cast<std::size_t>(edge_offsets[w]);
      const auto count = static_cast<std::size_t>(edge_offsets[w + 1] - edge_offsets[w]);
      const DegreeSequence sequence =
          degree_sequence_of_pairs(observed_pairs(edge_from.subspan(begin, count), edge_to.subspan(begin, count)),
                                   node_count);
      auto rng = common::Xoshiro256pp::from_seed(window_seed(w, seed, replica));
      drawn[w] = expected_degree_graph(sequence, rng);
    }
  });
  return csr_from_node_sets(std::move(drawn), {window_starts_ms.begin(), window_starts_ms.end()});
}

}  // namespace trekora::copresence
