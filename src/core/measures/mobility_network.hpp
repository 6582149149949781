// Individual mobility network: per user, the directed network of direct
// moves between the user's locations, each edge weighted by the number of
// such moves.
//
// A location is the pair of bit patterns of a row's latitude and longitude
// (0.0 and -0.0 are two locations). The user's kept rows (valid in the mask
// and with finite coordinates) are walked in order; every consecutive pair
// (a, b) adds one to the edge a -> b, which is appended where it is first
// seen. A move that stays at one location is an edge only with
// `self_loops`.
#pragma once

#include "core/common/refusal.hpp"
#include "core/measures/frame.hpp"

#include <cstdint>
#include <vector>

namespace trekora::measures {

// Six columns of E edges, users in the order of their grouping, each
// user's edges in first-seen order.
struct MobilityNetworkEdges {
  std::vector<double> origin_latitudes;
  std::vector<double> origin_longitudes;
  std::vector<double> destination_latitudes;
  std::vector<double> destination_longitudes;
  std::vector<std::uint64_t> counts;
  std::vector<std::uint64_t> user_index;
};

// The networks of every user of `ranges`, in parallel; in both layouts a
// user's rows are its kept rows. Refusals: the frame checks of the layout
// ("latitudes and longitudes must have the same length", "valid_rows and
// coordinates must have the same length", the grouping messages).
common::Result<MobilityNetworkEdges> individual_mobility_networks(const Coordinates& coordinates,
                                                                  const UserRanges& ranges, bool self_loops);

}  // namespace trekora::measures
