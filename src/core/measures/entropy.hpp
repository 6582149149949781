// Uncorrelated entropy: how evenly a user spreads its visits over distinct
// locations, regardless of their order.
//
//   H = -sum_l p_l log2 p_l,   p_l = n_l / T,
//
// over the user's kept rows (valid, finite coordinates), n_l the rows at
// location l and T all of them. Normalized, H / log2 D for D >= 2 locations,
// 0.0 for one. A user without kept rows has 0.0. The terms are summed in the
// order of first sight, so the value is the same in every run.
#pragma once

#include "core/common/refusal.hpp"
#include "core/grouping/user_ranges.hpp"
#include "core/measures/frame.hpp"

#include <vector>

namespace trekora::measures {

// In parallel over users (indexed layout). Repeats the length and grouping checks.
common::Result<std::vector<double>> uncorrelated_entropies(const Coordinates& coordinates,
                                                           const grouping::UserRanges& ranges, bool normalize);

}  // namespace trekora::measures
