// The clustering kernels: k-means and the Gaussian mixture on f32 samples,
// and the standardized multi-start k-means of two features.
#include "core/clustering/gaussian_mixture.hpp"
#include "core/clustering/kmeans.hpp"
#include "core/clustering/standardized_kmeans.hpp"
#include "core/clustering/value_clustering.hpp"
#include "native/check.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <set>
#include <string>
#include <vector>

using namespace trekora;
using namespace trekora::common;
using namespace trekora::clustering;
using namespace trekora::testing;

namespace {

// Same partition up to a renaming of the labels.
template <class A, class B>
bool same_partition(const std::vector<A>& a, const std::vector<B>& b) {
  // Unequal lengths cannot be relabellings of each other, so they are refused before any map
  // lookup.
  if (a.size() != b.size()) return false;
  std::map<A, B> forward;
  std::map<B, A> backward;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // emplace keeps the first pairing it sees, so a later mismatch shows up as a differing mapped
    // value. Checking both directions makes the mapping one-to-one: for a = {0,0,1} and b =
    // {5,5,5}, forward accepts 1→5, but backward already holds 5→0, so the third pair fails.
    auto [f, f_new] = forward.emplace(a[i], b[i]);
    auto [g, g_new] = backward.emplace(b[i], a[i]);
    if (f->second != b[i] || g->second != a[i]) return false;
  }
  return true;
}

// Three tight groups far apart, interleaved so that no group is a prefix.
std::vector<double> three_groups() {
  std::vector<double> values;
  // i % 3 picks the centre 0, 100 or 200 and (i % 7) * 0.1 adds at most 0.6. For example, i = 4
  // gives 100 + 0.4 = 100.4, so groups stay 99.4 or more apart.
  for (int i = 0; i < 30; ++i) values.push_back((i % 3) * 100.0 + (i % 7) * 0.1);
  return values;
}
// The label of sample i is its centre index i % 3, matching three_groups.
std::vector<int> three_group_truth() {
  std::vector<int> truth;
  for (int i = 0; i < 30; ++i) truth.push_back(i % 3);
  return truth;
}

