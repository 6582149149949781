/*
 * Clusters n rows of two features by k-means on standardized copies of the columns.
 * cluster_standardized_kmeans checks the inputs, packs the two columns row-major and calls
 * standardized_kmeans. That function standardizes once and then calls run_once n_init times with
 * seeds seed, seed + 1, and so on. Each run builds its own generator, seeds its centres by
 * k-means++ and runs Lloyd iterations. Only the labels of the run with the smallest inertia are
 * returned. Cancellation is polled once per seeded centre, once per iteration and once between
 * runs.
 */
#include "core/clustering/standardized_kmeans.hpp"

#include "core/common/cancellation.hpp"
#include "core/common/rng.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

// The labels are reproducible to the bit only if no compiler fuses a
// multiply and an add into one rounding.
#if defined(__clang__)
#pragma STDC FP_CONTRACT OFF
#elif defined(__GNUC__)
#pragma GCC optimize("fp-contract=off")
#endif

namespace trekora::clustering {

namespace {

constexpr double kInfinity = std::numeric_limits<double>::infinity();

struct Point {
  double x;
  double y;
};

double squared_distance(Point a, Point b) {
  const double dx = a.x - b.x;
  const double dy = a.y - b.y;
  return dx * dx + dy * dy;
}

// Z, row-major: each column centred and scaled by its population standard
// deviation; a constant column becomes all 0.0.
std::vector<Point> standardize(std::span<const double> features, std::size_t n) {
  // Two passes per column: the mean first, then the squared deviations from it. For the column {1,
  // 3}: mean 2, squares 2, deviation 1, so z = -1 and 1. n must be at least 1, which the callers
  // ensure through 1 <= k <= n.
  double mean[2];
  double deviation[2];
  for (int c = 0; c < 2; ++c) {
    double sum = 0.0;
    for (std::size_t i = 0; i < n; ++i) sum += features[2 * i + c];
    mean[c] = sum / static_cast<double>(n);
    double squares = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
      const double delta = features[2 * i + c] - mean[c];
      squares += delta * delta;
    }
    deviation[c] = std::sqrt(squares / static_cast<double>(n));
  }
  std::vector<Point> z(n);
  for (std::size_t i = 0; i < n; ++i) {
    // A zero deviation would give 0 / 0 = NaN, so a constant column is set to 0 instead.
    z[i].x = deviation[0] == 0.0 ? 0.0 : (features[2 * i] - mean[0]) / deviation[0];
    z[i].y = deviation[1] == 0.0 ? 0.0 : (features[2 * i + 1] - mean[1]) / deviation[1];
  }
  return z;
}

// k-means++: a uniform first centre, then each next centre drawn with
// probability D(i) / S, D(i) the squared distance to the nearest centre so
// far. With no mass left (S == 0) the draw is uniform.
std::vector<Point> seed_centres(const std::vector<Point>& z, std::size_t k, common::Xoshiro256pp& generator) {
  const std::size_t n = z.size();
  std::vector<Point> centres;
  centres.reserve(k);
  centres.push_back(z[generator.uniform_index(n)]);
  std::vector<double> nearest(n, kInfinity);
  while (centres.size() < k) {
    common::throw_if_cancelled();
    const Point last = centres.back();
    double mass = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
      // Only the newest centre is measured, yet nearest[i] stays the minimum over all centres so
      // far, so each new centre costs n distances.
      nearest[i] = std::min(nearest[i], squared_distance(z[i], last));
      mass += nearest[i];
    }
    // Every row sits on a chosen centre, so no row carries weight. The uniform draw here may pick
    // a point that is already a centre.
    if (mass == 0.0) {
      centres.push_back(z[generator.uniform_index(n)]);
      continue;
    }
    const double target = generator.uniform_f64() * mass;
    // If rounding leaves the running total below the target, the last row is taken.
    std::size_t chosen = n - 1;
    double running = 0.0;
    // For example, with nearest = {0, 1, 3}, mass is 4. A target of 2.5 gives running totals 0, 1
    // and 4, so row 2 is chosen.
    for (std::size_t i = 0; i < n; ++i) {
      running += nearest[i];
      if (running >= target) {
        chosen = i;
        break;
      }
    }
    centres.push_back(z[chosen]);
  }
  return centres;
}

struct Run {
  std::vector<std::uint32_t> labels;
  double inertia;
};

