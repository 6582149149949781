#include "core/collective/common_part.hpp"

#include <absl/container/flat_hash_map.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>
#include <vector>

namespace trekora::collective {

namespace {

template <class Id>
struct OdWeightMap {
  absl::flat_hash_map<std::pair<Id, Id>, double> weights;
  double total = 0.0;
};

// The links of one side with their summed weights, rows in order. Every
// row's weight is validated, kept or not.
template <class Id>
common::Result<OdWeightMap<Id>> od_weight_map(const FlowSide<Id>& side) {
  OdWeightMap<Id> map;
  for (std::size_t i = 0; i < side.origins.size(); ++i) {
    double weight = 1.0;
    if (side.weights) weight = side.weights->is_valid(i) ? side.weights->values[i] : 0.0;
    if (!std::isfinite(weight) || weight < 0.0) return common::refuse("flow weights must be finite and non-negative");
    if (!side.origins.is_valid(i) || !side.destinations.is_valid(i)) continue;
    const Id origin = side.origins.values[i];
    const Id destination = side.destinations.values[i];
    if (origin == destination || weight == 0.0) continue;
    map.weights[{origin, destination}] += weight;
    map.total += weight;
  }
  return map;
}

template <class Id>
common::Result<std::pair<OdWeightMap<Id>, OdWeightMap<Id>>> both_maps(const FlowSide<Id>& a, const FlowSide<Id>& b) {
  auto map_a = od_weight_map(a);
  if (!map_a.ok()) return std::move(map_a).refusal();
  auto map_b = od_weight_map(b);
  if (!map_b.ok()) return std::move(map_b).refusal();
  return std::pair{std::move(map_a).value(), std::move(map_b).value()};
}

template <class Id>
common::Result<double> links_ratio(const FlowSide<Id>& a, const FlowSide<Id>& b) {
  auto maps = both_maps(a, b);
  if (!maps.ok()) return std::move(maps).refusal();
  const auto& [map_a, map_b] = maps.value();
  const std::size_t links = map_a.weights.size() + map_b.weights.size();
  if (links == 0) return 0.0;
  std::size_t shared = 0;
  for (const auto& entry : map_a.weights) shared += map_b.weights.contains(entry.first) ? 1 : 0;
  const double c = static_cast<double>(shared);
  return (c + c) / static_cast<double>(links);
}

template <class Id>
common::Result<double> commuters_ratio(const FlowSide<Id>& a, const FlowSide<Id>& b) {
  auto maps = both_maps(a, b);
  if (!maps.ok()) return std::move(maps).refusal();
  const auto& [map_a, map_b] = maps.value();
  const double total = map_a.total + map_b.total;
  if (total == 0.0) return 0.0;
  const bool a_smaller = map_a.weights.size() <= map_b.weights.size();
  const auto& smaller = a_smaller ? map_a.weights : map_b.weights;
  const auto& larger = a_smaller ? map_b.weights : map_a.weights;
  double shared = 0.0;
  for (const auto& [link, weight] : smaller) {
    const auto other = larger.find(link);
    shared += std::min(weight, other == larger.end() ? 0.0 : other->second);
  }
  return (shared + shared) / total;
}

// The bins of the counted values of one sample (finite, not below zero),
// sorted. Bin k covers [2k, 2k + 2); values beyond the last bin's start go
// to the last bin. Bin numbers are kept as doubles, exact below 2^53.
std::vector<double> sorted_bins(std::span<const double> values, double last_bin) {
  std::vector<double> bins;
  for (const double v : values) {
    if (!std::isfinite(v) || v < 0.0) continue;
    bins.push_back(std::min(std::floor(v * 0.5), last_bin));
  }
  std::sort(bins.begin(), bins.end());
  return bins;
}

}  // namespace

common::Result<double> common_links_ratio(const FlowSide<std::uint32_t>& a, const FlowSide<std::uint32_t>& b) {
  return links_ratio(a, b);
}
common::Result<double> common_links_ratio(const FlowSide<std::uint64_t>& a, const FlowSide<std::uint64_t>& b) {
  return links_ratio(a, b);
}
common::Result<double> common_commuters_ratio(const FlowSide<std::uint32_t>& a, const FlowSide<std::uint32_t>& b) {
  return commuters_ratio(a, b);
}
common::Result<double> common_commuters_ratio(const FlowSide<std::uint64_t>& a, const FlowSide<std::uint64_t>& b) {
  return commuters_ratio(a, b);
}

double common_part_of_commuters_distance(std::span<const double> values_a, std::span<const double> values_b) {
  if (values_a.empty()) return 0.0;
  double sum_a = 0.0;
  for (const double v : values_a) sum_a += v;
  if (values_b.empty() || sum_a == 0.0) return 0.0;
  double largest = std::numeric_limits<double>::quiet_NaN();
  for (const auto values : {values_a, values_b}) {
    for (const double v : values) {
      if (!std::isnan(v) && (std::isnan(largest) || v > largest)) largest = v;
    }
  }
  if (!std::isfinite(largest) || largest <= 0.0) return 0.0;
  const double bin_count = std::ceil(largest * 0.5);
  if (bin_count == 0.0) return 0.0 / sum_a;  // a subnormal largest value: no bin
  const double last_bin = bin_count - 1.0;

  // Σ_k min(count_a[k], count_b[k]) by a merge of the two sorted bin lists.
  const std::vector<double> bins_a = sorted_bins(values_a, last_bin);
  const std::vector<double> bins_b = sorted_bins(values_b, last_bin);
  double overlap = 0.0;
  std::size_t i = 0;
  std::size_t j = 0;
  while (i < bins_a.size() && j < bins_b.size()) {
    if (bins_a[i] < bins_b[j]) {
      ++i;
    } else if (bins_b[j] < bins_a[i]) {
      ++j;
    } else {
      const double bin = bins_a[i];
      std::size_t count_a = 0;
      std::size_t count_b = 0;
      for (; i < bins_a.size() && bins_a[i] == bin; ++i) ++count_a;
      for (; j < bins_b.size() && bins_b[j] == bin; ++j) ++count_b;
      overlap += static_cast<double>(std::min(count_a, count_b));
    }
  }
  return overlap / sum_a;
}

}  // namespace trekora::collective
