/*
 * Ranks each user's distinct locations by visit count, counting only kept rows in both layouts. It
 * then flattens the per-user lists into one user-ordered table. Both public entry points check the
 * frame of the ranges' own layout before doing any counting. Both share the parallel per-user
 * ranking. Location frequencies additionally derive, for each rank position, the mean frequency
 * over the users that have a location at that rank.
 */
#include "core/measures/frequency_rank.hpp"

#include "core/common/allocation.hpp"
#include "core/grouping/for_each_user.hpp"
#include "core/measures/location_counts.hpp"

#include <algorithm>

namespace trekora::measures {

namespace {

// The user's counted locations in location order.
std::vector<LocationCount> user_ranked_locations(const Coordinates& coordinates, const grouping::UserRows& rows) {
  LocationCounts counts(rows.size());
  for_each_row(coordinates, rows, [&](std::uint64_t row) {
    if (coordinates.kept(row)) counts.add(coordinates.latitudes[row], coordinates.longitudes[row]);
  });
  // The entries are moved out of the counts and then sorted with more_visited, so the order no
  // longer depends on the order in which locations were first seen.
  std::vector<LocationCount> ranked = std::move(counts).take_entries();
  std::sort(ranked.begin(), ranked.end(), more_visited);
  return ranked;
}

std::vector<std::vector<LocationCount>> ranked_lists(const Coordinates& coordinates,
                                                     const grouping::UserRanges& ranges) {
  return grouping::per_user<std::vector<LocationCount>>(
      ranges, [&](std::size_t, const grouping::UserRows& rows) { return user_ranked_locations(coordinates, rows); });
}

LocationFrequencyTable flatten_location_frequencies(std::vector<std::vector<LocationCount>>&& lists, bool normalize) {
  std::uint64_t total = 0;
  std::size_t longest = 0;
  for (const auto& list : lists) {
    total += list.size();
    longest = std::max(longest, list.size());
  }
  // Each entry occupies three doubles and one user index, so the capacity is checked before any of
  // the four columns is reserved.
  common::ensure_allocatable(total, 3 * sizeof(double) + sizeof(std::uint64_t), "the location frequencies");
  LocationFrequencyTable table;
  table.latitudes.reserve(total);
  table.longitudes.reserve(total);
  table.frequencies.reserve(total);
  table.user_index.reserve(total);
  table.user_starts.resize(lists.size());
  table.user_ends.resize(lists.size());
  std::vector<double> sums(longest, 0.0);
  std::vector<std::uint64_t> users_at_rank(longest, 0);
  for (std::size_t u = 0; u < lists.size(); ++u) {
    // user_starts[u] equals user_ends[u] for a user without counted locations, which gives that
    // user an empty slice.
    table.user_starts[u] = table.latitudes.size();
    std::uint64_t user_total = 0;
    for (const LocationCount& entry : lists[u]) user_total += entry.count;
    for (std::size_t k = 0; k < lists[u].size(); ++k) {
      const LocationCount& entry = lists[u][k];
      double frequency = static_cast<double>(entry.count);
      // The zero guard only matters for an empty list, whose loop body never runs.
      if (normalize) frequency = user_total == 0 ? 0.0 : frequency / static_cast<double>(user_total);
      table.latitudes.push_back(entry.latitude);
      table.longitudes.push_back(entry.longitude);
      table.frequencies.push_back(frequency);
      table.user_index.push_back(u);
      sums[k] += frequency;
      ++users_at_rank[k];
    }
    table.user_ends[u] = table.latitudes.size();
    // Each user's list is freed as soon as it has been copied, so at most one copy of that user's
    // entries stays alive.
    std::vector<LocationCount>().swap(lists[u]);
  }
  table.mean_frequency_by_rank.resize(longest);
  for (std::size_t k = 0; k < longest; ++k) {
    // Every k below longest has at least one user whose list is that long, so the divisor is never
    // zero. Example: lists of sizes 3 and 1 give divisors 2, 1 and 1.
    table.mean_frequency_by_rank[k] = sums[k] / static_cast<double>(users_at_rank[k]);
  }
  return table;
}

}  // namespace

common::Result<RankedLocations> frequency_ranks(const Coordinates& coordinates, const grouping::UserRanges& ranges) {
  TREKORA_TRY(check_frame(coordinates, ranges));
  return flatten_ranked_locations(ranked_lists(coordinates, ranges));
}

common::Result<LocationFrequencyTable> location_frequencies(const Coordinates& coordinates,
                                                            const grouping::UserRanges& ranges, bool normalize) {
  TREKORA_TRY(check_frame(coordinates, ranges));
  return flatten_location_frequencies(ranked_lists(coordinates, ranges), normalize);
}

}  // namespace trekora::measures
