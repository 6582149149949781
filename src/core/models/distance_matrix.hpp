// The dense matrix of great-circle distances (km) between n locations.
//
// Entry (i, j), at i * n + j, is the Haversine distance from i to j on the
// 6371.0088 km sphere (core/geo/haversine.hpp); the diagonal is 0. The
// formula gives d(i, j) and d(j, i) bit for bit alike (a difference and its
// negation have equal sines squared; the cosine product commutes), so each
// pair is computed once and written to both halves. The work is cut into
// square tiles on the pool: a tile above the diagonal and its mirror image
// stay in cache together while one task fills both.
#pragma once

#include "core/common/parallel.hpp"
#include "core/common/refusal.hpp"
#include "core/common/uninitialized.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <utility>

#include <span>
#include <vector>

namespace trekora::models {

// fill(i_begin, i_end, j_begin, j_end) for the square tiles of an n x n
// matrix on and above its diagonal (i_begin <= j_begin), in parallel on the
// pool: a task that fills a tile and its mirror image touches two small
// blocks of rows, which stay in cache together.
template <class Fill>
void for_each_upper_tile(std::size_t n, Fill&& fill) {
  constexpr std::size_t kTile = 64;
  const std::size_t tiles = common::chunk_count(n, kTile);
  std::vector<std::pair<std::uint32_t, std::uint32_t>> upper;
  upper.reserve(tiles * (tiles + 1) / 2);
  for (std::size_t a = 0; a < tiles; ++a) {
    for (std::size_t b = a; b < tiles; ++b) upper.emplace_back(static_cast<std::uint32_t>(a), static_cast<std::uint32_t>(b));
  }
  common::parallel_for(upper.size(), 4, [&](std::size_t first, std::size_t last) {
    for (std::size_t t = first; t < last; ++t) {
      const std::size_t i_begin = upper[t].first * kTile;
      const std::size_t j_begin = upper[t].second * kTile;
      fill(i_begin, std::min(n, i_begin + kTile), j_begin, std::min(n, j_begin + kTile));
    }
  });
}

// Refuses "latitudes must have the same length as the coordinate arrays"
// when the lengths differ (longitudes are the reference) and a matrix that
// cannot be allocated (MemoryError). No locations give an empty matrix.
common::Result<common::UninitializedVector<double>> distance_matrix_km(std::span<const double> latitudes,
                                                       std::span<const double> longitudes);

}  // namespace trekora::models
