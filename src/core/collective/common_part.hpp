// How much two sets of origin-destination flows (side a, side b) have in
// common.
//
//   links:      2·|A ∩ B| / (|A| + |B|) over the distinct links of each side
//   commuters:  2·Σ_{l ∈ A ∩ B} min(w_A(l), w_B(l)) / (W_A + W_B)
//   by distance: Σ_k min(n_a[k], n_b[k]) / Σ values_a, over bins [2k, 2k + 2)
//
// A row is a link of its side when its origin and destination are present
// and differ and its weight (1.0 without a weight column, 0.0 when null) is
// not zero. Both ratios are 0.0 when the sides hold nothing.
#pragma once

#include "core/common/refusal.hpp"

#include <cstdint>
#include <optional>
#include <span>

namespace trekora::collective {

// Values with an optional Arrow validity bitmap (bit offset + i for row i).
template <class T>
struct NullableValues {
  std::span<const T> values;
  const std::uint8_t* validity = nullptr;
  std::uint64_t bit_offset = 0;

  std::size_t size() const { return values.size(); }
  bool is_valid(std::size_t i) const {
    return validity == nullptr || ((validity[(bit_offset + i) >> 3] >> ((bit_offset + i) & 7)) & 1) != 0;
  }
};

// One side of flows; the three columns have equal lengths (the caller checks).
template <class Id>
struct FlowSide {
  NullableValues<Id> origins;
  NullableValues<Id> destinations;
  std::optional<NullableValues<double>> weights;
};

// The two scores over both sides. Refuses a weight that is NaN, infinite or
// negative in any row of either side, side a first ("flow weights must be
// finite and non-negative").
common::Result<double> common_links_ratio(const FlowSide<std::uint32_t>& a, const FlowSide<std::uint32_t>& b);
common::Result<double> common_links_ratio(const FlowSide<std::uint64_t>& a, const FlowSide<std::uint64_t>& b);
common::Result<double> common_commuters_ratio(const FlowSide<std::uint32_t>& a, const FlowSide<std::uint32_t>& b);
common::Result<double> common_commuters_ratio(const FlowSide<std::uint64_t>& a, const FlowSide<std::uint64_t>& b);

// The overlap of the histograms of two samples in bins of width 2 relative to
// the sum of values_a. Its memory follows the number of values, not the
// largest one: only bins that hold a value are ever counted.
double common_part_of_commuters_distance(std::span<const double> values_a, std::span<const double> values_b);

}  // namespace trekora::collective
