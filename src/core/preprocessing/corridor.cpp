/*
 * Computes corridor reaches on plane points and the two corridor simplifications built on them.
 * corridor_reach scans forward from an origin and intersects one angular interval per distant
 * point until the intersection empties. corridor_path chains reaches from position 0.
 * chan_chin_keep links the forward path and the path walked over the reversed points into an
 * undirected graph, then searches it breadth-first from the first to the last position.
 * imai_iri_keep instead jumps greedily by the reach each candidate offers, caching reaches as they
 * are first asked for.
 */
#include "core/preprocessing/corridor.hpp"
#include "core/common/cancellation.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <deque>
#include <limits>

namespace trekora::preprocessing {

namespace {

constexpr double kPi = 3.141592653589793;
constexpr double kTwoPi = 6.283185307179586;
constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();

// Positions from 0, each the reach of the one before, up to the last point.
std::vector<std::size_t> corridor_path(const PlanePoints& points, double epsilon_km) {
  const std::size_t m = points.size();
  // Returning here keeps m - 1 from wrapping around on an empty input.
  if (m == 0) return {};
  std::vector<std::size_t> path{0};
  std::size_t cur = 0;
  // Each step advances at least one position and a reach never exceeds m - 1, so the path always
  // ends exactly at m - 1; m = 1 gives {0}.
  while (cur < m - 1) {
    // A reach never stays put for a non-negative tolerance; the max only
    // guarantees that the walk ends.
    cur = std::max(corridor_reach(points, epsilon_km, cur), cur + 1);
    path.push_back(cur);
  }
  return path;
}

}  // namespace

std::size_t corridor_reach(const PlanePoints& points, double epsilon_km, std::size_t i) {
  const std::size_t m = points.size();
  // The last position reaches only itself.
  if (i + 1 >= m) return i;
  const double ox = points.x[i];
  const double oy = points.y[i];
  std::size_t last = i;
  bool open = false;
  double lo = 0.0;
  double hi = 0.0;
  for (std::size_t j = i + 1; j < m; ++j) {
    const double dx = points.x[j] - ox;
    const double dy = points.y[j] - oy;
    const double d = std::sqrt(dx * dx + dy * dy);
    // A NaN distance or NaN tolerance also accepts the point, so NaN never closes the corridor.
    if (d <= epsilon_km || std::isnan(d) || std::isnan(epsilon_km)) {
      last = j;  // within the tolerance of the origin: constrains nothing
      continue;
    }
    double theta = std::atan2(dy, dx);
    // Here d exceeds the tolerance, and the clamp only absorbs rounding. For ε = 1 km and d = 2
    // km, delta = asin(0.5) ≈ 0.524 rad, so the directions θ ± 30° pass within ε of the point.
    const double delta = std::asin(std::clamp(epsilon_km / d, -1.0, 1.0));
    if (!open) {
      lo = theta - delta;
      hi = theta + delta;
      // Only a negative tolerance makes delta negative and the first interval empty; the reach is
      // then i itself.
      if (lo > hi) return last;
      open = true;
      last = j;
      continue;
    }
    // θ is shifted by whole turns to lie within π of the interval's midpoint. A corridor pointing
    // west, say around 3.1 rad, thus still takes atan2's -3.15 as 3.13 rather than treating it as
    // out of range.
    const double mid = (lo + hi) * 0.5;
    while (theta - mid > kPi) theta -= kTwoPi;
    while (theta - mid < -kPi) theta += kTwoPi;
    lo = std::fmax(lo, theta - delta);
    hi = std::fmin(hi, theta + delta);
    // An empty intersection means no single direction from the origin passes within tolerance of
    // every point up to j, so the last accepted position is the reach.
    if (lo > hi) return last;
    last = j;
  }
  return last;
}

std::vector<std::size_t> chan_chin_keep(const PlanePoints& points, double epsilon_km) {
  const std::size_t n = points.size();
  if (n == 0) return {};
  const std::vector<std::size_t> forward = corridor_path(points, epsilon_km);
  PlanePoints reversed;
  // The backward walk is a forward walk over the reversed points.
  reversed.x.assign(points.x.rbegin(), points.x.rend());
  reversed.y.assign(points.y.rbegin(), points.y.rend());
  std::vector<std::size_t> backward = corridor_path(reversed, epsilon_km);
  // Positions are mapped back to the original numbering and put in ascending order.
  for (std::size_t& b : backward) b = n - 1 - b;
  std::reverse(backward.begin(), backward.end());

  // Edges are stored both ways, and duplicate edges from the two walks are harmless to the search.
  std::vector<std::vector<std::size_t>> neighbours(n);
  auto link = [&](const std::vector<std::size_t>& path) {
    for (std::size_t k = 1; k < path.size(); ++k) {
      neighbours[path[k - 1]].push_back(path[k]);
      neighbours[path[k]].push_back(path[k - 1]);
    }
  };
  link(forward);
  link(backward);

  // Breadth-first search finds a path with the fewest edges, so the fewest kept points among the
  // graph's paths. The forward walk links 0 to n - 1, so the last position is always reached.
  std::vector<std::size_t> predecessor(n, kNone);
  std::vector<std::uint8_t> visited(n, 0);
  std::deque<std::size_t> queue{0};
  visited[0] = 1;
  while (!queue.empty()) {
    const std::size_t u = queue.front();
    queue.pop_front();
    if (u == n - 1) break;
    for (const std::size_t v : neighbours[u]) {
      if (visited[v] != 0) continue;
      visited[v] = 1;
      predecessor[v] = u;
      queue.push_back(v);
    }
  }
  std::vector<std::size_t> kept;
  // predecessor[0] stays kNone, so the walk stops after adding position 0.
  for (std::size_t p = n - 1; p != kNone; p = predecessor[p]) kept.push_back(p);
  std::reverse(kept.begin(), kept.end());
  return kept;
}

std::vector<std::size_t> imai_iri_keep(const PlanePoints& points, double epsilon_km) {
  const std::size_t n = points.size();
  if (n == 0) return {};
  // Reaches are computed when first needed: identical to computing them all,
  // without the quadratic cost on trajectories that fit one corridor.
  std::vector<std::size_t> reach(n, kNone);
  auto reach_of = [&](std::size_t i) {
    if (reach[i] == kNone) reach[i] = corridor_reach(points, epsilon_km, i);
    return reach[i];
  };
  std::vector<std::size_t> kept{0};
  std::size_t cur = 0;
  while (true) {
    common::throw_if_cancelled();
    const std::size_t r = reach_of(cur);
    // Once the current point reaches the end, the last position closes the result. It is not added
    // twice when the result already ends on it, as for n = 1.
    if (r >= n - 1) {
      if (kept.back() != n - 1) kept.push_back(n - 1);
      break;
    }
    // The fallback cur + 1 guarantees progress when the reach is cur itself (negative tolerance)
    // or cur + 1.
    std::size_t next = cur + 1;
    if (r >= cur + 2) {
      std::size_t best_reach = reach_of(next);
      // Only candidates inside the current reach are eligible, and they stay below n - 1 here. The
      // strict > keeps the earliest of candidates with equal reach.
      for (std::size_t j = cur + 2; j <= r; ++j) {
        common::throw_if_cancelled();  // every reach is a scan of its own
        const std::size_t candidate = reach_of(j);
        if (candidate > best_reach) {
          best_reach = candidate;
          next = j;
        }
      }
    }
    kept.push_back(next);
    cur = next;
  }
  return kept;
}

}  // namespace trekora::preprocessing
