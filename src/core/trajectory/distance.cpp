#include "core/trajectory/distance.hpp"

#include "core/common/allocation.hpp"
#include "core/common/parallel.hpp"
#include "core/geo/haversine.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

namespace trekora::trajectory {

namespace {

constexpr double kInfinity = std::numeric_limits<double>::infinity();

double point_distance_km(const Track& a, std::size_t i, const Track& b, std::size_t j) {
  return geo::haversine_distance_km(a.latitudes[i], a.longitudes[i], b.latitudes[j], b.longitudes[j]);
}

// max over the points of `from` of the distance to the nearest point of `to`.
double directed_hausdorff_km(const Track& from, const Track& to) {
  const std::size_t chunk = std::max<std::size_t>(1, from.size() / (4 * common::thread_count()));
  return common::parallel_reduce(
      from.size(), chunk, 0.0,
      [&](std::size_t begin, std::size_t end) {
        double farthest = 0.0;
        for (std::size_t i = begin; i < end; ++i) {
          double nearest = kInfinity;
          for (std::size_t j = 0; j < to.size(); ++j) nearest = std::fmin(nearest, point_distance_km(from, i, to, j));
          farthest = std::fmax(farthest, nearest);
        }
        return farthest;
      },
      [](double x, double y) { return std::fmax(x, y); });
}

}  // namespace

common::Status validate_trajectory_pair(std::size_t n, std::size_t m) {
  if (n == 0 || m == 0) return common::refuse("both sequences must contain at least one point");
  return common::Status::success();
}

common::Result<double> dtw_distance_km(const Track& a, const Track& b) {
  TREKORA_TRY(validate_trajectory_pair(a.size(), b.size()));
  const std::size_t m = b.size();
  common::ensure_allocatable(2 * (m + 1), sizeof(double), "the warping table rows");
  // D[i][j] = d(a_{i-1}, b_{j-1}) + min(D[i-1][j], D[i][j-1], D[i-1][j-1]);
  // row 0 is 0 at j = 0 and +inf elsewhere, column 0 is +inf below row 0.
  std::vector<double> previous(m + 1, kInfinity);
  std::vector<double> current(m + 1, kInfinity);
  previous[0] = 0.0;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    current[0] = kInfinity;
    for (std::size_t j = 1; j <= m; ++j) {
      const double best = std::fmin(std::fmin(previous[j], current[j - 1]), previous[j - 1]);
      current[j] = point_distance_km(a, i - 1, b, j - 1) + best;
    }
    std::swap(previous, current);
  }
  return previous[m];
}

common::Result<double> lcss_similarity(const Track& a, const Track& b, double epsilon_km) {
  TREKORA_TRY(validate_trajectory_pair(a.size(), b.size()));
  if (epsilon_km < 0.0) return common::refuse("epsilon_km must be non-negative");
  const std::size_t m = b.size();
  common::ensure_allocatable(2 * (m + 1), sizeof(std::uint64_t), "the subsequence table rows");
  std::vector<std::uint64_t> previous(m + 1, 0);
  std::vector<std::uint64_t> current(m + 1, 0);
  for (std::size_t i = 1; i <= a.size(); ++i) {
    for (std::size_t j = 1; j <= m; ++j) {
      current[j] = point_distance_km(a, i - 1, b, j - 1) <= epsilon_km ? previous[j - 1] + 1
                                                                       : std::max(previous[j], current[j - 1]);
    }
    std::swap(previous, current);
  }
  return static_cast<double>(previous[m]) / static_cast<double>(std::min(a.size(), m));
}

common::Result<double> discrete_frechet_distance_km(const Track& a, const Track& b) {
  TREKORA_TRY(validate_trajectory_pair(a.size(), b.size()));
  const std::size_t m = b.size();
  common::ensure_allocatable(2 * m, sizeof(double), "the coupling table rows");
  std::vector<double> previous(m);
  std::vector<double> current(m);
  for (std::size_t i = 0; i < a.size(); ++i) {
    for (std::size_t j = 0; j < m; ++j) {
      const double e = point_distance_km(a, i, b, j);
      if (i == 0 && j == 0) {
        current[j] = e;
      } else if (i == 0) {
        current[j] = std::fmax(current[j - 1], e);
      } else if (j == 0) {
        current[j] = std::fmax(previous[0], e);
      } else {
        current[j] = std::fmax(std::fmin(std::fmin(previous[j], previous[j - 1]), current[j - 1]), e);
      }
    }
    std::swap(previous, current);
  }
  return previous[m - 1];
}

common::Result<double> hausdorff_distance_km(const Track& a, const Track& b) {
  TREKORA_TRY(validate_trajectory_pair(a.size(), b.size()));
  const double forward = directed_hausdorff_km(a, b);
  const double backward = directed_hausdorff_km(b, a);
  return std::fmax(forward, backward);
}

}  // namespace trekora::trajectory
