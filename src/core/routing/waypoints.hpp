// Thinning a sequence of waypoints to at most m points spread evenly over it.
//
// With n points and a budget 1 < m < n, the kept indices are
//     round(i * (n - 1) / (m - 1)),  i = 0 .. m - 1,
// rounded half away from zero (step computed once in double precision), so
// the first and the last point always remain and, the step exceeding 1,
// exactly m distinct points do. A budget of 0 or 1, or one not below n,
// keeps every point.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <span>
#include <vector>

namespace trekora::routing {

// keep(index) for every kept index of n points under budget m, ascending.
template <class Keep>
void for_each_kept_waypoint(std::uint64_t n, std::uint64_t m, Keep&& keep) {
  if (m <= 1 || m >= n) {
    for (std::uint64_t i = 0; i < n; ++i) keep(i);
    return;
  }
  const double step = static_cast<double>(n - 1) / static_cast<double>(m - 1);
  std::uint64_t previous = 0;
  for (std::uint64_t i = 0; i < m; ++i) {
    const auto index = std::min<std::uint64_t>(n - 1, static_cast<std::uint64_t>(std::round(step * static_cast<double>(i))));
    if (i > 0 && index == previous) continue;
    keep(index);
    previous = index;
  }
}

struct Waypoints {
  std::vector<double> lats;
  std::vector<double> lngs;
  std::vector<std::int64_t> times;
};

// The kept points of (lats, lngs, times), which have one length.
Waypoints subsample_waypoints(std::span<const double> lats, std::span<const double> lngs,
                              std::span<const std::int64_t> times, std::uint64_t max_points);

}  // namespace trekora::routing
