/*
 * Fits the truncated power law in three steps: it bins the positive finite sample into
 * logarithmically spaced bins, takes the log of each occupied bin's density, and scans a grid of
 * (r0, β, κ) points, working out ln c in closed form at each one. fit_truncated_powerlaw_grid
 * builds the histogram and a LogHistogram over it, then runs `search` twice. The first run uses a
 * coarse Grids set, and the second uses a finer set centred on the coarse winner. The better of
 * the two FitRecords gives the returned parameters, next to the bin centres and densities.
 */
#include "core/collective/powerlaw_fit.hpp"

#include "core/common/parallel.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace trekora::collective {

namespace {

struct FitRecord {
  // The error starts at infinity, so the first finite error replaces it. When no point gives a
  // finite error, the defaults stay, and the caller sees the infinite error.
  double error = std::numeric_limits<double>::infinity();
  double c = 1.0;
  double r0 = 1.0;
  double beta = 1.5;
  double kappa = 100.0;
};

// m evenly spaced values from a to b, both ends included; m must be at least 2 because it divides
// by m - 1. For example, (0.2, 4.0, 16) steps by 3.8/15 ≈ 0.253 and ends at exactly 4.0.
std::vector<double> linear_grid(double a, double b, std::size_t m) {
  std::vector<double> grid(m);
  for (std::size_t k = 0; k < m; ++k) grid[k] = a + ((b - a) * static_cast<double>(k)) / static_cast<double>(m - 1);
  return grid;
}

// Geometric spacing, even in ln, so a and b must be positive. For example, (1, 100, 3) gives 1,
// 10, 100.
std::vector<double> log_grid(double a, double b, std::size_t m) {
  const double la = std::log(a);
  const double lb = std::log(b);
  std::vector<double> grid(m);
  for (std::size_t k = 0; k < m; ++k)
    grid[k] = std::exp(la + ((lb - la) * static_cast<double>(k)) / static_cast<double>(m - 1));
  return grid;
}

struct Grids {
  std::vector<double> r0;
  std::vector<double> beta;
  std::vector<double> kappa;
};

struct LogHistogram {
  // Borrows the bin centres from the PowerlawFit being built, which must outlive this view.
  std::span<const double> centres;
  std::vector<double> log_densities;
};

// The best point over the grids, in (r0, β, κ) order with strict
// improvement; per-r0 searches run in parallel and the lower r0 index wins
// ties, which is what one sequential scan would keep.
FitRecord search(const LogHistogram& data, const Grids& grids) {
  const std::size_t bins = data.centres.size();
  std::vector<FitRecord> per_r0(grids.r0.size());
  common::parallel_for(grids.r0.size(), 1, [&](std::size_t begin, std::size_t end) {
    // Scratch for g_k, one buffer per worker range, reused for every (β, κ) pair.
    std::vector<double> g(bins);
    for (std::size_t r = begin; r < end; ++r) {
      const double r0 = grids.r0[r];
      FitRecord best;
      for (const double beta : grids.beta) {
        for (const double kappa : grids.kappa) {
          double log_c_sum = 0.0;
          for (std::size_t k = 0; k < bins; ++k) {
            g[k] = std::log(data.centres[k] + r0) * (-beta) - data.centres[k] / kappa;
            log_c_sum += data.log_densities[k] - g[k];
          }
          // For fixed shape parameters, the least-squares ln c is the mean of ln y_k - g_k.
          const double log_c = log_c_sum / static_cast<double>(bins);
          double error = 0.0;
          for (std::size_t k = 0; k < bins; ++k) {
            const double residual = data.log_densities[k] - (log_c + g[k]);
            error += residual * residual;
          }
          if (error < best.error) best = {error, std::exp(log_c), r0, beta, kappa};
        }
      }
      // Each r0 index is written by exactly one task, so the slots need no locking.
      per_r0[r] = best;
    }
  });
  FitRecord best;
  for (const FitRecord& candidate : per_r0) {
    if (candidate.error < best.error) best = candidate;
  }
  return best;
}

}  // namespace

