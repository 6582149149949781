// Radiation flows between a fixed set of locations.
//
// Seen from origin i, the other locations are ranked by distance (ties in
// ascending index order). With m the relevances, M their total and s_ij the
// relevance of the locations ranked before j (the origin never counts):
//
//   a    = m_i + s_ij
//   p_ij = (f_i * (m_i * m_j)) / (a * (a + m_j)),     f_i = 1 / (1 - m_i / M)
//
// evaluated in exactly this order. Only origins with a total outflow T_i > 0
// have a row; a row holds its n - 1 destinations in distance order, zero
// probabilities included, and rows follow in ascending origin order.
// Distances are Haversine km on the 6371.0088 km sphere (core/geo).
//
// Each row is built, sorted and summed by one pool task; the rows are joined
// in origin order, so the result does not depend on the schedule. Three
// outputs are built on them:
//
//   `radiation_model`          every entry of every row
//   `radiation_flows`          the positive values, as probabilities or as
//                              round(T_i * p_ij) (half away from zero)
//   `radiation_sampled_flows`  T_i draws per origin (truncated) from its
//                              row's probabilities, with one Xoshiro256++
//                              generator (seeded through SplitMix64) for all
//                              rows in origin order: the counts depend on the
//                              order of the draws, so the draws stay
//                              sequential; the rows they draw from are built
//                              on the pool a batch ahead.
//
// Inputs are refused, before any sort or draw, when lengths differ ("{} must
// have the same length as the coordinate arrays": longitudes the reference,
// then relevances, tot_outflows, latitudes), when a coordinate or a total
// outflow is not finite (a NaN distance has no place in the distance order;
// an infinite outflow asks for endless draws), when an origin with a row
// holds all the relevance (f_i would be infinite or NaN, and so its whole
// row), and when a location index would not fit the 32-bit index columns.
// The columns are copied once, so that a caller changing them meanwhile
// cannot move a checked value.
#pragma once

#include "core/common/refusal.hpp"
#include "core/models/od_rows.hpp"

#include <cstdint>
#include <span>
#include <vector>

namespace trekora::models {

struct RadiationInputs {
  std::span<const double> latitudes;
  std::span<const double> longitudes;
  std::span<const double> relevances;
  std::span<const double> tot_outflows;
};

// Entries (origin, destination, value) in row order.
using RadiationTriplets = OdColumns<std::uint32_t>;

// Every entry of every row: the probabilities.
common::Result<RadiationTriplets> radiation_model(const RadiationInputs& in);

// The entries whose value is > 0: round(T_origin * p) when `as_flows`, else p.
common::Result<RadiationTriplets> radiation_flows(const RadiationInputs& in, bool as_flows);

// The entries drawn at least once, with their counts. Refuses "A weight is
// invalid in distribution" when a row with a positive, finite sum holds a
// negative (or NaN) probability, and then, when such a row's outflow is 2^64
// or more, "tot_outflows must be below 2^64 to be sampled": its count of
// draws would saturate and the draws not end. A row with nothing to draw
// from is passed by whatever its outflow.
common::Result<RadiationTriplets> radiation_sampled_flows(const RadiationInputs& in, std::uint64_t seed);

}  // namespace trekora::models
