/*
 * Computes per-user distances in km: total and maximum jump length, and the farthest distance from
 * a per-user reference point. The indexed kernels measure between consecutive rows that
 * for_each_used_row yields, while the presorted kernels reduce the jumps consecutive_jumps_km
 * returns for a row range. Each table-level function runs check_frame first and then
 * grouping::per_user, which calls one kernel per user and collects one double for each.
 */
#include "core/measures/distances.hpp"

#include "core/geo/haversine.hpp"
#include "core/measures/great_circle.hpp"
#include "core/measures/jump_lengths.hpp"

#include <cmath>
#include <limits>

namespace trekora::measures {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// fn(distance) for each jump between consecutive kept rows; returns the
// number of kept rows.
template <class Fn>
std::size_t for_each_kept_jump(const Coordinates& coordinates, const UserRows& rows, Fn&& fn) {
  // previous is read only once kept is above 0, so its default value is never measured.
  std::size_t kept = 0;
  CirclePoint previous;
  for_each_used_row(coordinates, rows, [&](std::uint64_t row) {
    const CirclePoint point = CirclePoint::at(coordinates.latitude(row), coordinates.longitude(row));
    if (kept > 0) fn(haversine_distance_km(previous, point));
    previous = point;
    ++kept;
  });
  return kept;
}

// maxNum over the distances: NaN ones are skipped; NaN when all are.
class RunningMaximum {
 public:
  void add(double distance) {
    // A NaN returns before seen_ is set, so a user whose every distance is NaN still counts as
    // unseen.
    if (std::isnan(distance)) return;
    if (distance > maximum_) maximum_ = distance;
    seen_ = true;
  }
  double value() const { return seen_ ? maximum_ : kNaN; }
  // Gives 0.0 instead of NaN when nothing was added, because maximum_ starts at 0.0.
  double value_or_zero() const { return maximum_; }

 private:
  double maximum_ = 0.0;
  bool seen_ = false;
};

template <class Kernel>
common::Result<std::vector<double>> per_user_distances(const Coordinates& coordinates, const UserRanges& ranges,
                                                       Kernel&& kernel) {
  // check_frame refuses before any kernel runs; the user index is dropped because these kernels
  // need only the rows.
  TREKORA_TRY(check_frame(coordinates, ranges));
  return grouping::per_user<double>(ranges, [&](std::size_t, const UserRows& rows) { return kernel(rows); });
}

}  // namespace

double user_total_distance_indexed(const Coordinates& coordinates, const UserRows& rows) {
  // With fewer than two kept rows no jump is measured and the total stays 0.
  double total = 0.0;
  for_each_kept_jump(coordinates, rows, [&](double distance) { total += distance; });
  return total;
}

double user_maximum_distance_indexed(const Coordinates& coordinates, const UserRows& rows) {
  RunningMaximum maximum;
  // kept counts rows, not jumps, so it tells a user with no jump apart from one whose jumps were
  // all NaN.
  const std::size_t kept = for_each_kept_jump(coordinates, rows, [&](double distance) { maximum.add(distance); });
  // Two kept rows always give a number: a NaN jump would be skipped.
  return kept < 2 ? kNaN : maximum.value_or_zero();
}

double user_total_distance_presorted(const Coordinates& coordinates, RowRange range) {
  double total = 0.0;
  for (const double distance : consecutive_jumps_km(coordinates, range.start, range.end)) total += distance;
  return total;
}

double user_maximum_distance_presorted(const Coordinates& coordinates, RowRange range) {
  RunningMaximum maximum;
  for (const double distance : consecutive_jumps_km(coordinates, range.start, range.end)) maximum.add(distance);
  // Unlike the indexed form, an empty or all-NaN jump list gives NaN here.
  return maximum.value();
}

common::Result<std::vector<double>> total_distance_indexed(const Coordinates& coordinates, const UserRanges& ranges) {
  return per_user_distances(coordinates, ranges,
                            [&](const UserRows& rows) { return user_total_distance_indexed(coordinates, rows); });
}

common::Result<std::vector<double>> total_distance_presorted(const Coordinates& coordinates, const UserRanges& ranges) {
  return per_user_distances(coordinates, ranges, [&](const UserRows& rows) {
    // The presorted kernels take the user's positions directly as row numbers.
    return user_total_distance_presorted(coordinates, rows.positions());
  });
}

common::Result<std::vector<double>> maximum_distance_indexed(const Coordinates& coordinates, const UserRanges& ranges) {
  return per_user_distances(coordinates, ranges,
                            [&](const UserRows& rows) { return user_maximum_distance_indexed(coordinates, rows); });
}

common::Result<std::vector<double>> maximum_distance_presorted(const Coordinates& coordinates,
                                                               const UserRanges& ranges) {
  return per_user_distances(coordinates, ranges, [&](const UserRows& rows) {
    return user_maximum_distance_presorted(coordinates, rows.positions());
  });
}

double user_max_distance_from_point(const ReferencePoints& homes, const Coordinates& coordinates, std::size_t user,
                                    const UserRows& rows) {
  // Homes are indexed by the user's place in the grouping; max_distance_from_point checks that
  // their lengths match the user count before any call.
  const CirclePoint home = CirclePoint::at(homes.latitudes[user], homes.longitudes[user]);
  RunningMaximum maximum;
  // Visits every row of the user and skips the ones valid_rows marks invalid.
  for_each_row(coordinates, rows, [&](std::uint64_t row) {
    if (!coordinates.valid_rows.valid(row)) return;
    maximum.add(haversine_distance_km(home, CirclePoint::at(coordinates.latitude(row), coordinates.longitude(row))));
  });
  // A user with no valid row, or only NaN distances, gets 0 rather than NaN.
  return maximum.value_or_zero();
}

common::Result<std::vector<double>> max_distance_from_point(const ReferencePoints& homes,
                                                            const Coordinates& coordinates, const UserRanges& ranges) {
  // This text applies only to the presorted layout; in the indexed layout, unequal lengths are
  // still refused by the next check, with its own text.
  if (!ranges.indexed && homes.latitudes.size() != homes.longitudes.size()) {
    return common::refuse("home_lats and home_lngs must have the same length");
  }
  if (homes.latitudes.size() != ranges.user_count() || homes.longitudes.size() != ranges.user_count()) {
    return common::refuse("home coordinates and ranges must have the same length");
  }
  TREKORA_TRY(check_frame(coordinates, ranges));
  return grouping::per_user<double>(ranges, [&](std::size_t u, const UserRows& rows) {
    return user_max_distance_from_point(homes, coordinates, u, rows);
  });
}

}  // namespace trekora::measures