void kmeans_fit() {
  const std::vector<double> values = three_groups();
  const std::vector<float> samples(values.begin(), values.end());
  // The matrix is read as rows then columns: here 30 rows of one feature. The two-feature case
  // below interleaves features row by row.
  const SampleMatrix matrix{samples, samples.size(), 1};
  KMeansSettings settings;
  common::Xoshiro256pp generator = common::Xoshiro256pp::from_seed(42);
  auto fit = fit_kmeans(matrix, settings, generator);
  check(fit.ok() && same_partition(predict_kmeans(fit.value(), matrix), three_group_truth()),
        "k-means separates three distant groups");

  // Two features: groups that differ only in the second feature.
  std::vector<float> planar;
  std::vector<int> truth;
  // Even rows get 0 and odd rows get 50 in the second feature, so the true label is i % 2.
  for (int i = 0; i < 40; ++i) {
    planar.push_back(static_cast<float>(i % 5));  // the same spread in both groups
    planar.push_back(i % 2 == 0 ? 0.0f : 50.0f);
    truth.push_back(i % 2);
  }
  // The generator is reseeded so this fit does not depend on how many draws the first fit
  // consumed.
  settings.n_clusters = 2;
  generator = common::Xoshiro256pp::from_seed(1);
  fit = fit_kmeans({planar, 40, 2}, settings, generator);
  check(fit.ok() && same_partition(predict_kmeans(fit.value(), {planar, 40, 2}), truth), "k-means on two features");

  // Settings are checked in the order clusters, tolerance, iterations.
  struct Case {
    std::uint64_t clusters;
    float tolerance;
    std::uint64_t iterations;
    const char* text;
  };
  // The first case has every field bad and reports only clusters. The second has bad tolerance and
  // iterations and reports tolerance. The third shows that a zero tolerance is refused as well as
  // a negative one.
  const Case cases[] = {
      {0, 0.0f, 0, "Invalid hyperparameter: n_clusters cannot be 0"},
      {2, -1.0f, 0, "Invalid hyperparameter: tolerance must be greater than 0"},
      {2, 0.0f, 5, "Invalid hyperparameter: tolerance must be greater than 0"},
      {2, 1e-4f, 0, "Invalid hyperparameter: max_n_iterations cannot be 0"},
  };
  for (const Case& c : cases) {
    KMeansSettings bad;
    bad.n_clusters = c.clusters;
    bad.tolerance = c.tolerance;
    bad.max_iterations = c.iterations;
    check_error(check_kmeans_settings(bad), c.text, "k-means settings");
  }
  KMeansSettings nan_tolerance;
  nan_tolerance.tolerance = std::numeric_limits<float>::quiet_NaN();
  // The settings check rejects zero and negative tolerances but lets a NaN through, and this line
  // pins that behaviour.
  check(check_kmeans_settings(nan_tolerance).ok(), "a NaN tolerance passes the check");

  // Samples that cannot give a finite inertia fail orderly.
  for (float bad : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()}) {
    // Each pass copies the clean samples and spoils only the fifth one.
    std::vector<float> broken(samples);
    broken[4] = bad;
    generator = common::Xoshiro256pp::from_seed(3);
    // n_clusters is set again because the two-feature fit above left it at 2.
    settings.n_clusters = 3;
    fit = fit_kmeans({broken, broken.size(), 1}, settings, generator);
    check_error(fit, "Fitting failed: No inertia improvement (-inf)", "non-finite sample");
  }
  generator = common::Xoshiro256pp::from_seed(3);
  // A null span with zero rows and one column fails with the same message as non-finite input.
  fit = fit_kmeans({std::span<const float>(), 0, 1}, settings, generator);
  check_error(fit, "Fitting failed: No inertia improvement (-inf)", "no samples");

  // Finite samples near the f32 limit: squared distances do not overflow.
  std::vector<float> huge;
  // The gap between -3e38 and 3e38 is 6e38, beyond the f32 maximum of about 3.4e38. The fit must
  // still split the samples by sign.
  for (int i = 0; i < 20; ++i) huge.push_back(i % 2 == 0 ? -3e38f : 3e38f);
  settings.n_clusters = 2;
  generator = common::Xoshiro256pp::from_seed(4);
  fit = fit_kmeans({huge, huge.size(), 1}, settings, generator);
  std::vector<int> alternating;
  for (int i = 0; i < 20; ++i) alternating.push_back(i % 2);
  check(fit.ok() && same_partition(predict_kmeans(fit.value(), {huge, huge.size(), 1}), alternating),
        "samples of magnitude 3e38");

  // More clusters than distinct values: labels stay in range.
  const std::vector<float> few = {1.0f, 1.0f, 1.0f, 2.0f, 2.0f};
  settings.n_clusters = 4;
  generator = common::Xoshiro256pp::from_seed(5);
  fit = fit_kmeans({few, few.size(), 1}, settings, generator);
  check(fit.ok(), "duplicated values fit");
  // If the fit failed, five zero labels stand in so that the indexing below stays within bounds;
  // the check then fails on labels[0] != labels[3].
  const auto labels = fit.ok() ? predict_kmeans(fit.value(), {few, few.size(), 1}) : std::vector<std::uint64_t>(5);
  check(std::all_of(labels.begin(), labels.end(), [](auto l) { return l < 4; }) && labels[0] == labels[2] &&
            labels[3] == labels[4] && labels[0] != labels[3],
        "duplicated values with more clusters than distinct values");
}

