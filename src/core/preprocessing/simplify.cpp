/*
 * Marks which points of each trajectory to keep under one of seven rules. simplify_keep_mask lets
 * keep_mask_of_tracks gather each trajectory and call simplify_range_mask, which first keeps every
 * point, leaves tracks under three points untouched and otherwise dispatches on config.method. The
 * plane rules project latitude and longitude to kilometres with project_to_plane, and rules that
 * yield a list of positions go through keep_positions, which turns that list back into flags.
 */
#include "core/preprocessing/simplify.hpp"
#include "core/common/cancellation.hpp"

#include "core/common/allocation.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

namespace trekora::preprocessing {

namespace {

double plane_distance(double ax, double ay, double bx, double by) {
  const double dx = bx - ax;
  const double dy = by - ay;
  return std::sqrt(dx * dx + dy * dy);
}

// Distance from q to the nearest point of the segment a -> b (to a when the
// two ends coincide).
double segment_distance(const PlanePoints& p, std::size_t q, std::size_t a, std::size_t b) {
  const double ax = p.x[a], ay = p.y[a];
  const double dx = p.x[b] - ax, dy = p.y[b] - ay;
  const double length2 = dx * dx + dy * dy;
  if (length2 == 0.0) return plane_distance(ax, ay, p.x[q], p.y[q]);
  // r is q's projection along a -> b as a fraction of its length, and clamping picks the nearer
  // end: a (0,0), b (2,0), q (3,1) gives r 1.5, clamped to 1, distance √2.
  double r = ((p.x[q] - ax) * dx + (p.y[q] - ay) * dy) / length2;
  r = std::clamp(r, 0.0, 1.0);
  return plane_distance(ax + r * dx, ay + r * dy, p.x[q], p.y[q]);
}

void keep_positions(std::span<const std::size_t> kept, std::span<std::uint8_t> keep) {
  // Clears first, so only the listed positions survive simplify_range_mask's all-kept default.
  std::fill(keep.begin(), keep.end(), std::uint8_t{0});
  for (const std::size_t k : kept) keep[k] = 1;
}

void top_down_time_ratio(const PlanePoints& p, std::span<const double> t, double epsilon_km,
                         std::span<std::uint8_t> keep) {
  const std::size_t n = p.size();
  std::fill(keep.begin(), keep.end(), std::uint8_t{0});
  keep[0] = 1;
  keep[n - 1] = 1;
  std::vector<std::pair<std::size_t, std::size_t>> stack{{0, n - 1}};
  while (!stack.empty()) {
    common::throw_if_cancelled();  // the worst case splits off one point per round
    const auto [a, b] = stack.back();
    stack.pop_back();
    if (a + 1 >= b) continue;
    const double span_s = t[b] - t[a];
    double farthest = -1.0;
    std::size_t at = a;
    for (std::size_t k = a + 1; k < b; ++k) {
      // Point k is compared with where the chord is at k's time: t[a] 0, t[b] 100, t[k] 25 gives r
      // 0.25; equal end times compare k with a.
      const double r = t[b] == t[a] ? 0.0 : (t[k] - t[a]) / span_s;
      const double sx = p.x[a] + r * (p.x[b] - p.x[a]);
      const double sy = p.y[a] + r * (p.y[b] - p.y[a]);
      const double d = plane_distance(sx, sy, p.x[k], p.y[k]);
      if (d > farthest) {
        farthest = d;
        at = k;
      }
    }
    // There is no check on epsilon_km here: at 0, any stretch whose farthest deviation is positive
    // is split.
    if (farthest > epsilon_km) {
      keep[at] = 1;
      stack.push_back({a, at});
      stack.push_back({at, b});
    }
  }
}

template <class Reached>
std::vector<std::size_t> thin(std::size_t n, Reached&& reached) {
  std::vector<std::size_t> kept{0};
  for (std::size_t j = 1; j < n; ++j) {
    // Greedy from the last kept point: min_time_delta_s 10 over times 0, 4, 11, 15, 22 keeps
    // positions 0, 2, 4.
    if (reached(kept.back(), j)) kept.push_back(j);
  }
  // The final point is always kept.
  if (kept.back() != n - 1) kept.push_back(n - 1);
  return kept;
}

std::vector<std::size_t> max_distance_keep(const PlanePoints& p, double epsilon_km) {
  const std::size_t n = p.size();
  std::vector<std::size_t> kept{0};
  std::vector<std::size_t> window;
  std::size_t anchor = 0;
  for (std::size_t i = 1; i < n; ++i) {
    if ((i & 0x3FF) == 0) common::throw_if_cancelled();  // the window can grow with the track
    // window holds the points since the anchor; candidate i breaks when the segment anchor -> i
    // passes farther than epsilon_km from any of them.
    const bool breaks = std::any_of(window.begin(), window.end(),
                                    [&](std::size_t q) { return segment_distance(p, q, anchor, i) > epsilon_km; });
    if (breaks) {
      // On a break, i - 1 is kept and i becomes the new anchor.
      kept.push_back(i - 1);
      window.clear();
      anchor = i;
    }
    window.push_back(i);
  }
  kept.push_back(n - 1);
  return kept;
}

struct SimplifyScratch {
  Track track;
  std::vector<std::uint8_t> keep;
};

}  // namespace

PlanePoints project_to_plane(std::span<const double> lat, std::span<const double> lon) {
  const std::size_t n = lat.size();
  double sum = 0.0;
  for (const double v : lat) sum += v;
  // Longitude is scaled by the cosine of the mean latitude: around 60° that is 0.5, so a degree of
  // longitude spans half the kilometres of a degree of latitude.
  const double c = std::cos((sum / static_cast<double>(n)) * kDegreesToRadians);
  PlanePoints p;
  p.x.resize(n);
  p.y.resize(n);
  for (std::size_t i = 0; i < n; ++i) {
    p.x[i] = lon[i] * kDegreesToRadians * kEarthRadiusKm * c;
    p.y[i] = lat[i] * kDegreesToRadians * kEarthRadiusKm;
  }
  return p;
}

std::vector<std::size_t> douglas_peucker_keep(const PlanePoints& points, double epsilon_km) {
  const std::size_t n = points.size();
  if (n == 0) return {};
  std::vector<std::uint8_t> keep(n, 0);
  keep[0] = 1;
  keep[n - 1] = 1;
  // An explicit stack: a long trajectory may nest far deeper than recursion.
  std::vector<std::pair<std::size_t, std::size_t>> stack{{0, n - 1}};
  while (!stack.empty()) {
    const auto [a, b] = stack.back();
    stack.pop_back();
    if (a + 1 >= b) continue;
    double farthest = -1.0;  // the first of equal distances wins; NaN never does
    std::size_t at = a;
    for (std::size_t k = a + 1; k < b; ++k) {
      const double d = segment_distance(points, k, a, b);
      if (d > farthest) {
        farthest = d;
        at = k;
      }
    }
    // at stays equal to a only when no distance was a number; the test stops a negative epsilon_km
    // from pushing the same stretch back forever.
    if (at != a && farthest > epsilon_km) {
      keep[at] = 1;
      stack.push_back({at, b});
      // Pushed last, the left half is split first; the resulting flags do not depend on this
      // order.
      stack.push_back({a, at});
    }
  }
  std::vector<std::size_t> kept;
  // Flags become ascending positions.
  for (std::size_t i = 0; i < n; ++i) {
    if (keep[i] != 0) kept.push_back(i);
  }
  return kept;
}

void simplify_range_mask(std::span<const double> lat, std::span<const double> lon, std::span<const double> t,
                         const SimplifyConfig& config, std::span<std::uint8_t> keep) {
  const std::size_t n = lat.size();
  std::fill(keep.begin(), keep.end(), std::uint8_t{1});
  if (n < 3) return;
  const double epsilon = config.epsilon_km;
  switch (config.method) {
    case SimplifyMethod::DouglasPeucker:
      // A non-positive or NaN epsilon_km leaves Douglas-Peucker keeping every point.
      if (epsilon > 0.0) keep_positions(douglas_peucker_keep(project_to_plane(lat, lon), epsilon), keep);
      return;
    case SimplifyMethod::TopDownTimeRatio: top_down_time_ratio(project_to_plane(lat, lon), t, epsilon, keep); return;
    case SimplifyMethod::MinDistance:
      keep_positions(thin(n,
                          [&](std::size_t last, std::size_t j) {
                            // Measured on latitude and longitude with distance_km, not on the
                            // plane.
                            return distance_km(lat[last], lon[last], lat[j], lon[j]) >= config.min_distance_km;
                          }),
                     keep);
      return;
    case SimplifyMethod::MinTimeDelta:
      keep_positions(
          thin(n, [&](std::size_t last, std::size_t j) { return t[j] - t[last] >= config.min_time_delta_s; }), keep);
      return;
    case SimplifyMethod::MaxDistance:
      keep_positions(max_distance_keep(project_to_plane(lat, lon), epsilon), keep);
      return;
    case SimplifyMethod::ChanChin: keep_positions(chan_chin_keep(project_to_plane(lat, lon), epsilon), keep); return;
    case SimplifyMethod::ImaiIri: keep_positions(imai_iri_keep(project_to_plane(lat, lon), epsilon), keep); return;
  }
}

common::Status check_simplify_config(const SimplifyConfig& config) {
  // NaN fails isfinite; every other method and epsilon_km passes unchecked.
  if (config.method == SimplifyMethod::ChanChin && !(std::isfinite(config.epsilon_km) && config.epsilon_km >= 0.0)) {
    return common::refuse("epsilon_km must be finite and non-negative for chan_chin");
  }
  return {};
}

std::vector<std::uint8_t> simplify_keep_mask(const PointColumns& columns, std::uint64_t row_count,
                                             const Trajectories& trajectories, Unusable unusable,
                                             const SimplifyConfig& config) {
  // The callback sees one gathered trajectory and fills s.keep with its flags.
  return keep_mask_of_tracks<SimplifyScratch>(columns, row_count, trajectories, unusable, [&](SimplifyScratch& s) {
    simplify_range_mask(s.track.lat, s.track.lon, s.track.t, config, s.keep);
  });
}

}  // namespace trekora::preprocessing
