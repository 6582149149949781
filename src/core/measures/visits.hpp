// Visits and distinct locations per user.
//
// Visits need no data column: a user's count is the number of its positions,
// or, with a row mask, the number of its positions whose row is marked. The
// distinct locations are the different `LocationKey`s among a user's rows:
// in the indexed layout only rows that are valid with finite coordinates,
// in the presorted layout every row as it is (NaN bits form a location too).
#pragma once

#include "core/common/refusal.hpp"
#include "core/grouping/user_ranges.hpp"
#include "core/measures/frame.hpp"

#include <cstdint>
#include <span>
#include <vector>

namespace trekora::measures {

// Without a mask, the size of each user's range. On the calling thread.
// Repeats the grouping checks against `n_values`.
common::Result<std::vector<std::uint64_t>> number_of_visits(std::uint64_t n_values, const grouping::UserRanges& ranges);

// Indexed only: the number of each user's positions whose row holds a
// non-zero byte in `valid_rows`, which must have one byte per data row
// ("valid_rows must have n_values entries"), so no position reads past it.
common::Result<std::vector<std::uint64_t>> number_of_visits_masked(std::uint64_t n_values,
                                                                   const grouping::UserRanges& ranges,
                                                                   std::span<const std::uint8_t> valid_rows);

// In parallel over users. Repeats the length and grouping checks.
common::Result<std::vector<std::uint64_t>> number_of_locations(const Coordinates& coordinates,
                                                               const grouping::UserRanges& ranges);

}  // namespace trekora::measures
