#include "core/collective/divergences.hpp"

#include "core/collective/radix_sort.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace trekora::collective {

namespace {

bool all_finite(std::span<const double> values) {
  return std::all_of(values.begin(), values.end(), [](double v) { return std::isfinite(v); });
}

bool all_finite_non_negative(std::span<const double> values) {
  return std::all_of(values.begin(), values.end(), [](double v) { return std::isfinite(v) && v >= 0.0; });
}

// A copy of `values` sorted by the IEEE 754 total order: the bit patterns,
// with the sign bit flipped for positive numbers and every bit for negative
// ones, sort as unsigned integers in that order.
std::vector<double> sorted_copy(std::span<const double> values) {
  std::vector<std::uint64_t> keys(values.size());
  for (std::size_t i = 0; i < values.size(); ++i) {
    const auto bits = std::bit_cast<std::uint64_t>(values[i]);
    keys[i] = (bits >> 63) != 0 ? ~bits : bits ^ (std::uint64_t{1} << 63);
  }
  radix_sort_by_key<1>(keys, [](std::uint64_t key, std::size_t) { return key; });
  std::vector<double> sorted(values.size());
  for (std::size_t i = 0; i < keys.size(); ++i) {
    const std::uint64_t key = keys[i];
    sorted[i] = std::bit_cast<double>((key >> 63) != 0 ? key ^ (std::uint64_t{1} << 63) : ~key);
  }
  return sorted;
}

std::string lengths_message(const char* text, std::size_t a, std::size_t b) {
  return text + std::to_string(a) + " and " + std::to_string(b);
}

}  // namespace

common::Result<double> wasserstein_distance(std::span<const double> a, std::span<const double> b) {
  if (a.empty() || b.empty()) return common::refuse("samples must be non-empty");
  if (!all_finite(a) || !all_finite(b)) return common::refuse("samples must be finite");
  const std::vector<double> xs = sorted_copy(a);
  const std::vector<double> ys = sorted_copy(b);
  const std::size_t na = xs.size();
  const std::size_t nb = ys.size();

  if (na == nb) {
    double sum = 0.0;
    for (std::size_t i = 0; i < na; ++i) sum += std::abs(xs[i] - ys[i]);
    return sum / static_cast<double>(na);
  }

  // The integral of |F_a − F_b| between consecutive points of the merged
  // support; each distribution function steps by repeated addition.
  const double step_a = 1.0 / static_cast<double>(na);
  const double step_b = 1.0 / static_cast<double>(nb);
  constexpr double beyond = std::numeric_limits<double>::infinity();
  double fa = 0.0;
  double fb = 0.0;
  double integral = 0.0;
  std::size_t i = 0;
  std::size_t j = 0;
  double x = std::min(xs[0], ys[0]);
  while (i < na || j < nb) {
    const double previous_x = x;
    const double previous_fa = fa;
    x = std::min(i < na ? xs[i] : beyond, j < nb ? ys[j] : beyond);
    for (; i < na && xs[i] == x; ++i) fa += step_a;
    integral += std::abs(previous_fa - fb) * (x - previous_x);
    for (; j < nb && ys[j] == x; ++j) fb += step_b;
  }
  return integral;
}

common::Result<double> kullback_leibler_divergence(std::span<const double> true_histogram,
                                                   std::span<const double> predicted_histogram) {
  const std::size_t n = true_histogram.size();
  if (predicted_histogram.size() != n) {
    return common::refuse(
        lengths_message("true and pred must have the same length, got ", n, predicted_histogram.size()));
  }
  if (!all_finite_non_negative(true_histogram) || !all_finite_non_negative(predicted_histogram)) {
    return common::refuse("true and pred must be finite and non-negative");
  }
  if (n == 0) return 0.0;
  double total_true = 0.0;
  double total_predicted = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    total_true += true_histogram[i];
    total_predicted += predicted_histogram[i];
  }
  double divergence = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    const double p = true_histogram[i] / total_true;
    if (p == 0.0) continue;
    divergence += p * std::log(p / (predicted_histogram[i] / total_predicted));
  }
  return divergence;
}

common::Result<double> jensen_shannon_divergence(std::span<const double> a, std::span<const double> b) {
  const std::size_t n = a.size();
  if (b.size() != n) return common::refuse(lengths_message("distribution shapes must match, got ", n, b.size()));
  if (!all_finite_non_negative(a) || !all_finite_non_negative(b)) {
    return common::refuse("distributions must be finite and non-negative");
  }
  if (n == 0) return 0.0;
  std::vector<double> p(a.begin(), a.end());
  std::vector<double> q(b.begin(), b.end());
  const auto normalise = [](std::vector<double>& values) {
    double sum = 0.0;
    for (const double v : values) sum += v;
    if (sum > 0.0) {
      for (double& v : values) v /= sum;
    }
    double normalised_sum = 0.0;
    for (const double v : values) normalised_sum += v;
    return normalised_sum;
  };
  const double sum_p = normalise(p);
  const double sum_q = normalise(q);
  if (sum_p == 0.0 && sum_q == 0.0) return 0.0;
  double s_p = 0.0;
  double s_q = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    const double m = (p[i] + q[i]) * 0.5;
    if (p[i] > 0.0) s_p += p[i] * std::log(p[i] / m);
    if (q[i] > 0.0) s_q += q[i] * std::log(q[i] / m);
  }
  return (s_q + s_p) * 0.5;
}

}  // namespace trekora::collective
