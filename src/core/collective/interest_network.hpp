// The interest network: catalogue locations linked by the users who visited
// both, the weight of a link being the number of such distinct users.
//
// Each user's distinct locations form a clique; the network is the sum of
// the cliques. The work per user is quadratic in that user's distinct
// locations.
#pragma once

#include "core/common/refusal.hpp"

#include <cstdint>
#include <span>
#include <vector>

namespace trekora::collective {

// One entry per linked pair (first < second, unsigned), sorted by pair.
struct InterestNetwork {
  std::vector<std::uint32_t> first;
  std::vector<std::uint32_t> second;
  std::vector<std::uint64_t> users;
};

// One visit per row. Refuses columns of unequal lengths ("user_codes and
// location_ranks must have the same length").
common::Result<InterestNetwork> interest_network(std::span<const std::uint32_t> user_codes,
                                                 std::span<const std::uint32_t> location_ranks);

}  // namespace trekora::collective
