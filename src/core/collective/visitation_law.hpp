// The visitation law: home-to-location distances and the binned density of
// visitors over distance rings and visiting frequencies.
//
// A visitor of location l at distance r (km) who comes with frequency f
// falls into the ring of width w centred at c = w/2 + w·floor(r / w). Each
// (l, c, f) counts its distinct visitors; their density per unit of ring
// area, visitors / (w · 2πc), is one point at x = c·f. The points are
// averaged over n logarithmic bins of x between the smallest and the largest
// x:
//   edge_i = 10^(L + i·(H − L)/n),  L = log10(min x), H = log10(max x),
// bin b holding edge_b ≤ x < edge_(b+1), the last bin closed on the right.
// The outer edges are the extreme x values themselves: a power of ten that
// rounds a hair away from them must not push the extreme points out of
// every bin.
#pragma once

#include "core/common/refusal.hpp"

#include <cstdint>
#include <span>
#include <vector>

namespace trekora::collective {

// Great-circle kilometres from each home to each visited location, row by
// row, in parallel. Refuses unequal lengths ("home_latitudes and
// home_longitudes must have the same length", "location_latitudes and
// location_longitudes must have the same length", "home and location
// coordinate arrays must have the same length", in that order).
common::Result<std::vector<double>> visitation_distances_km(std::span<const double> home_latitudes,
                                                            std::span<const double> home_longitudes,
                                                            std::span<const double> location_latitudes,
                                                            std::span<const double> location_longitudes);

// One observation per row: factorized user and location codes, r in km and
// the visiting frequency f.
struct VisitationObservations {
  std::span<const std::uint32_t> user_codes;
  std::span<const std::uint32_t> location_codes;
  std::span<const double> r_km;
  std::span<const double> f;
};

// The reported bins, in ascending order: the geometric mean of each bin's
// edges and the mean density of its points.
struct VisitationLawBins {
  std::vector<double> x;
  std::vector<double> density;
};

// Refuses a width that is not > 0 ("distance_bin_width_km must be
// positive"), then n_bins = 0 ("n_bins must be positive"), then columns of
// unequal lengths ("all visitation-law columns must have the same length").
// Memory and time do not grow with n_bins: only bins that hold points are
// ever visited.
common::Result<VisitationLawBins> bin_visitation_law(const VisitationObservations& rows, std::uint64_t n_bins,
                                                     double distance_bin_width_km);

}  // namespace trekora::collective
