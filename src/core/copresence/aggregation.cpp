/*
 * Turns edge columns into per-pair counts: each edge becomes a normalised key, the keys are
 * sorted, and each run of equal keys becomes one row, ascending by key; persistence_of divides
 * counts by the window count.
 */
#include "core/copresence/aggregation.hpp"

#include "core/common/parallel.hpp"
#include "core/copresence/event_graphs.hpp"

#include <algorithm>
#include <utility>

namespace trekora::copresence {

PairCounts count_edge_windows(std::span<const std::uint32_t> edge_from, std::span<const std::uint32_t> edge_to) {
  // Columns of unequal length are read only up to the shorter one.
  const std::size_t n = std::min(edge_from.size(), edge_to.size());
  std::vector<PairKey> keys(n);
  common::parallel_for(n, 1 << 15, [&](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) keys[i] = pair_key(edge_from[i], edge_to[i]);
  });
  return count_pair_keys(std::move(keys));
}

PairCounts count_pair_keys(std::vector<PairKey>&& keys) {
  common::parallel_sort(keys.begin(), keys.end());
  const std::size_t n = keys.size();
  PairCounts counts;
  // Each run of equal keys [i, j) becomes one row with count j - i; keys (3, 7), (3, 7), (5, 9)
  // give counts 2 and 1.
  for (std::size_t i = 0; i < n;) {
    std::size_t j = i + 1;
    while (j < n && keys[j] == keys[i]) ++j;
    counts.edge_from.push_back(pair_from(keys[i]));
    counts.edge_to.push_back(pair_to(keys[i]));
    counts.count.push_back(j - i);
    i = j;
  }
  return counts;
}

std::vector<double> persistence_of(std::span<const std::uint64_t> counts, std::uint64_t window_count) {
  // With zero windows the divisor is 1, so counts come back unchanged instead of being divided by
  // zero.
  const double divisor = static_cast<double>(std::max<std::uint64_t>(window_count, 1));
  std::vector<double> persistence(counts.size());
  for (std::size_t i = 0; i < counts.size(); ++i) persistence[i] = static_cast<double>(counts[i]) / divisor;
  return persistence;
}

}  // namespace trekora::copresence
