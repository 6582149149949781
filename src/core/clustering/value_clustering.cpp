/*
 * Turns a list of doubles into one label per value, either by k-means or by a Gaussian mixture.
 * Both paths round the values to float, seed a Xoshiro256++ generator from request.seed and fill
 * the model's settings from the request. They check, in order, that there are enough values, that
 * the model's settings are valid and that the tolerance is not NaN. Then they fit and label the
 * same values with the fitted model.
 */
#include "core/clustering/value_clustering.hpp"

#include "core/clustering/gaussian_mixture.hpp"
#include "core/clustering/kmeans.hpp"
#include "core/common/rng.hpp"

#include <cmath>

namespace trekora::clustering {

namespace {

common::Status check_enough_values(std::span<const double> values, std::uint64_t n_clusters) {
  // n_clusters == 0 passes here; the settings check that follows refuses it.
  if (values.size() >= n_clusters) return {};
  return common::refuse("need at least " + std::to_string(n_clusters) + " samples, got " +
                        std::to_string(values.size()));
}

// No shift is ever within a NaN tolerance, so every run would use all its
// iterations.
common::Status check_tolerance_not_nan(double tolerance) {
  if (!std::isnan(tolerance)) return {};
  return common::refuse("tolerance must not be NaN");
}

std::vector<float> single_precision(std::span<const double> values) {
  return std::vector<float>(values.begin(), values.end());
}

}  // namespace

ValueLabels kmeans_value_labels(std::span<const double> values, const ValueClusteringRequest& request) {
  TREKORA_TRY(check_enough_values(values, request.n_clusters));
  const std::vector<float> samples = single_precision(values);
  const SampleMatrix matrix{samples, samples.size(), 1};
  common::Xoshiro256pp generator = common::Xoshiro256pp::from_seed(request.seed);
  KMeansSettings settings;
  settings.n_clusters = request.n_clusters;
  settings.max_iterations = request.max_iter;
  // A positive double below the float range, such as 1e-50, rounds to 0.0f, and
  // check_kmeans_settings then refuses it as not greater than 0.
  settings.tolerance = static_cast<float>(request.tolerance);
  settings.n_runs = 10;
  TREKORA_TRY(check_kmeans_settings(settings));
  // The NaN test is needed because check_kmeans_settings lets NaN through. It reads the double
  // field, and a NaN double stays NaN as a float.
  TREKORA_TRY(check_tolerance_not_nan(request.tolerance));
  common::Result<KMeansModel> fit = fit_kmeans(matrix, settings, generator);
  if (!fit.ok()) return std::move(fit).refusal();
  // The labels come from a new nearest-centroid pass over the same matrix, ties going to the lower
  // index.
  return predict_kmeans(fit.value(), matrix);
}

ValueLabels gaussian_mixture_value_labels(std::span<const double> values, const ValueClusteringRequest& request) {
  TREKORA_TRY(check_enough_values(values, request.n_clusters));
  const std::vector<float> samples = single_precision(values);
  common::Xoshiro256pp generator = common::Xoshiro256pp::from_seed(request.seed);
  GaussianMixtureSettings settings;
  settings.n_components = request.n_clusters;
  settings.max_iterations = request.max_iter;
  settings.tolerance = static_cast<float>(request.tolerance);
  settings.variance_regularisation = 1e-6f;
  // The generator seeded here is the only source of draws for this fit.
  settings.n_runs = 1;
  TREKORA_TRY(check_gaussian_mixture_settings(settings));
  TREKORA_TRY(check_tolerance_not_nan(request.tolerance));
  common::Result<GaussianMixtureModel> fit = fit_gaussian_mixture(samples, settings, generator);
  if (!fit.ok()) return std::move(fit).refusal();
  return predict_gaussian_mixture(fit.value(), samples);
}

}  // namespace trekora::clustering
