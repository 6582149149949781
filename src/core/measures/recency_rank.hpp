// Recency rank: a user's distinct locations ordered by when the user was
// last seen there. Rank 1 is the location of the user's last kept row, rank
// 2 the last location other than that one, and so on: one walk from the last
// row back to the first, appending each location at its first sight.
//
// Kept rows are valid with finite coordinates, in both layouts (the
// presorted one takes nulls too and skips them).
#pragma once

#include "core/common/allocation.hpp"
#include "core/common/refusal.hpp"
#include "core/grouping/user_ranges.hpp"
#include "core/measures/frame.hpp"

#include <cstdint>
#include <vector>

namespace trekora::measures {

// The ranking of every user, flattened: one entry per (user, location),
// users in the order of `ends`, each user's entries by rank (from 1). A user
// without kept rows has no entry.
struct RankedLocations {
  std::vector<double> latitudes;
  std::vector<double> longitudes;
  std::vector<std::uint64_t> ranks;
  std::vector<std::uint64_t> user_index;
};

// Per-user lists of entries with `latitude` and `longitude`, each already in
// rank order, flattened in user order.
template <class Entry>
RankedLocations flatten_ranked_locations(std::vector<std::vector<Entry>>&& lists) {
  std::uint64_t total = 0;
  for (const auto& list : lists) total += list.size();
  common::ensure_allocatable(total, 2 * sizeof(double) + 2 * sizeof(std::uint64_t), "the ranked locations");
  RankedLocations flat;
  flat.latitudes.reserve(total);
  flat.longitudes.reserve(total);
  flat.ranks.reserve(total);
  flat.user_index.reserve(total);
  for (std::size_t u = 0; u < lists.size(); ++u) {
    std::uint64_t rank = 0;
    for (const Entry& entry : lists[u]) {
      flat.latitudes.push_back(entry.latitude);
      flat.longitudes.push_back(entry.longitude);
      flat.ranks.push_back(++rank);
      flat.user_index.push_back(u);
    }
    std::vector<Entry>().swap(lists[u]);
  }
  return flat;
}

// In parallel over users. Repeats the length and grouping checks.
common::Result<RankedLocations> recency_ranks(const Coordinates& coordinates, const grouping::UserRanges& ranges);

}  // namespace trekora::measures
