#include "core/routing/nearest_nodes.hpp"

#include "core/common/parallel.hpp"
#include "core/geo/haversine.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <tuple>

namespace trekora::routing {

namespace {

constexpr std::uint64_t kNoCandidate = std::numeric_limits<std::uint64_t>::max();
// Below this many points a subtree is built on the thread that reached it.
constexpr std::size_t kParallelBuildCutoff = 1 << 15;
// Queries are answered in chunks of this many, and Ctrl-C is looked at
// before each chunk: a query near many almost equally far references can
// visit most of the tree.
constexpr std::size_t kQueriesPerChunk = 64;

double coordinate(const UnitSpherePoint& p, unsigned axis) { return axis == 0 ? p.x : axis == 1 ? p.y : p.z; }

// IEEE 754 total order of finite values: numeric order, with -0.0 before +0.0.
std::int64_t total_order_key(double value) {
  const auto bits = std::bit_cast<std::int64_t>(value);
  return bits ^ static_cast<std::int64_t>(static_cast<std::uint64_t>(bits >> 63) >> 1);
}

struct Best {
  std::uint64_t index = kNoCandidate;
  double squared = std::numeric_limits<double>::infinity();
};

}  // namespace

UnitSpherePoint unit_sphere_point(double lat_deg, double lng_deg, std::uint64_t index) {
  const double phi = lat_deg * geo::kDegreesToRadians;
  const double lambda = lng_deg * geo::kDegreesToRadians;
  const double cos_phi = std::cos(phi);
  return {cos_phi * std::cos(lambda), cos_phi * std::sin(lambda), std::sin(phi), index};
}

UnitSphereKdTree::UnitSphereKdTree(std::span<const double> lats, std::span<const double> lngs) {
  const std::size_t rows = std::min(lats.size(), lngs.size());
  for (std::size_t r = 0; r < rows; ++r) {
    const double lat = lats[r];
    const double lng = lngs[r];
    if (std::isfinite(lat) && std::isfinite(lng)) points_.push_back(unit_sphere_point(lat, lng, r));
  }
  keep_lowest_row_of_each_vector();
  if (points_.size() > kParallelBuildCutoff) {
    common::in_pool([&] { build(0, points_.size(), 0); });
  } else {
    build(0, points_.size(), 0);
  }
}

// References with bit-identical vectors have the same squared distance to
// every query, so of them only the lowest row can ever be chosen: the others
// are dropped, which changes no answer (the search finds the least (squared
// distance, row) of the set). Kept, a point shared by a million rows made
// every query near it visit them all, since none of them is ever strictly
// farther than the best so far.
void UnitSphereKdTree::keep_lowest_row_of_each_vector() {
  const auto key = [](const UnitSpherePoint& p) {
    return std::tuple(std::bit_cast<std::uint64_t>(p.x), std::bit_cast<std::uint64_t>(p.y),
                      std::bit_cast<std::uint64_t>(p.z));
  };
  common::parallel_sort(points_.begin(), points_.end(), [&](const UnitSpherePoint& a, const UnitSpherePoint& b) {
    const auto ka = key(a);
    const auto kb = key(b);
    return ka != kb ? ka < kb : a.index < b.index;
  });
  const auto last = std::unique(points_.begin(), points_.end(),
                                [&](const UnitSpherePoint& a, const UnitSpherePoint& b) { return key(a) == key(b); });
  points_.erase(last, points_.end());
}

void UnitSphereKdTree::build(std::size_t first, std::size_t last, unsigned depth) {
  if (last - first <= 1) return;
  const unsigned axis = depth % 3;
  const std::size_t mid = first + (last - first) / 2;
  const auto before = [axis](const UnitSpherePoint& a, const UnitSpherePoint& b) {
    const std::int64_t ka = total_order_key(coordinate(a, axis));
    const std::int64_t kb = total_order_key(coordinate(b, axis));
    return ka != kb ? ka < kb : a.index < b.index;
  };
  std::nth_element(points_.begin() + static_cast<std::ptrdiff_t>(first),
                   points_.begin() + static_cast<std::ptrdiff_t>(mid),
                   points_.begin() + static_cast<std::ptrdiff_t>(last), before);
  if (last - first > kParallelBuildCutoff) {
    common::parallel_invoke([&] { build(first, mid, depth + 1); }, [&] { build(mid + 1, last, depth + 1); });
  } else {
    build(first, mid, depth + 1);
    build(mid + 1, last, depth + 1);
  }
}

namespace {

void search(const std::vector<UnitSpherePoint>& points, std::size_t first, std::size_t last, unsigned depth,
            const UnitSpherePoint& q, Best& best) {
  while (first < last) {
    const std::size_t mid = first + (last - first) / 2;
    const UnitSpherePoint& p = points[mid];
    const double dx = q.x - p.x;
    const double dy = q.y - p.y;
    const double dz = q.z - p.z;
    const double squared = std::fma(dx, dx, std::fma(dy, dy, dz * dz));
    if (squared < best.squared || (squared == best.squared && p.index < best.index)) best = {p.index, squared};
    const unsigned axis = depth % 3;
    const double diff = coordinate(q, axis) - coordinate(p, axis);
    const bool left_is_near = diff <= 0.0;
    if (left_is_near) {
      search(points, first, mid, depth + 1, q, best);
    } else {
      search(points, mid + 1, last, depth + 1, q, best);
    }
    if (diff * diff > best.squared) return;
    if (left_is_near) {
      first = mid + 1;
    } else {
      last = mid;
    }
    ++depth;
  }
}

}  // namespace

std::uint64_t UnitSphereKdTree::nearest(const UnitSpherePoint& query) const {
  Best best;
  search(points_, 0, points_.size(), 0, query, best);
  return best.index;
}

NearestNodes nearest_nodes(std::span<const double> query_lat, std::span<const double> query_lng,
                           std::span<const double> reference_lat, std::span<const double> reference_lng) {
  NearestNodes result;
  result.index.assign(query_lat.size(), -1);
  result.distance_m.assign(query_lat.size(), std::numeric_limits<double>::infinity());
  const UnitSphereKdTree tree(reference_lat, reference_lng);
  if (tree.empty()) return result;
  const std::size_t queries = std::min(query_lat.size(), query_lng.size());
  common::parallel_for_chunks(queries, kQueriesPerChunk, [&](std::size_t, std::size_t first, std::size_t last) {
    for (std::size_t q = first; q < last; ++q) {
      const double lat = query_lat[q];
      const double lng = query_lng[q];
      if (!std::isfinite(lat) || !std::isfinite(lng)) continue;
      const std::uint64_t row = tree.nearest(unit_sphere_point(lat, lng, q));
      result.index[q] = static_cast<std::int64_t>(row);
      result.distance_m[q] =
          geo::haversine_distance_km(lat, lng, reference_lat[row], reference_lng[row]) * geo::kMetresPerKilometre;
    }
  });
  return result;
}

void apply_distance_threshold(NearestNodes& nearest, double max_distance_m) {
  for (std::size_t q = 0; q < nearest.index.size(); ++q) {
    if (!(max_distance_m >= nearest.distance_m[q])) nearest.index[q] = -1;
  }
}

}  // namespace trekora::routing
