// Visits are packed as (user << 32 | location) and sorted, which groups each
// user's distinct locations in ascending order; every pair of a user's list
// then adds one to the pair's count. The pairs are packed the same way, so
// sorting the counted pairs orders them by (first, second).
#include "core/collective/interest_network.hpp"

#include <absl/container/flat_hash_map.h>

#include <algorithm>

namespace trekora::collective {

common::Result<InterestNetwork> interest_network(std::span<const std::uint32_t> user_codes,
                                                 std::span<const std::uint32_t> location_ranks) {
  if (user_codes.size() != location_ranks.size()) {
    return common::refuse("user_codes and location_ranks must have the same length");
  }
  std::vector<std::uint64_t> visits(user_codes.size());
  for (std::size_t i = 0; i < visits.size(); ++i) {
    visits[i] = (std::uint64_t{user_codes[i]} << 32) | location_ranks[i];
  }
  std::sort(visits.begin(), visits.end());
  visits.erase(std::unique(visits.begin(), visits.end()), visits.end());

  absl::flat_hash_map<std::uint64_t, std::uint64_t> pair_users;
  for (std::size_t start = 0; start < visits.size();) {
    std::size_t end = start + 1;
    while (end < visits.size() && (visits[end] >> 32) == (visits[start] >> 32)) ++end;
    for (std::size_t x = start; x < end; ++x) {
      const std::uint64_t first = visits[x] << 32;
      for (std::size_t y = x + 1; y < end; ++y) ++pair_users[first | (visits[y] & 0xFFFFFFFFu)];
    }
    start = end;
  }

  std::vector<std::pair<std::uint64_t, std::uint64_t>> pairs(pair_users.begin(), pair_users.end());
  absl::flat_hash_map<std::uint64_t, std::uint64_t>().swap(pair_users);
  std::sort(pairs.begin(), pairs.end());
  InterestNetwork network;
  network.first.reserve(pairs.size());
  network.second.reserve(pairs.size());
  network.users.reserve(pairs.size());
  for (const auto& [pair, users] : pairs) {
    network.first.push_back(static_cast<std::uint32_t>(pair >> 32));
    network.second.push_back(static_cast<std::uint32_t>(pair & 0xFFFFFFFFu));
    network.users.push_back(users);
  }
  return network;
}

}  // namespace trekora::collective
