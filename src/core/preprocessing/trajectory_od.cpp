/*
 * Counts directed transitions between consecutive cells inside each user's slice of `cells`, keyed
 * by (origin, destination) in a hash table. The pairs are then sorted so the three parallel output
 * columns come out ordered by origin, then destination, whatever the hash table's iteration order.
 */
#include "core/preprocessing/trajectory_od.hpp"

#include <absl/container/flat_hash_map.h>

#include <algorithm>
#include <utility>

namespace trekora::preprocessing {

EdgeCounts od_edge_counts(std::span<const std::uint64_t> cells, std::span<const std::uint64_t> ends,
                          bool drop_self_loops) {
  absl::flat_hash_map<std::pair<std::uint64_t, std::uint64_t>, std::uint64_t> table;
  std::uint64_t start = 0;
  for (const std::uint64_t end : ends) {
    // `j + 1 < end` keeps every pair inside one user: a user's last cell is never paired with the
    // next user's first, and a user with zero or one row adds nothing. With ends {3, 5} the pairs
    // are (0,1), (1,2) and (3,4).
    for (std::uint64_t j = start; j + 1 < end; ++j) {
      if (drop_self_loops && cells[j] == cells[j + 1]) continue;
      ++table[{cells[j], cells[j + 1]}];
    }
    start = end;
  }
  std::vector<std::pair<std::pair<std::uint64_t, std::uint64_t>, std::uint64_t>> edges(table.begin(), table.end());
  std::sort(edges.begin(), edges.end());
  EdgeCounts out;
  out.origins.reserve(edges.size());
  out.destinations.reserve(edges.size());
  out.counts.reserve(edges.size());
  for (const auto& [edge, count] : edges) {
    out.origins.push_back(edge.first);
    out.destinations.push_back(edge.second);
    out.counts.push_back(count);
  }
  return out;
}

}  // namespace trekora::preprocessing
