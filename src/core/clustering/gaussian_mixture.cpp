/*
 * Fits a one-feature Gaussian mixture and labels samples with it. Each run seeds hard clusters
 * from k-means labels, turns them into weights, means and variances, then repeats em_step until
 * the lower bound moves by less than the tolerance; the best finished run is returned. em_step
 * folds the E-step into per-chunk sums of mass, first and second moment, reduced in chunk order,
 * and ends with check_components. Prediction reuses the same log densities and picks the component
 * of largest responsibility.
 */
#include "core/clustering/gaussian_mixture.hpp"

#include "core/clustering/kmeans.hpp"
#include "core/common/cancellation.hpp"
#include "core/common/parallel.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace trekora::clustering {

namespace {

constexpr double kLogTwoPi = 1.8378770664093453;  // ln(2 pi)
constexpr double kInfinity = std::numeric_limits<double>::infinity();

// Refusal for a component whose mass is zero, negative or NaN; the message carries the component
// index.
common::Refusal empty_component(std::size_t component) {
  return common::refuse("Fitting failed: Cluster #" + std::to_string(component) +
                        " has no more point. Consider decreasing number of clusters or change initialization.");
}

// Refusal for a component whose variance is not positive or not finite.
common::Refusal singular_component(std::size_t component) {
  return common::refuse(
      "Linalg Error: Fitting the mixture model failed because some components have ill-defined empirical "
      "covariance (for instance caused by singleton or collapsed samples). Try to decrease the number of "
      "components, or increase reg_covar. Error: the covariance of component " +
      std::to_string(component) + " is not positive definite");
}

// The per-component logarithms of a model, taken once per step instead of
// once per sample.
struct ComponentLogs {
  std::vector<double> log_weights;
  std::vector<double> log_variances;

