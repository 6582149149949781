/*
 * Computes each user's radius of gyration in two grouping layouts, using one kernel for both. The
 * kernel takes the mean of the degrees as the centroid and then takes the root mean square of the
 * haversine distances from it. The indexed path checks the frame, copies every user's kept rows
 * into one flat list with running ends, and runs the kernel over those stretches. The presorted
 * path checks its frame and runs the kernel directly over each user's range. Both return a radius
 * and a has-rows byte per user.
 */
#include "core/measures/radius_of_gyration.hpp"

#include "core/common/allocation.hpp"
#include "core/geo/haversine.hpp"

#include <algorithm>
#include <cmath>

namespace trekora::measures {

namespace {

constexpr double kEarthRadiusKm = 6371.0088;

// The kept rows of every user, user after user, and the end of each user's
// stretch: itself a grouping, indexed into the flat row list.
struct KeptRows {
  std::vector<std::uint64_t> rows;
  std::vector<std::uint64_t> ends;
};

// Reserves for the grouping's last end, which bounds the number of kept rows, after the allocation
// check. ends[u] is the running count after user u, so user u's stretch is rows[ends[u-1],
// ends[u]). For example, users keeping 3 rows and then 0 rows give ends {3, 3}.
KeptRows gather_kept_rows(const Coordinates& coordinates, const UserRanges& ranges) {
  KeptRows kept;
  const std::uint64_t positions = ranges.ends.empty() ? 0 : ranges.ends.back();
  common::ensure_allocatable(positions, sizeof(std::uint64_t), "the kept rows of all users");
  kept.rows.reserve(positions);
  kept.ends.resize(ranges.user_count());
  for (std::size_t u = 0; u < ranges.user_count(); ++u) {
    for_each_used_row(coordinates, ranges.rows(u), [&](std::uint64_t row) { kept.rows.push_back(row); });
    kept.ends[u] = kept.rows.size();
  }
  return kept;
}

}  // namespace

// Uses two passes over the rows. The first sums degrees, and the sums are divided by m and only
// then converted to radians. The second adds up squared haversine distances from that centroid.
// With m = 0 it returns early, which avoids dividing by zero.
double user_radius_of_gyration(const Coordinates& coordinates, const UserRows& rows) {
  const std::size_t m = rows.size();
  if (m == 0) return 0.0;
  double latitude_sum = 0.0;
  double longitude_sum = 0.0;
  for_each_row(coordinates, rows, [&](std::uint64_t row) {
    latitude_sum += coordinates.latitude(row);
    longitude_sum += coordinates.longitude(row);
  });
  const double centroid_latitude = latitude_sum / static_cast<double>(m) * geo::kDegreesToRadians;
  const double centroid_longitude = longitude_sum / static_cast<double>(m) * geo::kDegreesToRadians;
  const double centroid_cos = std::cos(centroid_latitude);

  double squares = 0.0;
  for (const std::uint64_t row : rows) {
    const double latitude = coordinates.latitude(row) * geo::kDegreesToRadians;
    const double longitude = coordinates.longitude(row) * geo::kDegreesToRadians;
    const double s1 = std::sin((latitude - centroid_latitude) * 0.5);
    const double s2 = std::sin((longitude - centroid_longitude) * 0.5);
    // Clamped like the scalar kernel: rounding may push h just above 1 for
    // a point opposite the centroid, where the half-circumference is meant.
    const double h = std::clamp(s1 * s1 + centroid_cos * std::cos(latitude) * (s2 * s2), 0.0, 1.0);
    // The doubled angle is the central angle. For example, h = 1 gives π, so the distance is π ·
    // 6371.0088 ≈ 20015 km, half the circumference.
    const double angle = std::asin(std::sqrt(h));
    const double distance = (angle + angle) * kEarthRadiusKm;
    squares += distance * distance;
  }
  return std::sqrt(squares / static_cast<double>(m));
}

common::Result<RadiusOfGyration> radius_of_gyration_indexed(const Coordinates& coordinates, const UserRanges& ranges) {
  TREKORA_TRY(check_indexed_frame(coordinates, ranges));
  const KeptRows kept = gather_kept_rows(coordinates, ranges);
  // The flat list becomes a grouping of its own, so the kernel sees only each user's kept rows.
  const UserRanges stretches = UserRanges::indexed_by(kept.rows, kept.ends);
  RadiusOfGyration result;
  result.has_rows.resize(ranges.user_count());
  // A user whose rows were all dropped gets 0 here and a radius of 0.0 from the kernel's empty
  // case.
  for (std::size_t u = 0; u < stretches.user_count(); ++u) result.has_rows[u] = !stretches.rows(u).empty();
  result.radius = grouping::per_user<double>(
      stretches, [&](std::size_t, const UserRows& rows) { return user_radius_of_gyration(coordinates, rows); });
  return result;
}

common::Result<RadiusOfGyration> radius_of_gyration_presorted(const Coordinates& coordinates,
                                                              const UserRanges& ranges) {
  TREKORA_TRY(check_presorted_frame(coordinates, ranges));
  RadiusOfGyration result;
  result.radius = grouping::per_user<double>(
      ranges, [&](std::size_t, const UserRows& rows) { return user_radius_of_gyration(coordinates, rows); });
  result.has_rows.resize(ranges.user_count());
  // Here the flag means the user's range is non-empty. No row filter is applied.
  for (std::size_t u = 0; u < ranges.user_count(); ++u) result.has_rows[u] = !ranges.rows(u).empty();
  return result;
}

}  // namespace trekora::measures
