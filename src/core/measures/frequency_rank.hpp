// Frequency rank and location frequency: how often a user was at each of
// its distinct locations, the locations ordered by that count (more rows
// first; ties by smaller latitude, then smaller longitude, under the IEEE
// total order, so -0.0 precedes 0.0).
//
// Counted rows are valid with finite coordinates, in both layouts.
#pragma once

#include "core/common/refusal.hpp"
#include "core/grouping/user_ranges.hpp"
#include "core/measures/frame.hpp"
#include "core/measures/recency_rank.hpp"

#include <cstdint>
#include <vector>

namespace trekora::measures {

// Each user's locations in location order, with their frequency: the count,
// or with `normalize` the count's share of the user's counted rows. Entries
// are flattened in user order; user u's entries are [user_starts[u],
// user_ends[u]). mean_frequency_by_rank[k] is the mean frequency of the
// (k+1)-th location over the users that have one.
struct LocationFrequencyTable {
  std::vector<double> latitudes;
  std::vector<double> longitudes;
  std::vector<double> frequencies;
  std::vector<std::uint64_t> user_index;
  std::vector<std::uint64_t> user_starts;
  std::vector<std::uint64_t> user_ends;
  std::vector<double> mean_frequency_by_rank;
};

// In parallel over users. Both repeat the length and grouping checks.
common::Result<RankedLocations> frequency_ranks(const Coordinates& coordinates, const grouping::UserRanges& ranges);
common::Result<LocationFrequencyTable> location_frequencies(const Coordinates& coordinates,
                                                            const grouping::UserRanges& ranges, bool normalize);

}  // namespace trekora::measures
