/*
 * Turns grouped call-detail rows into trip index pairs and venue stays, and estimates travel
 * minutes per origin-destination pair. The first two walk each group's half-open row range in
 * order and never pair or merge rows across a group boundary; the third works pair by pair in
 * parallel chunks.
 */
#include "core/preprocessing/cdr.hpp"

#include "core/common/parallel.hpp"
#include "core/geo/haversine.hpp"

#include <cmath>

namespace trekora::preprocessing {

RowPairs cdr_trip_indices(std::span<const std::uint8_t> has_departure, std::span<const grouping::RowRange> groups) {
  RowPairs pairs;
  for (const grouping::RowRange& group : groups) {
    // k + 1 < group.end keeps each pair inside its group: a group [5, 8) can give (5, 6) and (6,
    // 7) but never (7, 8); rows are absolute, so has_departure is indexed by them directly.
    for (std::uint64_t k = group.start; k + 1 < group.end; ++k) {
      if (!has_departure[k]) continue;
      pairs.origins.push_back(k);
      pairs.destinations.push_back(k + 1);
    }
  }
  return pairs;
}

VenueStays cdr_visitation_stays(std::span<const std::int64_t> venues, std::span<const double> times_s,
                                std::span<const grouping::RowRange> groups) {
  VenueStays stays;
  for (const grouping::RowRange& group : groups) {
    std::uint64_t start = group.start;
    while (start < group.end) {
      std::uint64_t end = start + 1;
      while (end < group.end && venues[end] == venues[start]) ++end;
      stays.start_rows.push_back(start);
      stays.end_rows.push_back(end);
      if (end < group.end) {
        // The leave time is halfway between the stay's last record and the next stay's first:
        // times 100 s and 160 s give 130 s.
        stays.leave_times_s.push_back(times_s[end - 1] + (times_s[end] - times_s[end - 1]) * 0.5);
        stays.has_leave.push_back(true);
      } else {
        // The group's last stay has no next record, so it gets a placeholder 0 marked by has_leave
        // false.
        stays.leave_times_s.push_back(0.0);
        stays.has_leave.push_back(false);
      }
      start = end;
    }
  }
  return stays;
}

common::Result<std::vector<double>> cdr_approx_travel_minutes(std::span<const double> origin_lats,
                                                              std::span<const double> origin_lons,
                                                              std::span<const double> destination_lats,
                                                              std::span<const double> destination_lons,
                                                              double avg_speed_kmh, double circuity) {
  const std::size_t n = origin_lats.size();
  if (origin_lons.size() != n || destination_lats.size() != n || destination_lons.size() != n) {
    return common::refuse("origin and destination coordinate arrays must have the same length");
  }
  if (!std::isfinite(avg_speed_kmh) || !(avg_speed_kmh > 0.0)) {
    return common::refuse("avg_speed_kmh must be a positive finite value");
  }
  if (!std::isfinite(circuity) || circuity < 0.0) return common::refuse("circuity must be a non-negative finite value");
  std::vector<double> minutes(n);
  common::parallel_for(n, 4096, [&](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) {
      const double km =
          geo::haversine_distance_km(origin_lats[i], origin_lons[i], destination_lats[i], destination_lons[i]);
      // For example, 10 km with circuity 1.2 at 30 km/h gives 12 / 30 * 60 = 24 minutes; a
      // circuity of 0 gives 0.
      minutes[i] = ((circuity * km) / avg_speed_kmh) * 60.0;
    }
  });
  return minutes;
}

}  // namespace trekora::preprocessing
