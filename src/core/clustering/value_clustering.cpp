#include "core/clustering/value_clustering.hpp"

#include "core/clustering/gaussian_mixture.hpp"
#include "core/clustering/kmeans.hpp"
#include "core/common/rng.hpp"

#include <cmath>

namespace trekora::clustering {

namespace {

std::optional<std::string> too_few_values(std::span<const double> values, std::uint64_t n_clusters) {
  if (values.size() >= n_clusters) return std::nullopt;
  return "need at least " + std::to_string(n_clusters) + " samples, got " + std::to_string(values.size());
}

std::optional<std::string> nan_tolerance(double tolerance) {
  if (!std::isnan(tolerance)) return std::nullopt;
  return std::string("tolerance must not be NaN");
}

std::vector<float> single_precision(std::span<const double> values) {
  return std::vector<float>(values.begin(), values.end());
}

}  // namespace

ValueLabels kmeans_value_labels(std::span<const double> values, const ValueClusteringRequest& request) {
  if (auto error = too_few_values(values, request.n_clusters)) return {{}, std::move(error)};
  const std::vector<float> samples = single_precision(values);
  const SampleMatrix matrix{samples, samples.size(), 1};
  common::Xoshiro256pp generator = common::Xoshiro256pp::from_seed(request.seed);
  KMeansSettings settings;
  settings.n_clusters = request.n_clusters;
  settings.max_iterations = request.max_iter;
  settings.tolerance = static_cast<float>(request.tolerance);
  settings.n_runs = 10;
  if (auto error = kmeans_settings_error(settings)) return {{}, std::move(error)};
  if (auto error = nan_tolerance(request.tolerance)) return {{}, std::move(error)};
  KMeansFit fit = fit_kmeans(matrix, settings, generator);
  if (fit.error) return {{}, std::move(fit.error)};
  return {predict_kmeans(fit.model, matrix), std::nullopt};
}

ValueLabels gaussian_mixture_value_labels(std::span<const double> values, const ValueClusteringRequest& request) {
  if (auto error = too_few_values(values, request.n_clusters)) return {{}, std::move(error)};
  const std::vector<float> samples = single_precision(values);
  common::Xoshiro256pp generator = common::Xoshiro256pp::from_seed(request.seed);
  GaussianMixtureSettings settings;
  settings.n_components = request.n_clusters;
  settings.max_iterations = request.max_iter;
  settings.tolerance = static_cast<float>(request.tolerance);
  settings.variance_regularisation = 1e-6f;
  settings.n_runs = 1;
  if (auto error = gaussian_mixture_settings_error(settings)) return {{}, std::move(error)};
  if (auto error = nan_tolerance(request.tolerance)) return {{}, std::move(error)};
  GaussianMixtureFit fit = fit_gaussian_mixture(samples, settings, generator);
  if (fit.error) return {{}, std::move(fit.error)};
  return {predict_gaussian_mixture(fit.model, samples), std::nullopt};
}

}  // namespace trekora::clustering
