#include "core/trajectory/distance.hpp"
#include "core/common/cancellation.hpp"

#include "core/common/allocation.hpp"
#include "core/common/parallel.hpp"
#include "core/geo/haversine.hpp"
#include "core/trajectory/point_distance.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

namespace trekora::trajectory {

namespace {

constexpr double kInfinity = std::numeric_limits<double>::infinity();

// A trajectory with cos(latitude) computed once per point: the distance
// below is the shared Haversine kernel's, operation for operation, with the
// two cosines taken from here instead of recomputed for every pair.
struct PreparedTrack {
  std::span<const double> latitudes;
  std::span<const double> longitudes;
  std::vector<double> cos_latitudes;

  explicit PreparedTrack(const Track& track)
      : latitudes(track.latitudes), longitudes(track.longitudes), cos_latitudes(trajectory::cos_latitudes(latitudes)) {}
  std::size_t size() const { return latitudes.size(); }
};

double point_term(const PreparedTrack& a, std::size_t i, const PreparedTrack& b, std::size_t j) {
  return haversine_term(a.latitudes[i], a.longitudes[i], a.cos_latitudes[i], b.latitudes[j], b.longitudes[j],
                        b.cos_latitudes[j]);
}

double point_distance_km(const PreparedTrack& a, std::size_t i, const PreparedTrack& b, std::size_t j) {
  return haversine_term_to_km(point_term(a, i, b, j));
}

// The dynamic programmes read the cost matrix one row at a time, in order;
// the distances, which dominate the work, are computed ahead in blocks of
// rows in parallel (each row by one task, so the values do not depend on the
// split), and row_fn(i, costs of row i) runs on this thread in row order.
template <class RowFn>
void for_each_cost_row(const PreparedTrack& a, const PreparedTrack& b, RowFn&& row_fn) {
  constexpr std::size_t kBlockCells = std::size_t{1} << 18;
  const std::size_t n = a.size();
  const std::size_t m = b.size();
  const std::size_t block = std::clamp<std::size_t>(kBlockCells / m, 1, 1024);
  std::vector<double> costs(std::min(block, n) * m);
  for (std::size_t first = 0; first < n; first += block) {
    common::throw_if_cancelled();
    const std::size_t rows = std::min(block, n - first);
    auto fill = [&](std::size_t begin, std::size_t end) {
      for (std::size_t r = begin; r < end; ++r) {
        double* row = costs.data() + r * m;
        for (std::size_t j = 0; j < m; ++j) row[j] = point_distance_km(a, first + r, b, j);
      }
    };
    if (rows * m >= 4096) {
      common::parallel_for(rows, std::max<std::size_t>(1, 2048 / m), fill);
    } else {
      fill(0, rows);
    }
    for (std::size_t r = 0; r < rows; ++r) row_fn(first + r, std::span<const double>(costs.data() + r * m, m));
  }
}

// max over the points of `from` of the distance to the nearest point of `to`.
double directed_hausdorff_km(const PreparedTrack& from, const PreparedTrack& to) {
  const std::size_t chunk = std::max<std::size_t>(1, from.size() / (4 * common::thread_count()));
  return common::parallel_reduce(
      from.size(), chunk, 0.0,
      [&](std::size_t begin, std::size_t end) {
        double farthest = 0.0;
        for (std::size_t i = begin; i < end; ++i) {
          // The distance grows with the term, so the nearest distance is
          // that of the smallest term (NaN ignored either way).
          double nearest_term = kInfinity;
          for (std::size_t j = 0; j < to.size(); ++j)
            nearest_term = std::fmin(nearest_term, point_term(from, i, to, j));
          farthest = std::fmax(farthest, nearest_term == kInfinity ? kInfinity : haversine_term_to_km(nearest_term));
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
  for_each_cost_row(PreparedTrack(a), PreparedTrack(b), [&](std::size_t, std::span<const double> cost) {
    current[0] = kInfinity;
    for (std::size_t j = 1; j <= m; ++j) {
      const double best = std::fmin(std::fmin(previous[j], current[j - 1]), previous[j - 1]);
      current[j] = cost[j - 1] + best;
    }
    std::swap(previous, current);
  });
  return previous[m];
}

common::Result<double> lcss_similarity(const Track& a, const Track& b, double epsilon_km) {
  TREKORA_TRY(validate_trajectory_pair(a.size(), b.size()));
  if (epsilon_km < 0.0) return common::refuse("epsilon_km must be non-negative");
  const std::size_t m = b.size();
  common::ensure_allocatable(2 * (m + 1), sizeof(std::uint64_t), "the subsequence table rows");
  std::vector<std::uint64_t> previous(m + 1, 0);
  std::vector<std::uint64_t> current(m + 1, 0);
  for_each_cost_row(PreparedTrack(a), PreparedTrack(b), [&](std::size_t, std::span<const double> cost) {
    for (std::size_t j = 1; j <= m; ++j) {
      current[j] = cost[j - 1] <= epsilon_km ? previous[j - 1] + 1 : std::max(previous[j], current[j - 1]);
    }
    std::swap(previous, current);
  });
  return static_cast<double>(previous[m]) / static_cast<double>(std::min(a.size(), m));
}

common::Result<double> discrete_frechet_distance_km(const Track& a, const Track& b) {
  TREKORA_TRY(validate_trajectory_pair(a.size(), b.size()));
  const std::size_t m = b.size();
  common::ensure_allocatable(2 * m, sizeof(double), "the coupling table rows");
  std::vector<double> previous(m);
  std::vector<double> current(m);
  for_each_cost_row(PreparedTrack(a), PreparedTrack(b), [&](std::size_t i, std::span<const double> cost) {
    for (std::size_t j = 0; j < m; ++j) {
      const double e = cost[j];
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
  });
  return previous[m - 1];
}

common::Result<double> hausdorff_distance_km(const Track& a, const Track& b) {
  TREKORA_TRY(validate_trajectory_pair(a.size(), b.size()));
  const PreparedTrack prepared_a(a);
  const PreparedTrack prepared_b(b);
  const double forward = directed_hausdorff_km(prepared_a, prepared_b);
  const double backward = directed_hausdorff_km(prepared_b, prepared_a);
  return std::fmax(forward, backward);
}

}  // namespace trekora::trajectory