  // A weight of 0 gives a log weight of -infinity, so that component's log density is -infinity
  // for every sample.
  explicit ComponentLogs(const GaussianMixtureModel& model)
      : log_weights(model.weights.size()), log_variances(model.variances.size()) {
    for (std::size_t j = 0; j < log_weights.size(); ++j) log_weights[j] = std::log(model.weights[j]);
    for (std::size_t j = 0; j < log_variances.size(); ++j) log_variances[j] = std::log(model.variances[j]);
  }
};

// log(w_j) + log N(x; mu_j, var_j) for every component, into `out`.
void weighted_log_densities(const GaussianMixtureModel& model, const ComponentLogs& logs, double x,
                            std::vector<double>& out) {
  for (std::size_t j = 0; j < out.size(); ++j) {
    const double delta = x - model.means[j];
    // Example: w=1, var=1, x equal to the mean gives -0.5 * 1.8379 = -0.919, the log of the
    // standard normal's peak.
    out[j] = logs.log_weights[j] - 0.5 * (kLogTwoPi + logs.log_variances[j] + delta * delta / model.variances[j]);
  }
}

// Rows per chunk of the parallel steps; the per-chunk moments (3k values)
// stay small next to the rows. A function of k only, never of the pool size.
std::size_t moments_chunk(std::size_t components) { return std::max<std::size_t>(4096, 4 * components); }

// log sum_j exp(v_j), shifted by the maximum so nothing overflows.
double log_sum_exp(const std::vector<double>& values) {
  const double top = *std::max_element(values.begin(), values.end());
  // An all -infinity row is returned as -infinity directly: shifting by it would give exp(-inf +
  // inf) = NaN.
  if (!std::isfinite(top)) return top;
  double total = 0.0;
  for (double v : values) total += std::exp(v - top);
  // Example: values {0, 0} give top 0, total 2, result ln 2 = 0.693.
  return top + std::log(total);
}

// The checks every parameter update ends with: each component keeps some
// mass and a variance a Gaussian can have.
common::Status check_components(const std::vector<double>& masses, const std::vector<double>& variances) {
  for (std::size_t j = 0; j < masses.size(); ++j) {
    // Written as !(> 0) so that a NaN mass is refused too.
    if (!(masses[j] > 0.0)) return empty_component(j);
  }
  for (std::size_t j = 0; j < variances.size(); ++j) {
    if (!(variances[j] > 0.0) || !std::isfinite(variances[j])) return singular_component(j);
  }
  return {};
}

// Parameters of hard clusters (the k-means labels), two passes per moment.
common::Status initial_parameters(std::span<const float> samples, const std::vector<std::uint64_t>& labels,
                                  std::size_t components, double regularisation, GaussianMixtureModel& model) {
  std::vector<double> masses(components, 0.0);
  // Each label must be below `components`, since it indexes masses and, below, means and
  // variances.
  for (std::uint64_t label : labels) masses[label] += 1.0;
  for (std::size_t j = 0; j < components; ++j) {
    // Refusing here keeps the divisions by masses[j] below from dividing by zero.
    if (masses[j] == 0.0) return empty_component(j);
  }
  model.means.assign(components, 0.0);
  model.variances.assign(components, 0.0);
  for (std::size_t i = 0; i < samples.size(); ++i) model.means[labels[i]] += samples[i];
  for (std::size_t j = 0; j < components; ++j) model.means[j] /= masses[j];
  // Second pass about the finished means, so the variance is a sum of squares rather than a
  // difference of two large sums.
  for (std::size_t i = 0; i < samples.size(); ++i) {
    const double delta = samples[i] - model.means[labels[i]];
    model.variances[labels[i]] += delta * delta;
  }
  // The regularisation is added after the division, in the same form as the M-step uses.
  for (std::size_t j = 0; j < components; ++j) model.variances[j] = model.variances[j] / masses[j] + regularisation;
  TREKORA_TRY(check_components(masses, model.variances));
  model.weights.resize(components);
  // The masses count every sample once, so these weights sum to 1.
  for (std::size_t j = 0; j < components; ++j) model.weights[j] = masses[j] / static_cast<double>(samples.size());
  return {};
}

// One EM step: the E-step's responsibilities are folded straight into the
// M-step's moments, so no n x k table is kept. The moments are taken about
// the current means (which the new ones are close to), which keeps the
// variance free of the cancellation of E[x^2] - E[x]^2. Returns the lower
// bound of the current parameters.
double em_step(std::span<const float> samples, double regularisation, GaussianMixtureModel& model,
               std::vector<double>& masses, common::Status& error) {
  const std::size_t k = model.means.size();
  const ComponentLogs logs(model);
  // The responsibilities' moments per chunk of rows, added in chunk order so
  // the step does not depend on the pool size.
  struct Moments {
    double log_likelihood = 0.0;
    std::vector<double> masses, first, second;
  };
  // Each chunk starts from a copy of `zero`, and the reduction's first sum starts from it as well.
  const Moments zero{0.0, std::vector<double>(k, 0.0), std::vector<double>(k, 0.0), std::vector<double>(k, 0.0)};
  Moments total = common::parallel_reduce(
      samples.size(), moments_chunk(k), zero,
      [&](std::size_t begin, std::size_t end) {
        Moments part = zero;
        // Scratch space is allocated once per chunk, not once per sample.
        std::vector<double> log_densities(k);
        std::vector<double> shifted(k);
        for (std::size_t i = begin; i < end; ++i) {
          const double x = samples[i];
          weighted_log_densities(model, logs, x, log_densities);
          // log-sum-exp shifted by the largest term; its exponentials are
          // the unnormalised responsibilities, so each is taken once.
          const double top = *std::max_element(log_densities.begin(), log_densities.end());
          double norm = top;
          double scale = 0.0;
          // When top is -infinity or NaN, norm stays top, scale stays 0 and the responsibilities
          // come from the fallback at the next loop.
          if (std::isfinite(top)) {
            double total = 0.0;
            // Each exponential is stored in `shifted`, so the responsibility loop does not take it
            // again.
            for (std::size_t j = 0; j < k; ++j) total += shifted[j] = std::exp(log_densities[j] - top);
            norm = top + std::log(total);
            scale = 1.0 / total;
          }
          part.log_likelihood += norm;
          for (std::size_t j = 0; j < k; ++j) {
            // Example: two equal log densities give shifted {1, 1}, total 2, scale 0.5 and
            // responsibilities 0.5 each.
            const double responsibility = std::isfinite(top) ? shifted[j] * scale : std::exp(log_densities[j] - norm);
            // Moments are taken about the current mean, so first[j] / masses[j] is the mean's
            // shift.
            const double delta = x - model.means[j];
            part.masses[j] += responsibility;
            part.first[j] += responsibility * delta;
            part.second[j] += responsibility * delta * delta;
          }
        }
        return part;
      },
      [](Moments sum, const Moments& part) {
        sum.log_likelihood += part.log_likelihood;
        for (std::size_t j = 0; j < sum.masses.size(); ++j) {
          sum.masses[j] += part.masses[j];
          sum.first[j] += part.first[j];
          sum.second[j] += part.second[j];
        }
        return sum;
      });
  masses = std::move(total.masses);
  const std::vector<double>& first = total.first;
  const std::vector<double>& second = total.second;
  const double log_likelihood = total.log_likelihood;
  const double n = static_cast<double>(samples.size());
  for (std::size_t j = 0; j < k; ++j) {
    // Example: samples 1 and 3, both wholly in a component with mean 1: first = 2, second = 4,
    // mass 2, offset 1, new mean 2, variance 4/2 - 1 = 1.
    const double offset = first[j] / masses[j];
    model.means[j] += offset;
    // Rounding can make the difference slightly negative; it is clamped to 0 before the
    // regularisation is added.
    model.variances[j] = std::max(second[j] / masses[j] - offset * offset, 0.0) + regularisation;
    model.weights[j] = masses[j] / n;
  }
  // The model is already overwritten when this check runs, so the caller must test `error` before
  // using it.
  error = check_components(masses, model.variances);
  // The mean log-likelihood under the parameters the step started from, not the updated ones.
  return log_likelihood / n;
}

}  // namespace