Run run_once(const std::vector<Point>& z, std::size_t k, std::uint64_t max_iter, double tolerance_squared,
             std::uint64_t seed) {
  const std::size_t n = z.size();
  // Each run draws only from its own generator, so its seeding does not depend on the runs before
  // it.
  common::Xoshiro256pp generator = common::Xoshiro256pp::from_seed(seed);
  std::vector<Point> centres = seed_centres(z, k, generator);

  std::vector<std::uint32_t> labels(n, 0);
  std::vector<Point> sums(k);
  std::vector<std::uint64_t> counts(k);
  for (std::uint64_t iteration = 0; iteration < max_iter; ++iteration) {
    common::throw_if_cancelled();
    // The sums and counts are reused across iterations and must be cleared before each assignment.
    std::fill(sums.begin(), sums.end(), Point{0.0, 0.0});
    std::fill(counts.begin(), counts.end(), 0);
    for (std::size_t i = 0; i < n; ++i) {
      std::uint32_t best_label = 0;
      double best = kInfinity;
      for (std::size_t c = 0; c < k; ++c) {
        const double distance = squared_distance(z[i], centres[c]);
        // A strict comparison gives ties to the lower centre index.
        if (distance < best) {
          best = distance;
          best_label = static_cast<std::uint32_t>(c);
        }
      }
      labels[i] = best_label;
      sums[best_label].x += z[i].x;
      sums[best_label].y += z[i].y;
      ++counts[best_label];
    }
    // The largest single shift, not their sum, decides convergence.
    double movement = 0.0;
    for (std::size_t c = 0; c < k; ++c) {
      // An empty cluster keeps its centre and adds no movement.
      if (counts[c] == 0) continue;
      const auto count = static_cast<double>(counts[c]);
      const Point updated{sums[c].x / count, sums[c].y / count};
      movement = std::max(movement, squared_distance(centres[c], updated));
      centres[c] = updated;
    }
    // Both sides are squared, so this tests whether the largest centre shift is at most the
    // tolerance.
    if (movement <= tolerance_squared) break;
  }

  double inertia = 0.0;
  // The labels come from the last assignment, while the centres are the ones updated after it.
  // With max_iter == 0, all labels are 0 and the centres are the seeds.
  for (std::size_t i = 0; i < n; ++i) inertia += squared_distance(z[i], centres[labels[i]]);
  return {std::move(labels), inertia};
}

}  // namespace

std::vector<std::uint32_t> standardized_kmeans(std::span<const double> features, std::size_t n, std::size_t k,
                                               std::uint64_t max_iter, double tolerance_squared, std::uint64_t seed,
                                               std::uint64_t n_init) {
  const std::vector<Point> z = standardize(features, n);
  const std::uint64_t runs = std::max<std::uint64_t>(n_init, 1);
  Run best = run_once(z, k, max_iter, tolerance_squared, seed);
  for (std::uint64_t r = 1; r < runs; ++r) {
    common::throw_if_cancelled();
    Run run = run_once(z, k, max_iter, tolerance_squared, seed + r);
    // The comparison is strict, so on a tie the earlier run, with the lower seed, is kept.
    if (run.inertia < best.inertia) best = std::move(run);
  }
  return std::move(best.labels);
}

StandardizedKMeansLabels cluster_standardized_kmeans(std::span<const double> first, std::span<const double> second,
                                                     const StandardizedKMeansSettings& settings) {
  // Zero clusters would leave the assignment without a centre to choose.
  if (settings.n_clusters == 0) return common::refuse("n_clusters must be at least 1");
  const std::size_t n = first.size();
  // This also ensures n >= 1, which standardize needs for its divisions.
  if (n < settings.n_clusters) {
    return common::refuse("need at least " + std::to_string(settings.n_clusters) + " samples, got " +
                          std::to_string(n));
  }
  std::vector<double> features(2 * n);
  for (std::size_t i = 0; i < n; ++i) {
    features[2 * i] = first[i];
    features[2 * i + 1] = second[i];
  }
  // Finiteness is checked on the packed copy, after the size checks, which fixes the order of the
  // refusals.
  for (double value : features) {
    if (!std::isfinite(value)) return common::refuse("features must be finite");
  }
  // No shift is ever within a NaN tolerance: every run would use all its
  // iterations.
  if (std::isnan(settings.tolerance)) return common::refuse("tolerance must not be NaN");
  const std::vector<std::uint32_t> labels =
      standardized_kmeans(features, n, static_cast<std::size_t>(settings.n_clusters), settings.max_iter,
                          settings.tolerance * settings.tolerance, settings.seed, settings.n_init);
  // Labels are below k <= n, and the uint32 values are copied into int32.
  return std::vector<std::int32_t>(labels.begin(), labels.end());
}

}  // namespace trekora::clustering
