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

namespace {

// Side of a tile: a tile and its mirror (2 x 64 x 64 doubles) stay in L2.
constexpr std::size_t kTile = 64;

}  // namespace

common::Result<std::vector<double>> distance_matrix_km(std::span<const double> latitudes,
                                                       std::span<const double> longitudes) {
  TREKORA_TRY(check_coordinate_lengths({{"longitudes", longitudes.size()}, {"latitudes", latitudes.size()}}));
  const std::size_t n = longitudes.size();
  if (n == 0) return std::vector<double>();
  common::ensure_allocatable(n, n * sizeof(double), "the distance matrix");
  // The columns are borrowed: each coordinate is read once into a private
  // copy, so that both halves of the matrix see the same value.
  std::vector<double> lat(latitudes.begin(), latitudes.end());
  std::vector<double> lng(longitudes.begin(), longitudes.end());
  std::vector<double> cos_lat(n);
  for (std::size_t i = 0; i < n; ++i) cos_lat[i] = std::cos(lat[i] * geo::kDegreesToRadians);

  std::vector<double> matrix(n * n);
  const std::size_t tiles = common::chunk_count(n, kTile);
  // The tiles on and above the diagonal, row of tiles by row of tiles.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> upper;
  upper.reserve(tiles * (tiles + 1) / 2);
  for (std::size_t a = 0; a < tiles; ++a) {
    for (std::size_t b = a; b < tiles; ++b) upper.emplace_back(static_cast<std::uint32_t>(a), static_cast<std::uint32_t>(b));
  }
  common::parallel_for(upper.size(), 4, [&](std::size_t first, std::size_t last) {
    for (std::size_t t = first; t < last; ++t) {
      const std::size_t i_begin = upper[t].first * kTile;
      const std::size_t i_end = std::min(n, i_begin + kTile);
      const std::size_t j_begin = upper[t].second * kTile;
      const std::size_t j_end = std::min(n, j_begin + kTile);
      for (std::size_t i = i_begin; i < i_end; ++i) {
        if (i >= j_begin) matrix[i * n + i] = 0.0;
        for (std::size_t j = std::max(j_begin, i + 1); j < j_end; ++j) {
          const double d = geo::haversine_distance_km_with_cosines(lat[i], lng[i], cos_lat[i], lat[j], lng[j], cos_lat[j]);
          matrix[i * n + j] = d;
          matrix[j * n + i] = d;
        }
      }
    }
  });
  return matrix;
}

}  // namespace trekora::models