common::Status check_gaussian_mixture_settings(const GaussianMixtureSettings& settings) {
  const char* text = nullptr;
  // Only the first failing setting is reported, in this order.
  if (settings.n_components == 0) {
    text = "`n_clusters` cannot be 0!";
  } else if (settings.tolerance <= 0.0f) {  // NaN is let through
    text = "`tolerance` must be greater than 0!";
  } else if (settings.max_iterations == 0) {
    text = "`max_n_iterations` cannot be 0!";
  }
  if (text == nullptr) return {};
  return common::refuse(std::string("Invalid value encountered: ") + text);
}

common::Result<GaussianMixtureModel> fit_gaussian_mixture(std::span<const float> samples,
                                                          const GaussianMixtureSettings& settings,
                                                          common::Xoshiro256pp& generator) {
  TREKORA_TRY(check_gaussian_mixture_settings(settings));
  const auto components = static_cast<std::size_t>(settings.n_components);
  const double regularisation = settings.variance_regularisation;
  const double tolerance = settings.tolerance;
  // The samples as a matrix of one column, the form k-means takes.
  const SampleMatrix matrix{samples, samples.size(), 1};
  KMeansSettings initialisation;
  // Only the cluster count is set; every other k-means setting keeps its default.
  initialisation.n_clusters = settings.n_components;

  GaussianMixtureModel best;
  best.lower_bound = -kInfinity;
  for (std::uint64_t run = 0; run < settings.n_runs; ++run) {
    // Each run draws from the same generator, so each run starts from different draws.
    common::Result<KMeansModel> start = fit_kmeans(matrix, initialisation, generator);
    if (!start.ok()) return common::refuse("Initial KMeans failed: " + start.refusal().message);
    GaussianMixtureModel model;
    TREKORA_TRY(initial_parameters(samples, predict_kmeans(start.value(), matrix), components, regularisation, model));
    std::vector<double> masses(components);
    double lower_bound = -kInfinity;
    bool converged = false;
    for (std::uint64_t iteration = 0; iteration < settings.max_iterations; ++iteration) {
      common::throw_if_cancelled();
      // On the first iteration previous is -infinity and the difference is infinite, so
      // convergence needs at least two steps; with max_iterations 1 no run converges.
      const double previous = lower_bound;
      common::Status error;
      lower_bound = em_step(samples, regularisation, model, masses, error);
      TREKORA_TRY(std::move(error));
      if (std::abs(lower_bound - previous) < tolerance) {
        converged = true;
        break;
      }
    }
    // A run whose bound is still -infinity or NaN is dropped without being compared.
    if (!(lower_bound > -kInfinity)) continue;  // no usable likelihood: the run cannot win
    if (!converged) {
      return common::refuse("Fitting failed: EM fitting algorithm " + std::to_string(settings.n_runs + 1) +
                            " did not converge. Try different init parameters, or increase max_n_iterations, "
                            "tolerance or check for degenerate data.");
    }
    // The comparison is strict, so on equal bounds the earlier run is kept.
    if (lower_bound > best.lower_bound) {
      model.lower_bound = lower_bound;
      best = std::move(model);
    }
  }
  // Reached when no run left a finite bound, including when n_runs is 0.
  if (!(best.lower_bound > -kInfinity)) return common::refuse("Fitting failed: No lower bound improvement (-inf)");
  return best;
}

std::vector<std::uint64_t> predict_gaussian_mixture(const GaussianMixtureModel& model, std::span<const float> samples) {
  const std::size_t k = model.means.size();
  const ComponentLogs logs(model);
  std::vector<std::uint64_t> labels(samples.size(), 0);
  // The chunk index is unused; every sample's label is written by exactly one chunk.
  common::parallel_for_chunks(samples.size(), moments_chunk(k), [&](std::size_t, std::size_t begin, std::size_t end) {
    std::vector<double> log_densities(k);
    for (std::size_t i = begin; i < end; ++i) {
      weighted_log_densities(model, logs, samples[i], log_densities);
      const double norm = log_sum_exp(log_densities);
      // Starting below every probability means the first component is always taken, and the strict
      // comparison keeps the lower index on ties.
      double best = -1.0;
      for (std::size_t j = 0; j < k; ++j) {
        const double responsibility = std::exp(log_densities[j] - norm);
        if (responsibility > best) {
          best = responsibility;
          labels[i] = j;
        }
      }
    }
  });
  return labels;
}

}  // namespace trekora::clustering
