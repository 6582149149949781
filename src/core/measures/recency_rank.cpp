/*
 * Builds each user's recency ranking by walking the user's rows from last to first and keeping
 * each kept location at its first sight. A hash set of location keys decides whether a location
 * was already seen, so the order of the vector is the rank order. Per-user lists are built in
 * parallel and then flattened with ranks counted from 1.
 */
#include "core/measures/recency_rank.hpp"

#include "core/grouping/for_each_user.hpp"

#include <absl/container/flat_hash_set.h>

namespace trekora::measures {

namespace {

struct Location {
  double latitude;
  double longitude;
};

// For scattered indexed rows, this prefetches the coordinates kPrefetchDistance steps ahead in the
// backward walk. For example, rows at A, B, A give the ranking A, B.
std::vector<Location> user_recency_ranks(const Coordinates& coordinates, const grouping::UserRows& rows) {
  std::vector<Location> ranking;
  if (rows.empty()) return ranking;
  absl::flat_hash_set<LocationKey, LocationKeyHash> seen;
  seen.reserve(rows.size());
  // Backwards through scattered rows: ask for the coordinates of earlier ones ahead.
  const std::size_t ahead = rows.indexed() ? kPrefetchDistance : 0;
  const auto prefetch = [&](std::uint64_t row) {
    __builtin_prefetch(coordinates.latitudes.data() + row);
    __builtin_prefetch(coordinates.longitudes.data() + row);
  };
  for (std::size_t k = rows.size(); k-- > 0;) {
    if (ahead != 0 && k >= ahead) prefetch(rows[k - ahead]);
    const std::uint64_t row = rows[k];
    if (!coordinates.kept(row)) continue;
    const double latitude = coordinates.latitudes[row];
    const double longitude = coordinates.longitudes[row];
    if (seen.insert(LocationKey::of(latitude, longitude)).second) ranking.push_back({latitude, longitude});
  }
  return ranking;
}

}  // namespace

common::Result<RankedLocations> recency_ranks(const Coordinates& coordinates, const grouping::UserRanges& ranges) {
  TREKORA_TRY(check_frame(coordinates, ranges));
  auto lists = grouping::per_user<std::vector<Location>>(
      ranges, [&](std::size_t, const grouping::UserRows& rows) { return user_recency_ranks(coordinates, rows); });
  return flatten_ranked_locations(std::move(lists));
}

}  // namespace trekora::measures
