// Gravity flows between a fixed set of locations.
//
// The flow from origin i to destination j != i is proportional to
//
//   v_ij = (f(d_ij) * w_j) * o_i          (v_ii = 0; a non-finite v_ij -> 0)
//   o_i  = relevance_i ^ origin_exp,      w_j = relevance_j ^ destination_exp
//   f(d) = exp(-(d * arg))  for "exponential",  d ^ arg  for any other name
//
// with d the great-circle distance in km (the pair weight of the agent
// simulators' frame, `gravity_pair_weight`). The matrix is then normalised
// one of two ways:
//
//   "globally constrained"  every entry / T (T = sum of all entries, left
//                           alone when 0), then * F (F = sum of the total
//                           outflows) when out_format is "flows"
//   any other name          row i / s_i (s_i = its row sum; a row with
//                           s_i = 0 stays zeros), then * tot_outflows[i]
//                           when out_format is "flows"
//
// Any out_format other than "flows" keeps the probabilities. Names are
// compared exactly (case-sensitive), and an unknown name silently selects
// the other variant.
//
// The matrix converts every coordinate to radians once and measures on a
// sphere of 6371.01 km; the single row of one origin (`gravity_od_row`) is
// the simulators' normalised row, on the 6371.0088 km sphere: the two radii
// are part of what each function returns.
//
// The dense form fills the n x n matrix in tiles on the pool, computing
// each f(d_ij) once for v_ij and v_ji (the distance is the same bits both
// ways), then normalises it row by row. The sparse form never holds the
// matrix: each row is computed into a scratch row of its task; row by row it
// is normalised there and its positive entries kept, while the global form
// keeps the row's non-zero raw entries (a zero entry stays zero, or becomes
// NaN, under every normalisation, and neither is positive) and normalises
// them once the total is known.
#pragma once

#include "core/common/refusal.hpp"
#include "core/common/uninitialized.hpp"
#include "core/models/od_rows.hpp"

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace trekora::models {

struct GravityFlowInputs {
  std::span<const double> latitudes;
  std::span<const double> longitudes;
  std::span<const double> relevances;
  std::span<const double> tot_outflows;
  std::string_view deterrence_type;
  double deterrence_arg = 0.0;
  double origin_exp = 1.0;
  double destination_exp = 1.0;
  std::string_view gravity_type;
  std::string_view out_format;
};

// Sphere radius of the gravity matrix, in km.
inline constexpr double kGravityMatrixEarthRadiusKm = 6371.01;

// The positive entries of an n x n matrix, row-major: entry (origin,
// destination, value), by origin and then destination.
using OdTriplets = OdColumns<std::uint64_t>;

// The normalised gravity matrix, n x n row-major (entry (i, j) at i * n + j).
// Refuses unequal lengths ("{} must have the same length as the coordinate
// arrays", longitudes the reference, then relevances, tot_outflows,
// latitudes) and a matrix that cannot be allocated (MemoryError). No
// locations give an empty matrix.
common::Result<common::UninitializedVector<double>> gravity_flow_matrix(const GravityFlowInputs& in);

// The positive entries of the same matrix, computed row by row.
common::Result<OdTriplets> gravity_flow_triplets(const GravityFlowInputs& in);

// The normalised row of `origin`: p_j = v_origin,j / s (s the sum of the
// row), or 1/n everywhere when s = 0. Refuses unequal lengths (longitudes
// the reference, then relevances, latitudes) and an origin not below n
// ("origin must be within coordinate bounds").
common::Result<std::vector<double>> gravity_od_row(std::uint64_t origin, std::span<const double> latitudes,
                                                   std::span<const double> longitudes,
                                                   std::span<const double> relevances,
                                                   std::string_view deterrence_type, double deterrence_arg,
                                                   double origin_exp, double destination_exp);

}  // namespace trekora::models
