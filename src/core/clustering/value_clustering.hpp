// Clustering of scalar values: one label per value, from a k-means model or
// a Gaussian mixture fitted to the values themselves.
//
// The values become a one-feature single-precision sample matrix (f64 to f32,
// round to nearest, no finiteness check) and a Xoshiro256++ generator seeded
// from `seed` drives the initialisation. Refusals (ValueError) come in the
// order: too few values, then the settings of the model, then a NaN
// tolerance ("tolerance must not be NaN": no shift is ever within it, so
// every run would use all its iterations), then the fit itself.
#pragma once

#include "core/common/refusal.hpp"

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace trekora::clustering {

struct ValueClusteringRequest {
  std::uint64_t n_clusters = 3;
  std::uint64_t max_iter = 300;
  double tolerance = 1e-4;  // rounded to f32 for the model
  std::uint64_t seed = 42;
};

// The labels: one per value, in input order, below n_clusters.
using ValueLabels = common::Result<std::vector<std::uint64_t>>;

// k-means with k-means++ seeding and 10 runs; label = nearest centroid.
ValueLabels kmeans_value_labels(std::span<const double> values, const ValueClusteringRequest& request);

// One-run Gaussian mixture initialised by k-means; label = most probable
// component.
ValueLabels gaussian_mixture_value_labels(std::span<const double> values, const ValueClusteringRequest& request);

}  // namespace trekora::clustering