void gaussian_mixture_fit() {
  const std::vector<double> values = three_groups();
  const std::vector<float> samples(values.begin(), values.end());
  GaussianMixtureSettings settings;
  common::Xoshiro256pp generator = common::Xoshiro256pp::from_seed(42);
  // The mixture takes the flat f32 samples directly, one value per sample, with no SampleMatrix.
  auto fit = fit_gaussian_mixture(samples, settings, generator);
  check(fit.ok() && same_partition(predict_gaussian_mixture(fit.value(), samples), three_group_truth()),
        "mixture separates three distant groups");
  if (fit.ok()) {
    std::vector<double> means = fit->means;
    std::sort(means.begin(), means.end());
    // Each group is 0.1 * (i % 7) around its centre, i running over its ten members.
    check(std::abs(means[0] - 0.3) < 1e-4 && std::abs(means[1] - 100.26) < 1e-4 && std::abs(means[2] - 200.29) < 1e-4,
          "mixture means are the group means");
  }

  // Overlapping groups of unequal spread: a value between them goes to the
  // component with the larger posterior, which is the wide one.
  std::vector<float> spread;
  // (i % 10) - 4.5 runs from -4.5 to 4.5, so the narrow group spans ±0.045 around 0 and the wide
  // one spans 5.5 to 14.5.
  for (int i = 0; i < 50; ++i) spread.push_back(static_cast<float>((i % 10) - 4.5) * 0.01f);         // narrow at 0
  for (int i = 0; i < 50; ++i) spread.push_back(10.0f + static_cast<float>((i % 10) - 4.5) * 1.0f);  // wide at 10
  settings.n_components = 2;
  generator = common::Xoshiro256pp::from_seed(7);
  fit = fit_gaussian_mixture(spread, settings, generator);
  if (fit.ok()) {
    // Probe 0.5 lies far outside the narrow group's range yet well inside the wide group's tails.
    const std::vector<float> probes = {0.0f, 10.0f, 0.5f};
    const auto labels = predict_gaussian_mixture(fit.value(), probes);
    // Probe 0 must go to the narrow component and probe 10 to the wide one, and 0.5 must share the
    // wide label.
    check(labels[0] != labels[1] && labels[2] == labels[1], "posterior favours the wide component off-centre");
  } else {
    // A failed fit is recorded as a failed check carrying the refusal message, instead of being
    // skipped.
    check(false, "unequal spreads fit: " + fit.refusal().message);
  }

  struct Case {
    std::uint64_t components;
    float tolerance;
    std::uint64_t iterations;
    const char* text;
  };
  // The mixture reports the same order as k-means (clusters, tolerance, iterations) but with its
  // own wording.
  const Case cases[] = {
      {0, 0.0f, 0, "Invalid value encountered: `n_clusters` cannot be 0!"},
      {2, -1.0f, 0, "Invalid value encountered: `tolerance` must be greater than 0!"},
      {2, 1e-4f, 0, "Invalid value encountered: `max_n_iterations` cannot be 0!"},
  };
  for (const Case& c : cases) {
    GaussianMixtureSettings bad;
    bad.n_components = c.components;
    bad.tolerance = c.tolerance;
    bad.max_iterations = c.iterations;
    check_error(check_gaussian_mixture_settings(bad), c.text, "mixture settings");
  }

  // Identical values leave the second k-means cluster empty.
  const std::vector<float> constant(10, 5.0f);
  settings.n_components = 2;
  generator = common::Xoshiro256pp::from_seed(1);
  check_error(fit_gaussian_mixture(constant, settings, generator),
              "Fitting failed: Cluster #1 has no more point. Consider decreasing number of clusters or change "
              "initialization.",
              "empty component");

  // One EM step cannot meet the tolerance: the change from -inf is infinite.
  settings.n_components = 3;
  settings.max_iterations = 1;
  generator = common::Xoshiro256pp::from_seed(1);
  check_error(fit_gaussian_mixture(samples, settings, generator),
              "Fitting failed: EM fitting algorithm 2 did not converge. Try different init parameters, or increase "
              "max_n_iterations, tolerance or check for degenerate data.",
              "iterations exhausted");

  // A NaN in the first sample fails the initial k-means. Its message is passed on under the
  // "Initial KMeans failed" prefix, and max_iterations goes back to 100 so the iteration limit is
  // not what fails.
  std::vector<float> broken(samples);
  broken[0] = std::numeric_limits<float>::quiet_NaN();
  settings.max_iterations = 100;
  generator = common::Xoshiro256pp::from_seed(1);
  check_error(fit_gaussian_mixture(broken, settings, generator),
              "Initial KMeans failed: Fitting failed: No inertia improvement (-inf)", "NaN sample");
}

void value_clustering() {
  const std::vector<double> values = three_groups();
  ValueClusteringRequest request;  // 3 clusters, seed 42
  const ValueLabels first = kmeans_value_labels(values, request);
  const ValueLabels again = kmeans_value_labels(values, request);
  // Two calls with the same request must agree, so the seed in the request fully fixes the labels.
  check(first.ok() && first.value() == again.value(), "same seed, same labels");

  // 31 clusters exceed the 30 values. Both the k-means and the mixture entry points refuse this
  // with the same count message.
  request.n_clusters = 31;
  check_error(kmeans_value_labels(values, request), "need at least 31 samples, got 30", "too few values");
  check_error(gaussian_mixture_value_labels(values, request), "need at least 31 samples, got 30",
              "too few values (mixture)");
  request.n_clusters = 0;
  // With no values and zero clusters, the cluster check wins, so it runs before the sample-count
  // check.
  check_error(kmeans_value_labels({}, request), "Invalid hyperparameter: n_clusters cannot be 0",
              "no values and no clusters");

  // The tolerance test is made on the value rounded to f32.
  request.n_clusters = 3;
  // 1e-50 is below half the least f32 subnormal (2^-149 ≈ 1.4e-45), so it rounds to 0 and is
  // refused.
  request.tolerance = 1e-50;
  check_error(kmeans_value_labels(values, request), "Invalid hyperparameter: tolerance must be greater than 0",
              "tolerance rounding to 0");
  // 1e-40 is below the least normal f32 (about 1.18e-38) but still representable as a subnormal,
  // so it stays positive.
  request.tolerance = 1e-40;
  check(kmeans_value_labels(values, request).ok(), "subnormal f32 tolerance passes");
  // 2^-150 is exactly halfway between 0 and 2^-149. Round-to-nearest-even picks 0.
  request.tolerance = std::ldexp(1.0, -150);
  check(!kmeans_value_labels(values, request).ok(), "2^-150 rounds to 0");
  request.tolerance = std::nextafter(std::ldexp(1.0, -150), 1.0);
  check(kmeans_value_labels(values, request).ok(), "just above 2^-150 rounds up to the least subnormal");
}