common::Result<PowerlawFit> fit_truncated_powerlaw_grid(std::span<const double> values, std::uint64_t n_bins) {
  std::vector<double> sample;
  for (const double v : values) {
    // Zero, negative, NaN and infinite values are dropped before binning.
    if (v > 0.0 && std::isfinite(v)) sample.push_back(v);
  }
  if (sample.size() < 2) return common::refuse("at least two positive finite values are required");
  std::sort(sample.begin(), sample.end());
  const std::size_t n = sample.size();
  // Sample values are already positive; this floor only keeps log10(lo) at -9 or above.
  const double lo = std::max(sample.front(), 1e-9);
  const double hi = sample.back();
  if (hi <= lo) return common::refuse("positive values must span a non-zero range");

  // nb ≤ n, so the edges never outgrow the sample.
  const std::size_t nb = static_cast<std::size_t>(std::max<std::uint64_t>(std::min<std::uint64_t>(n_bins, n), 2));
  const double log_lo = std::log10(lo);
  const double log_hi = std::log10(hi);
  std::vector<double> edges(nb + 1);
  for (std::size_t k = 0; k <= nb; ++k) {
    // The edges are geometric from lo to hi; for example, lo = 1, hi = 1000, nb = 3 gives 1, 10,
    // 100, 1000.
    edges[k] = std::pow(10.0, log_lo + (static_cast<double>(k) * (log_hi - log_lo)) / static_cast<double>(nb));
  }

  // Bin k holds e_k ≤ v < e_(k+1) (the last bin v ≤ e_nb): in the sorted
  // sample, the values between two bounds found by bisection.
  PowerlawFit fit;
  for (std::size_t k = 0; k < nb; ++k) {
    const bool last = k + 1 == nb;
    const auto first = std::lower_bound(sample.begin(), sample.end(), edges[k]);
    const auto past = last ? std::upper_bound(sample.begin(), sample.end(), edges[k + 1])
                           : std::lower_bound(sample.begin(), sample.end(), edges[k + 1]);
    const double count = past > first ? static_cast<double>(past - first) : 0.0;
    const double width = edges[k + 1] - edges[k];
    if (count >= 1.0 && width > 0.0) {
      // The centre is the geometric mean of the edges: √(10·100) ≈ 31.6.
      fit.bin_centres.push_back(std::sqrt(edges[k] * edges[k + 1]));
      // The density is normalised by width and sample size: 4 of n = 10 values in [10, 100) give
      // 4/(90·10) ≈ 0.0044.
      fit.bin_densities.push_back(count / (width * static_cast<double>(n)));
    }
  }
  if (fit.bin_centres.size() < 2) return common::refuse("not enough occupied histogram bins to fit");

  LogHistogram data{fit.bin_centres, {}};
  data.log_densities.reserve(fit.bin_densities.size());
  for (const double y : fit.bin_densities) data.log_densities.push_back(std::log(y));

  // The coarse search has 10 r0 values, 16 β values and 14 κ values, 2240 points in all.
  const Grids coarse_grids{log_grid(0.01, std::max(hi, 1.0), 10), linear_grid(0.2, 4.0, 16),
                           log_grid(1.0, std::max(20.0 * hi, 10.0), 14)};
  const FitRecord coarse = search(data, coarse_grids);
  // Written as a negated comparison so that a NaN error is refused as well as an infinite one.
  if (!(coarse.error < std::numeric_limits<double>::infinity())) {
    return common::refuse("no grid point gives a finite fit error");
  }
  // Each refined range runs from a third to three times the coarse value, with floors. The
  // 1.01·low bound keeps each upper end above its lower end, so neither grid collapses to one
  // repeated value.
  const double r0_low = std::max(coarse.r0 / 3.0, 0.001);
  const double kappa_low = std::max(coarse.kappa / 3.0, 0.1);
  const Grids refined_grids{log_grid(r0_low, std::max(3.0 * coarse.r0, 1.01 * r0_low), 12),
                            linear_grid(std::max(coarse.beta - 0.6, 0.01), coarse.beta + 0.6, 14),
                            log_grid(kappa_low, std::max(3.0 * coarse.kappa, 1.01 * kappa_low), 12)};
  const FitRecord refined = search(data, refined_grids);
  // On equal error, the refined result is taken.
  const FitRecord& best = refined.error <= coarse.error ? refined : coarse;
  fit.c = best.c;
  fit.r0 = best.r0;
  fit.beta = best.beta;
  fit.kappa = best.kappa;
  return fit;
}

}  // namespace trekora::collective
