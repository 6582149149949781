// Distances between two one-dimensional distributions.
//
//   Wasserstein-1 of two samples:  ∫ |F_a(x) − F_b(x)| dx over the empirical
//     distribution functions; for equal sizes Σ |a_(i) − b_(i)| / n over the
//     sorted samples.
//   Kullback-Leibler of paired histograms:  Σ p_i ln(p_i / q_i), p and q the
//     histograms divided by their sums, terms with p_i = 0 left out.
//   Jensen-Shannon:  ½ Σ p_i ln(p_i / m_i) + ½ Σ q_i ln(q_i / m_i),
//     m = (p + q)/2.
// Natural logarithms, so divergences are in nats. The Wasserstein sums run
// in index order; the divergences run on the pool over fixed blocks of pairs,
// each summed in index order and the block sums added in block order, so
// the answer does not depend on the pool size.
//
// Entries that are NaN or infinite (and, for histograms, negative) have no
// meaning as samples or masses: they are refused instead of turning the
// answer into NaN or, worse, into a plausible number.
#pragma once

#include "core/common/refusal.hpp"

#include <span>

namespace trekora::collective {

// "samples must be non-empty", then "samples must be finite".
common::Result<double> wasserstein_distance(std::span<const double> a, std::span<const double> b);

// "true and pred must have the same length, got {} and {}", then "true and
// pred must be finite and non-negative".
common::Result<double> kullback_leibler_divergence(std::span<const double> true_histogram,
                                                   std::span<const double> predicted_histogram);

// "distribution shapes must match, got {} and {}", then "distributions must
// be finite and non-negative".
common::Result<double> jensen_shannon_divergence(std::span<const double> a, std::span<const double> b);

}  // namespace trekora::collective
