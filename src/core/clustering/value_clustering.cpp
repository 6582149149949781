#include "core/clustering/value_clustering.hpp"

#include "core/clustering/gaussian_mixture.hpp"
#include "core/clustering/kmeans.hpp"
#include "core/common/rng.hpp"

namespace trekora::clustering {

namespace {

common::Status check_enough_values(std::span<const double> values, std::uint64_t n_clusters) {
  if (values.size() >= n_clusters) return {};
  return common::refuse("need at least " + std::to_string(n_clusters) + " samples, got " +
                        std::to_string(values.size()));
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
  settings.tolerance = static_cast<float>(request.tolerance);
  settings.n_runs = 10;
  common::Result<KMeansModel> fit = fit_kmeans(matrix, settings, generator);
  if (!fit.ok()) return std::move(fit).refusal();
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
  settings.n_runs = 1;
  common::Result<GaussianMixtureModel> fit = fit_gaussian_mixture(samples, settings, generator);
  if (!fit.ok()) return std::move(fit).refusal();
  return predict_gaussian_mixture(fit.value(), samples);
}

}  // namespace trekora::clustering
