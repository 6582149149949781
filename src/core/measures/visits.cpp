/*
 * Counts visits and distinct locations for each user of a row grouping. Visit counts read no data:
 * they are each user's number of positions, or the number whose mask byte is non-zero, and both
 * run on the calling thread after check_grouping against n_values. Location counts run per user
 * through per_user after check_frame, hashing the LocationKey of each row the layout uses.
 */
#include "core/measures/visits.hpp"

#include "core/common/allocation.hpp"
#include "core/grouping/for_each_user.hpp"

#include <absl/container/flat_hash_set.h>

namespace trekora::measures {

namespace {

// The number of different locations among the rows the layout uses.
std::uint64_t user_distinct_locations(const Coordinates& coordinates, const grouping::UserRows& rows) {
  if (rows.empty()) return 0;
  absl::flat_hash_set<LocationKey, LocationKeyHash> seen;
  // A user cannot have more distinct keys than rows, so this reservation avoids rehashing during
  // the inserts.
  seen.reserve(rows.size());
  for_each_used_row(coordinates, rows, [&](std::uint64_t row) { seen.insert(LocationKey::of_row(coordinates, row)); });
  return seen.size();
}

}  // namespace

common::Result<std::vector<std::uint64_t>> number_of_visits(std::uint64_t n_values,
                                                            const grouping::UserRanges& ranges) {
  TREKORA_TRY(check_grouping(n_values, ranges));
  // The size is checked before the vector exists, so an oversized user count stops here and is
  // never allocated.
  common::ensure_allocatable(ranges.user_count(), sizeof(std::uint64_t), "one value per user");
  std::vector<std::uint64_t> counts(ranges.user_count());
  for (std::size_t u = 0; u < counts.size(); ++u) counts[u] = ranges.positions(u).size();
  return counts;
}

common::Result<std::vector<std::uint64_t>> number_of_visits_masked(std::uint64_t n_values,
                                                                   const grouping::UserRanges& ranges,
                                                                   std::span<const std::uint8_t> valid_rows) {
  TREKORA_TRY(check_grouping(n_values, ranges));
  // With check_grouping keeping rows below n_values, this length check keeps every valid_rows[row]
  // in bounds.
  if (valid_rows.size() != n_values) return common::refuse("valid_rows must have n_values entries");
  common::ensure_allocatable(ranges.user_count(), sizeof(std::uint64_t), "one value per user");
  std::vector<std::uint64_t> counts(ranges.user_count());
  for (std::size_t u = 0; u < counts.size(); ++u) {
    std::uint64_t count = 0;
    // Any non-zero byte adds exactly one (2 counts as 1), and a row listed twice for a user counts
    // twice.
    for (const std::uint64_t row : ranges.rows(u)) count += valid_rows[row] != 0;
    counts[u] = count;
  }
  return counts;
}

common::Result<std::vector<std::uint64_t>> number_of_locations(const Coordinates& coordinates,
                                                               const grouping::UserRanges& ranges) {
  TREKORA_TRY(check_frame(coordinates, ranges));
  return grouping::per_user<std::uint64_t>(
      ranges, [&](std::size_t, const grouping::UserRows& rows) { return user_distinct_locations(coordinates, rows); });
}

}  // namespace trekora::measures
