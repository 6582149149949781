/*
 * Copies the kept rows of three parallel columns into fresh vectors, in ascending row order.
 */
#include "core/routing/waypoints.hpp"

namespace trekora::routing {

Waypoints subsample_waypoints(std::span<const double> lats, std::span<const double> lngs,
                              std::span<const std::int64_t> times, std::uint64_t max_points) {
  Waypoints kept;
  const std::uint64_t n = lats.size();
  // Reserves exactly what is kept: n when every point stays, otherwise the budget m.
  const std::uint64_t count = (max_points <= 1 || max_points >= n) ? n : max_points;
  kept.lats.reserve(count);
  kept.lngs.reserve(count);
  kept.times.reserve(count);
  for_each_kept_waypoint(n, max_points, [&](std::uint64_t i) {
    kept.lats.push_back(lats[i]);
    kept.lngs.push_back(lngs[i]);
    kept.times.push_back(times[i]);
  });
  return kept;
}

}  // namespace trekora::routing
