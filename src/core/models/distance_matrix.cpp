/*
 * Fills a dense row-major n×n matrix of haversine distances in kilometres. Coordinates are copied
 * once and each latitude's cosine is precomputed, then upper-triangle tiles compute each pair with
 * j > i once and mirror it into both halves.
 */
#include "core/models/distance_matrix.hpp"

#include "core/common/allocation.hpp"
#include "core/common/parallel.hpp"
#include "core/geo/haversine.hpp"
#include "core/models/simulation_frame.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>

namespace trekora::models {

common::Result<common::UninitializedVector<double>> distance_matrix_km(std::span<const double> latitudes,
                                                       std::span<const double> longitudes) {
  TREKORA_TRY(check_coordinate_lengths({{"longitudes", longitudes.size()}, {"latitudes", latitudes.size()}}));
  const std::size_t n = longitudes.size();
  // Empty input returns an empty matrix before the size check or any copying.
  if (n == 0) return common::UninitializedVector<double>();
  // This checks n·n doubles (n = 1000 needs 8 MB) before anything is allocated.
  common::ensure_allocatable(n, n * sizeof(double), "the distance matrix");
  // The columns are borrowed: each coordinate is read once into a private
  // copy, so that both halves of the matrix see the same value.
  std::vector<double> lat(latitudes.begin(), latitudes.end());
  std::vector<double> lng(longitudes.begin(), longitudes.end());
  std::vector<double> cos_lat(n);
  for (std::size_t i = 0; i < n; ++i) cos_lat[i] = std::cos(lat[i] * geo::kDegreesToRadians);

  common::UninitializedVector<double> matrix(n * n);
  for_each_upper_tile(n, [&](std::size_t i_begin, std::size_t i_end, std::size_t j_begin, std::size_t j_end) {
    for (std::size_t i = i_begin; i < i_end; ++i) {
      if (i >= j_begin) matrix[i * n + i] = 0.0;
      // Starting at i + 1 skips the diagonal and the lower half, which the mirrored write fills.
      for (std::size_t j = std::max(j_begin, i + 1); j < j_end; ++j) {
        const double d = geo::haversine_distance_km_with_cosines(lat[i], lng[i], cos_lat[i], lat[j], lng[j], cos_lat[j]);
        matrix[i * n + j] = d;
        matrix[j * n + i] = d;
      }
    }
  });
  return matrix;
}

}  // namespace trekora::models
