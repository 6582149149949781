// Origin-destination edges of per-user cell sequences: every pair of a
// user's consecutive cells, counted over all users.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace trekora::preprocessing {

struct EdgeCounts {
  std::vector<std::uint64_t> origins;
  std::vector<std::uint64_t> destinations;
  std::vector<std::uint64_t> counts;
};

// Users own rows [ends[k-1], ends[k]) (validated by the caller); the edges
// come sorted by origin, then destination, so the hash table's order never
// shows.
EdgeCounts od_edge_counts(std::span<const std::uint64_t> cells, std::span<const std::uint64_t> ends,
                          bool drop_self_loops);

}  // namespace trekora::preprocessing
