// Distances between two whole trajectories, point distances in Haversine
// kilometres:
//   dtw        the summed point distances along the cheapest monotone
//              alignment (dynamic time warping), not normalised;
//   lcss       the longest common subsequence of points matched within
//              epsilon_km, divided by the shorter length (a similarity in
//              [0, 1]);
//   frechet    the discrete Fréchet distance (the shortest leash of a
//              monotone joint walk);
//   hausdorff  the symmetric Hausdorff distance.
// The dynamic programmes keep only two rows of their table, since each cell
// depends on its own row and the one before, so memory grows with the
// length of the second trajectory rather than with the product of both.
// Minima and maxima ignore a NaN operand (IEEE minNum / maxNum).
#pragma once

#include "core/common/refusal.hpp"

#include <span>

namespace trekora::trajectory {

struct Track {
  std::span<const double> latitudes;
  std::span<const double> longitudes;

  std::size_t size() const { return latitudes.size(); }
};

common::Status validate_trajectory_pair(std::size_t n, std::size_t m);

common::Result<double> dtw_distance_km(const Track& a, const Track& b);
common::Result<double> lcss_similarity(const Track& a, const Track& b, double epsilon_km);
common::Result<double> discrete_frechet_distance_km(const Track& a, const Track& b);
common::Result<double> hausdorff_distance_km(const Track& a, const Track& b);

}  // namespace trekora::trajectory
