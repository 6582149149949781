// Multi-start k-means of two standardized features.
//
// Each feature column is standardized to zero mean and unit population
// standard deviation,
//   z_ic = (x_ic - m_c) / s_c,   m_c = sum_i x_ic / n,
//   s_c = sqrt(sum_i (x_ic - m_c)^2 / n)   (z_ic = 0 when s_c == 0),
// so that both features weigh alike whatever their units. Then k-means runs
// `n_init` times, run r from a Xoshiro256++ generator seeded with seed + r:
// k-means++ seeding, Lloyd iterations until the largest squared centre shift
// is within tolerance^2, and the run of strictly smallest inertia wins (the
// earlier one on a tie).
//
// The labels are a pure function of the arguments: every sum runs over the
// rows in order, every draw is defined to the bit (core/common/rng.hpp),
// and the whole computation is sequential on the calling thread.
#pragma once

#include "core/common/refusal.hpp"

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace trekora::clustering {

struct StandardizedKMeansSettings {
  std::uint64_t n_clusters = 3;
  std::uint64_t max_iter = 300;
  double tolerance = 1e-4;  // only its square is used
  std::uint64_t seed = 0;
  std::uint64_t n_init = 1;  // 0 counts as 1
};

// One label per row, below n_clusters.
using StandardizedKMeansLabels = common::Result<std::vector<std::int32_t>>;

// Checks, then clusters the rows (first[i], second[i]). The columns have
// equal lengths (the caller checks). Refusals, in order: "n_clusters must be
// at least 1", "need at least {k} samples, got {n}", "features must be
// finite", "tolerance must not be NaN". Cancellable (common::Cancelled).
StandardizedKMeansLabels cluster_standardized_kmeans(std::span<const double> first, std::span<const double> second,
                                                     const StandardizedKMeansSettings& settings);

// The clustering itself on n rows of two features, row-major (2n values),
// for 1 <= k <= n and finite features; returns the labels of the best run.
std::vector<std::uint32_t> standardized_kmeans(std::span<const double> features, std::size_t n, std::size_t k,
                                               std::uint64_t max_iter, double tolerance_squared, std::uint64_t seed,
                                               std::uint64_t n_init);

}  // namespace trekora::clustering