// Three blobs in two features of very different units.
void standardized() {
  std::vector<double> first;
  std::vector<double> second;
  std::vector<int> truth;
  // The first feature separates the blobs by 1000 with spread 0 to 40. The second separates them
  // by 0.5 with spread 0 to 0.015, so without scaling the second feature would be swamped.
  const double centres[3][2] = {{0.0, 0.0}, {1000.0, 0.5}, {0.0, 1.0}};
  for (int i = 0; i < 60; ++i) {
    const int g = i % 3;
    first.push_back(centres[g][0] + (i % 5) * 10.0);
    second.push_back(centres[g][1] + (i % 4) * 0.005);
    truth.push_back(g);
  }
  StandardizedKMeansSettings settings;
  // Four starts are run, and the result is the best of them.
  settings.n_init = 4;
  const auto result = cluster_standardized_kmeans(first, second, settings);
  check(result.ok() && same_partition(result.value(), truth), "three blobs in standardized space");

  // Scaling a column by a power of two leaves Z, and so the labels, unchanged.
  std::vector<double> scaled(first);
  // Multiplying by 1024 is exact in binary floating point. Mean and deviation scale by the same
  // factor, and the z-scores come out bit-identical.
  for (double& v : scaled) v *= 1024.0;
  check(cluster_standardized_kmeans(scaled, second, settings).value() == result.value(),
        "labels invariant under exact rescaling");

  // n = k with distinct rows: one row per cluster.
  const std::vector<double> a = {1.0, 2.0, 4.0, 8.0};
  const std::vector<double> b = {3.0, 1.0, 4.0, 1.0};
  settings = {};
  settings.n_clusters = 4;
  // Every seed from 0 to 4 must give a permutation of 0 to 3, so no start leaves a row sharing a
  // cluster.
  for (std::uint64_t seed = 0; seed < 5; ++seed) {
    settings.seed = seed;
    auto labels = cluster_standardized_kmeans(a, b, settings).value();
    std::sort(labels.begin(), labels.end());
    check(labels == std::vector<std::int32_t>{0, 1, 2, 3}, "n = k gives one row per cluster");
  }

  // Constant columns: every row is the origin of Z, every label 0.
  settings = {};
  const std::vector<double> constant(7, 3.5);
  check(cluster_standardized_kmeans(constant, constant, settings).value() == std::vector<std::int32_t>(7, 0),
        "two constant columns");
  // settings still has the defaults from the constant-column case. With no iterations, every label
  // stays 0 even on the well-separated blobs.
  settings.max_iter = 0;
  check(cluster_standardized_kmeans(first, second, settings).value() == std::vector<std::int32_t>(60, 0),
        "max_iter 0 leaves every label 0");

  settings = {};
  // Zero starts give the same labels as one start, rather than failing.
  settings.n_init = 0;
  const auto zero_runs = cluster_standardized_kmeans(first, second, settings).value();
  settings.n_init = 1;
  check(zero_runs == cluster_standardized_kmeans(first, second, settings).value(), "n_init 0 counts as 1");

  // Refusals in order: no clusters, too few rows, non-finite features.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  settings = {};
  settings.n_clusters = 0;
  // Zero clusters are refused before the empty input is looked at, with rows or without.
  check_error(cluster_standardized_kmeans({}, {}, settings), "n_clusters must be at least 1",
              "zero clusters without rows");
  check_error(cluster_standardized_kmeans(a, b, settings), "n_clusters must be at least 1", "zero clusters with rows");
  settings.n_clusters = 3;
  check_error(cluster_standardized_kmeans({}, {}, settings), "need at least 3 samples, got 0", "no rows");
  const std::vector<double> two_with_nan = {nan, 1.0};
  // Two rows with three clusters fail on the count even though a NaN is present, so the count
  // check runs before the finiteness check.
  check_error(cluster_standardized_kmeans(two_with_nan, two_with_nan, settings), "need at least 3 samples, got 2",
              "row count before finiteness");
  for (double bad : {nan, std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()}) {
    // Each pass puts NaN, +inf or -inf into the third row of the second feature only, with enough
    // rows to pass the count check.
    std::vector<double> broken(b);
    broken[2] = bad;
    check_error(cluster_standardized_kmeans(a, broken, settings), "features must be finite", "non-finite feature");
  }
}

}  // namespace

// The groups run in a fixed order, and the return value of finish becomes the process exit status.
int main() {
  kmeans_fit();
  gaussian_mixture_fit();
  value_clustering();
  standardized();
  return finish();
}
