// A Gaussian mixture of one feature fitted by expectation-maximisation.
//
//   p(x) = sum_j w_j N(x; mu_j, var_j)
//
// The components start from a k-means clustering of the samples (one-hot
// responsibilities), then EM alternates
//   E: r_ij = w_j N(x_i; mu_j, var_j) / p(x_i), lower bound = mean_i log p(x_i)
//   M: n_j = sum_i r_ij, w_j = n_j / n, mu_j = sum_i r_ij x_i / n_j,
//      var_j = sum_i r_ij (x_i - mu_j)^2 / n_j + reg
// until the lower bound changes by less than the tolerance. The densities
// are handled as logarithms (log-sum-exp), so far-away samples do not
// underflow to a zero likelihood.
//
// Samples are single precision; the arithmetic is double precision.
// Failures are returned as the texts the callers raise.
#pragma once

#include "core/common/refusal.hpp"
#include "core/common/rng.hpp"

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace trekora::clustering {

struct GaussianMixtureSettings {
  std::uint64_t n_components = 3;
  std::uint64_t max_iterations = 100;
  float tolerance = 1e-4f;
  float variance_regularisation = 1e-6f;
  std::uint64_t n_runs = 1;  // each run starts from its own k-means; the best lower bound is kept
};

struct GaussianMixtureModel {
  std::vector<double> weights;
  std::vector<double> means;
  std::vector<double> variances;
  double lower_bound = 0.0;
};

// Refuses with "Invalid value encountered: ..." for the first failing
// setting, in the order components, tolerance, iterations.
common::Status check_gaussian_mixture_settings(const GaussianMixtureSettings& settings);

// Fits from the generator's draws (the k-means initialisation consumes
// them). Checks the settings first.
common::Result<GaussianMixtureModel> fit_gaussian_mixture(std::span<const float> samples,
                                                          const GaussianMixtureSettings& settings,
                                                          common::Xoshiro256pp& generator);

// The component of largest posterior probability for every sample; on equal
// probabilities the lower component index.
std::vector<std::uint64_t> predict_gaussian_mixture(const GaussianMixtureModel& model, std::span<const float> samples);

}  // namespace trekora::clustering
