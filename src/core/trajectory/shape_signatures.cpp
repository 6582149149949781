/*
 * Computes shape signatures of trajectories and clusters them. shape_signatures checks every
 * trajectory in input order before any work and sizes one flat output of count × depth (depth + 1)
 * / 2 values. It then fills each trajectory's slice in parallel with shape_signature, which builds
 * cumulative great-circle arc lengths, resamples at equal fractions of the total and divides each
 * chord by it. cluster_shape_signatures converts such a flat array to single precision and hands
 * it to DBSCAN.
 */
#include "core/trajectory/shape_signatures.hpp"

#include "core/clustering/dbscan.hpp"
#include "core/common/allocation.hpp"
#include "core/common/parallel.hpp"
#include "core/geo/haversine.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

namespace trekora::trajectory {

common::Result<std::uint64_t> signature_length(std::uint64_t depth) {
  // depth (depth + 1) / 2 without overflowing the intermediate product.
  const std::uint64_t a = depth % 2 == 0 ? depth / 2 : depth;
  const std::uint64_t b = depth % 2 == 0 ? depth + 1 : (depth + 1) / 2;
  // For the largest depth, depth + 1 wraps to 0, so b and the product would both be 0; that depth
  // is refused by name.
  if (depth == std::numeric_limits<std::uint64_t>::max() ||
      (a != 0 && b > std::numeric_limits<std::uint64_t>::max() / a)) {
    return common::refuse("depth is too large: depth * (depth + 1) / 2 signature values overflow");
  }
  return a * b;
}

common::Status check_shape_trajectory(std::span<const double> lats, std::span<const double> lngs, std::uint64_t depth,
                                      std::size_t trajectory) {
  if (lats.size() != lngs.size()) return common::refuse("lats and lngs must have the same length");
  if (lats.size() < 2) return common::refuse("a trajectory needs at least 2 points to compute a shape signature");
  if (depth == 0) return common::refuse("depth must be >= 1");
  if (auto length = signature_length(depth); !length.ok()) return std::move(length).refusal();
  for (std::size_t i = 0; i < lats.size(); ++i) {
    if (!std::isfinite(lats[i]) || !std::isfinite(lngs[i])) {
      return common::refuse("trajectory " + std::to_string(trajectory) + " has a non-finite coordinate at point " +
                            std::to_string(i));
    }
  }
  return common::Status::success();
}

void shape_signature(std::span<const double> lats, std::span<const double> lngs, std::uint64_t depth,
                     std::span<double> out) {
  const std::size_t n = lats.size();
  std::vector<double> s(n, 0.0);
  for (std::size_t i = 1; i < n; ++i) {
    s[i] = s[i - 1] + geo::haversine_distance_km(lats[i - 1], lngs[i - 1], lats[i], lngs[i]);
  }
  const double L = s[n - 1];
  struct Sample {
    double lat;
    double lng;
  };
  // The point at arc length r: between the first cumulative length not
  // below r and its predecessor.
  auto sample_at = [&](double r) -> Sample {
    // r = 0 lands on index 0, the first point. When r = L · N / N rounds above L, no cumulative
    // length reaches it and the last point is taken.
    const auto S = static_cast<std::size_t>(std::lower_bound(s.begin(), s.end(), r) - s.begin());
    if (S == 0) return {lats[0], lngs[0]};
    if (S >= n) return {lats[n - 1], lngs[n - 1]};
    const double span = s[S] - s[S - 1];
    const double f = span > 0.0 ? (r - s[S - 1]) / span : 0.0;
    return {lats[S - 1] + (lats[S] - lats[S - 1]) * f, lngs[S - 1] + (lngs[S] - lngs[S - 1]) * f};
  };
  std::size_t k = 0;
  for (std::uint64_t N = 1; N <= depth; ++N) {
    const double levels = static_cast<double>(N);
    // A zero total length (all points coincide) makes every value 0 instead of dividing by zero.
    Sample previous = L > 0.0 ? sample_at(0.0) : Sample{lats[0], lngs[0]};
    for (std::uint64_t j = 1; j <= N; ++j) {
      const Sample next = L > 0.0 ? sample_at(L * static_cast<double>(j) / levels) : Sample{lats[0], lngs[0]};
      // k advances once per chord, 1 + 2 + … + depth times, which is the signature length. At
      // level 1, a path along one great circle gives 1 and a path that returns to its start gives
      // 0.
      out[k++] = L > 0.0 ? geo::haversine_distance_km(previous.lat, previous.lng, next.lat, next.lng) / L : 0.0;
      previous = next;
    }
  }
}

common::Result<std::vector<double>> shape_signatures(std::span<const TrackPoints> trajectories, std::uint64_t depth) {
  // No trajectories give an empty result before depth is checked.
  if (trajectories.empty()) return std::vector<double>{};
  for (std::size_t t = 0; t < trajectories.size(); ++t) {
    TREKORA_TRY(check_shape_trajectory(trajectories[t].latitudes, trajectories[t].longitudes, depth, t));
  }
  // length was already found representable by the checks above.
  const std::uint64_t length = signature_length(depth).value();
  const std::uint64_t count = trajectories.size();
  // When length × count would overflow, an impossible count is sent to the size guard, so the
  // guard fails instead of the product wrapping to a small size.
  if (length > std::numeric_limits<std::uint64_t>::max() / count) {
    common::ensure_allocatable(std::numeric_limits<std::uint64_t>::max(), sizeof(double), "the shape signatures");
  }
  common::ensure_allocatable(length * count, sizeof(double), "the shape signatures");
  std::vector<double> out(length * count);
  // Each trajectory writes only its own slice starting at t × length, so the parallel chunks never
  // overlap.
  common::parallel_for(trajectories.size(), 1, [&](std::size_t begin, std::size_t end) {
    for (std::size_t t = begin; t < end; ++t) {
      shape_signature(trajectories[t].latitudes, trajectories[t].longitudes, depth,
                      std::span<double>(out).subspan(t * length, length));
    }
  });
  return out;
}

}  // namespace trekora::trajectory

namespace trekora::trajectory {

common::Result<std::vector<std::int64_t>> cluster_shape_signatures(std::span<const double> flat_signatures,
                                                                   std::uint64_t signature_len, double epsilon,
                                                                   std::uint64_t min_cluster_size) {
  // Empty input returns no labels before the parameters are checked.
  if (flat_signatures.empty()) return std::vector<std::int64_t>{};
  if (min_cluster_size < 2) return common::refuse("min_cluster_size must be >= 2");
  // NaN compares false both ways: refused here like a non-positive value,
  // since it would otherwise leave every row without a neighbour.
  if (!(epsilon > 0.0)) return common::refuse("epsilon must be > 0");
  // A positive epsilon below the smallest float rounds to 0 here and is refused.
  const auto tolerance = static_cast<float>(epsilon);
  if (tolerance == 0.0f) return common::refuse("tolerance must be greater than 0");
  std::vector<float> rows(flat_signatures.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    rows[i] = static_cast<float>(flat_signatures[i]);
    // A finite double above the float range becomes infinite in the conversion and is refused.
    if (!std::isfinite(rows[i])) {
      return common::refuse("flat_signatures value " + std::to_string(i) + " is not finite in single precision");
    }
  }
  // The row count follows from the flat length divided by signature_len.
  return clustering::dbscan_labels(rows, static_cast<std::size_t>(signature_len), tolerance, min_cluster_size);
}

}  // namespace trekora::trajectory
