// Daily motifs: one small directed graph per person and day, from home out
// and back home, identified by a canonical code.
//
// Canonical adjacency code. A graph of n <= 6 nodes, node 0 being home, is
// written as an n·n-bit adjacency mask: edge (u, v) sets bit
// n·n - 1 - (u·n + v), so the mask read from its highest bit down is the
// adjacency matrix row by row. Two motifs are the same when renumbering the
// nodes other than home turns one into the other; the canonical mask is the
// largest mask over all (n-1)! such renumberings, and the code is
//     canonical mask | (n << 36),
// non-negative and below 2^39. A graph without nodes has code 0.
//
// Motifs of one user. The home node is the (location, purpose) of the
// user's home-purpose stays that scores highest: the total duration of its
// stays starting at night (22:00 to 06:00) when a durations column is given,
// else the number of such stays; without any night stay, the number of all
// its home-purpose stays. Ties go to the node seen first, so the choice
// never depends on a hash map's order. The stays are then cut into runs of
// equal day number (of their start times, UTC, in microseconds); a run's
// node list starts at home, appends every stay's node that differs from the
// last one, and closes at home, or at the next stay's node when that stay
// starts before 03:00 with the home purpose, unless the list already ends
// with a home-purpose node. The day's graph links every pair of neighbours
// of the list; more than six distinct nodes give the code -1.
#pragma once

#include "core/common/refusal.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include <absl/container/flat_hash_map.h>

namespace trekora::measures {

inline constexpr unsigned kMaxMotifNodes = 6;
inline constexpr std::int64_t kTooManyMotifNodes = -1;

// The code of the graph with `nodes` (0 to 6) nodes and adjacency `mask`
// (no bit at nodes·nodes or above).
std::int64_t canonical_adjacency_code(unsigned nodes, std::uint64_t mask);

// The code of the graph with `nodes` nodes and the directed `edges` (an edge
// given twice is one edge): "This optimized function supports at most 6
// nodes", then "edge endpoint must be below n_nodes".
struct NodePair {
  std::uint32_t from = 0;
  std::uint32_t to = 0;
};
common::Result<std::int64_t> canonical_adjacency_form(std::uint32_t nodes, std::span<const NodePair> edges);

// The purpose of a stay looked up by (user position in `ends`, location
// code), for callers that keep purposes per user and location.
class MotifPurposeLookup {
 public:
  // Later rows overwrite earlier rows with the same key. The spans have the
  // length of `user_positions` at least.
  MotifPurposeLookup(std::span<const std::uint32_t> user_positions, std::span<const std::uint32_t> location_codes,
                     std::span<const std::uint16_t> purpose_codes);

  std::uint16_t purpose(std::uint32_t user, std::uint32_t location, std::uint16_t unmatched) const {
    const auto found = purposes_.find(key(user, location));
    return found == purposes_.end() ? unmatched : found->second;
  }

 private:
  static std::uint64_t key(std::uint32_t user, std::uint32_t location) {
    return (static_cast<std::uint64_t>(user) << 32) | location;
  }
  absl::flat_hash_map<std::uint64_t, std::uint16_t> purposes_;
};

// The borrowed stay columns of one call. The purpose of a row comes from
// `purpose_codes` when present, else from `lookup` (`unmatched_purpose` for
// a pair it does not hold).
struct MotifColumns {
  std::span<const std::uint32_t> location_codes;
  std::optional<std::span<const std::uint16_t>> purpose_codes;
  const MotifPurposeLookup* lookup = nullptr;
  std::uint16_t unmatched_purpose = 0;
  std::span<const std::int64_t> start_us;
  std::span<const std::int64_t> end_us;
  std::optional<std::span<const double>> durations;
  std::uint16_t home_purpose = 0;
};

// One entry per (user, day run), users in the order of `ends`.
struct MotifRecords {
  std::vector<std::uint64_t> users;
  std::vector<std::int32_t> days;
  std::vector<std::int64_t> codes;
};

// The motifs of every user, in parallel. `indices` present: the indexed
// grouping (validated against the row count); absent: the presorted one.
// Refusals: "All input column vectors must have the same length", the
// grouping messages, and "range end must be within input array bounds" for
// a presorted last end past the rows. With TREKORA_PROFILE_MOTIFS set, one
// timing line goes to standard error.
common::Result<MotifRecords> daily_motifs_core(const MotifColumns& columns,
                                               std::optional<std::span<const std::uint64_t>> indices,
                                               std::span<const std::uint64_t> ends);

// Day number and time of day of a time in microseconds since the epoch.
inline constexpr std::int64_t kMicrosecondsPerDay = 86'400'000'000;
inline std::int64_t day_number(std::int64_t t_us) {
  const std::int64_t q = t_us / kMicrosecondsPerDay;
  return (t_us % kMicrosecondsPerDay < 0) ? q - 1 : q;
}
inline std::int64_t time_of_day_us(std::int64_t t_us) {
  const std::int64_t r = t_us % kMicrosecondsPerDay;
  return r < 0 ? r + kMicrosecondsPerDay : r;
}

}  // namespace trekora::measures
