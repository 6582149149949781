#include "core/collective/common_part.hpp"

#include "core/collective/radix_sort.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>
#include <vector>

namespace trekora::collective {

namespace {

// The links of one side, ascending by key, with their summed weights, and
// the side's total weight.
template <class Id>
struct OdWeightMap {
  std::vector<std::pair<Id, Id>> links;
  std::vector<double> weights;
  double total = 0.0;
};

template <class Id>
struct KeptRow {
  Id origin;
  Id destination;
  double weight;
};

// The links of one side. Every row's weight is validated, kept or not. The
// kept rows are sorted stably by link, so each link's weights are summed in
// row order, as the total is.
template <class Id>
common::Result<OdWeightMap<Id>> od_weight_map(const FlowSide<Id>& side) {
  std::vector<KeptRow<Id>> kept;
  OdWeightMap<Id> map;
  for (std::size_t i = 0; i < side.origins.size(); ++i) {
    double weight = 1.0;
    if (side.weights) weight = side.weights->is_valid(i) ? side.weights->values[i] : 0.0;
    if (!std::isfinite(weight) || weight < 0.0) return common::refuse("flow weights must be finite and non-negative");
    if (!side.origins.is_valid(i) || !side.destinations.is_valid(i)) continue;
    const Id origin = side.origins.values[i];
    const Id destination = side.destinations.values[i];
    if (origin == destination || weight == 0.0) continue;
    kept.push_back({origin, destination, weight});
    map.total += weight;
  }
  if constexpr (sizeof(Id) == 4) {
    radix_sort_by_key<1>(
        kept, [](const KeptRow<Id>& row, std::size_t) { return (std::uint64_t{row.origin} << 32) | row.destination; });
  } else {
    radix_sort_by_key<2>(kept, [](const KeptRow<Id>& row, std::size_t word) {
      return word == 0 ? std::uint64_t{row.origin} : std::uint64_t{row.destination};
    });
  }
  for (std::size_t i = 0; i < kept.size();) {
    const std::pair<Id, Id> link{kept[i].origin, kept[i].destination};
    double weight = 0.0;
    for (; i < kept.size() && kept[i].origin == link.first && kept[i].destination == link.second; ++i) {
      weight += kept[i].weight;
    }
    map.links.push_back(link);
    map.weights.push_back(weight);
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

// fn(weight in a, weight in b) for every link both sides have, in link order.
template <class Id, class Fn>
void for_each_shared_link(const OdWeightMap<Id>& a, const OdWeightMap<Id>& b, Fn&& fn) {
  std::size_t i = 0;
  std::size_t j = 0;
  while (i < a.links.size() && j < b.links.size()) {
    if (a.links[i] < b.links[j]) {
      ++i;
    } else if (b.links[j] < a.links[i]) {
      ++j;
    } else {
      fn(a.weights[i++], b.weights[j++]);
    }
  }
}

template <class Id>
common::Result<double> links_ratio(const FlowSide<Id>& a, const FlowSide<Id>& b) {
  auto maps = both_maps(a, b);
  if (!maps.ok()) return std::move(maps).refusal();
  const auto& [map_a, map_b] = maps.value();
  const std::size_t links = map_a.links.size() + map_b.links.size();
  if (links == 0) return 0.0;
  std::size_t shared = 0;
  for_each_shared_link(map_a, map_b, [&](double, double) { ++shared; });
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
  double shared = 0.0;
  for_each_shared_link(map_a, map_b, [&](double wa, double wb) { shared += std::min(wa, wb); });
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
