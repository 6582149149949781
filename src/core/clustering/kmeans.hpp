// K-means on a single-precision sample matrix: k-means++ seeding, Lloyd
// iterations, several independent runs of which the lowest inertia is kept.
//
//   inertia = sum over samples of |x_i - c_label(i)|^2
//
// Distances and sums are taken in double precision so that samples near the
// f32 limits neither overflow a squared distance nor lose a centroid to
// cancellation. Every step over the rows (seeding distances, assignment fused
// with the update's per-cluster sums, inertia) runs on the worker pool over
// row chunks fixed by n, k and d alone; chunk results are combined in chunk
// order, so the model never depends on the number of threads. The runs
// themselves follow one another: they share the generator.
//
// Failures are returned as the texts the callers raise.
#pragma once

#include "core/common/refusal.hpp"
#include "core/common/rng.hpp"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace trekora::clustering {

// `rows` samples of `features` values each, row-major.
struct SampleMatrix {
  std::span<const float> values;
  std::size_t rows = 0;
  std::size_t features = 1;

  const float* row(std::size_t i) const { return values.data() + i * features; }
};

struct KMeansSettings {
  std::uint64_t n_clusters = 3;
  std::uint64_t max_iterations = 300;
  float tolerance = 1e-4f;  // a run stops once the centroids move less (summed squared shift)
  std::uint64_t n_runs = 10;
};

struct KMeansModel {
  std::size_t features = 1;
  std::vector<float> centroids;  // n_clusters rows of `features` values
  double inertia = 0.0;

  std::size_t cluster_count() const { return features == 0 ? 0 : centroids.size() / features; }
};

// Refuses with "Invalid hyperparameter: ..." for the first failing setting,
// in the order clusters, tolerance, iterations.
common::Status check_kmeans_settings(const KMeansSettings& settings);

// Fits from the generator's draws (which it advances). Checks the settings
// first; fails with "Fitting failed: No inertia improvement (-inf)" when no
// run ends with a finite inertia (non-finite samples, or no samples).
common::Result<KMeansModel> fit_kmeans(const SampleMatrix& samples, const KMeansSettings& settings,
                                       common::Xoshiro256pp& generator);

// The index of the nearest centroid of every sample, ties to the lower index.
std::vector<std::uint64_t> predict_kmeans(const KMeansModel& model, const SampleMatrix& samples);

}  // namespace trekora::clustering
