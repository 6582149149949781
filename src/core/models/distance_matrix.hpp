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

#include "core/common/refusal.hpp"

#include <span>
#include <vector>

namespace trekora::models {

// Refuses "latitudes must have the same length as the coordinate arrays"
// when the lengths differ (longitudes are the reference) and a matrix that
// cannot be allocated (MemoryError). No locations give an empty matrix.
common::Result<std::vector<double>> distance_matrix_km(std::span<const double> latitudes,
                                                       std::span<const double> longitudes);

}  // namespace trekora::models
