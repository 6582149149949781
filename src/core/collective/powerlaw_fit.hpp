// The truncated power law y(x) = c · (x + r0)^(−β) · exp(−x/κ) fitted to the
// logarithmically binned density histogram of a positive sample.
//
// In log space the model is ln y = ln c + g(x), g(x) = −β·ln(x + r0) − x/κ,
// so for fixed (r0, β, κ) the least-squares ln c is the mean of ln y_k − g_k
// and only the three shape parameters need a search: a coarse grid, then a
// finer grid around the coarse optimum. The finer grid can miss the coarse
// point itself, so the better of the two searches is the answer.
#pragma once

#include "core/common/refusal.hpp"

#include <cstdint>
#include <span>
#include <vector>

namespace trekora::collective {

struct PowerlawFit {
  double c = 1.0;
  double r0 = 1.0;
  double beta = 1.5;
  double kappa = 100.0;
  std::vector<double> bin_centres;
  std::vector<double> bin_densities;
};

// Refuses, in order: "at least two positive finite values are required",
// "positive values must span a non-zero range", "not enough occupied
// histogram bins to fit", and "no grid point gives a finite fit error" when
// the histogram cannot be fitted at all (an infinite bin centre, say).
// n_bins of 0 or 1 act as 2, and more bins than values as one per value.
common::Result<PowerlawFit> fit_truncated_powerlaw_grid(std::span<const double> values, std::uint64_t n_bins);

}  // namespace trekora::collective
