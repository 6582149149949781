/*
 * Shared pieces of the recast pipeline: input checks, turning per-pair window counts into tie
 * columns, per-window pair keys and degree sequences, the nearest-rank index behind every
 * threshold, and the four tie classes.
 */
#include "core/copresence/ties.hpp"

#include "core/common/parallel.hpp"
#include "core/copresence/graph_checks.hpp"

#include <cmath>
#include <limits>
#include <utility>

namespace trekora::copresence {

common::Status check_recast_inputs(const StayColumns& stays, const RecastParameters& parameters) {
  // Checks run in order and the first refusal is returned.
  TREKORA_TRY(check_stay_lengths(stays.users.size(), stays.locations.size(), stays.starts_ms.size(),
                                 stays.ends_ms.size()));
  TREKORA_TRY(check_min_contact(parameters.min_contact_ms));
  // The negated range test also refuses NaN.
  if (!(parameters.p_rnd >= 0.0 && parameters.p_rnd <= 1.0)) return common::refuse("p_rnd must be between 0 and 1");
  if (parameters.replicas == 0) return common::refuse("replicas must be at least 1");
  TREKORA_TRY(check_stay_order(stays.starts_ms, stays.ends_ms));
  TREKORA_TRY(check_node_count(parameters.node_count));
  return check_user_codes(stays.users, parameters.node_count);
}

TieColumns pair_counts_to_columns(PairCounts&& counts, std::uint64_t window_count) {
  const std::vector<double> persistence = persistence_of(counts.count, window_count);
  TieColumns columns;
  columns.from = std::move(counts.edge_from);
  columns.to = std::move(counts.edge_to);
  // Persistence is computed in double and narrowed to float for the columns.
  columns.persistence.assign(persistence.begin(), persistence.end());
  return columns;
}

TieColumns aggregate_window_pairs(const EventGraphSet& windows) {
  return pair_counts_to_columns(count_edge_windows(windows.edge_from, windows.edge_to), windows.window_count());
}

std::vector<PairKey> window_keys(const EventGraphSet& events, std::uint64_t w) {
  std::vector<PairKey> keys;
  // Window w's edges occupy edge_offsets[w] up to edge_offsets[w + 1], so w must be below the
  // window count.
  const std::uint64_t first = events.edge_offsets[w];
  const std::uint64_t last = events.edge_offsets[w + 1];
  keys.reserve(last - first);
  for (std::uint64_t i = first; i < last; ++i) keys.push_back(pair_key(events.edge_from[i], events.edge_to[i]));
  return keys;
}

void ensure_replica_graphs_fit(std::uint64_t replicas, std::uint64_t window_count) {
  ensure_allocatable_product(replicas, window_count, sizeof(std::vector<PairKey>), "the replica graphs");
}

std::vector<DegreeSequence> build_window_degree_sequences(const EventGraphSet& events, std::uint64_t node_count) {
  std::vector<DegreeSequence> sequences(events.window_count());
  common::parallel_for(sequences.size(), 1, [&](std::size_t first, std::size_t last) {
    // Windows are independent, so each task builds its own sequence.
    for (std::size_t w = first; w < last; ++w) sequences[w] = degree_sequence_of_pairs(window_keys(events, w), node_count);
  });
  return sequences;
}

std::uint64_t nearest_rank_index(std::uint64_t total, double p_rnd) {
  // Example: total 100, p_rnd 0.25 gives c = 75 and rank 74; p_rnd 1 gives shifted -1 and rank 0.
  const double c = std::ceil((1.0 - p_rnd) * static_cast<double>(total));
  // c - 1 saturated into [0, 2^64 - 1], as a float-to-integer conversion that
  // clamps rather than wraps.
  const double shifted = c - 1.0;
  std::uint64_t rank = 0;
  if (shifted >= 18446744073709551616.0) {
    rank = std::numeric_limits<std::uint64_t>::max();
  } else if (shifted > 0.0) {
    rank = static_cast<std::uint64_t>(shifted);
  }
  // The clamp keeps the rank inside the values; p_rnd 0 gives c = total, so rank total - 1.
  return std::min(total - 1, rank);
}

void assign_tie_classes(TieClassification& ties) {
  ties.tie_class.resize(ties.edge_from.size());
  for (std::size_t j = 0; j < ties.tie_class.size(); ++j) {
    // Strict comparisons count a value equal to its threshold as low.
    const bool overlap_high = static_cast<double>(ties.overlap[j]) > ties.overlap_threshold;
    const bool persistence_high = static_cast<double>(ties.persistence[j]) > ties.persistence_threshold;
    // Class 0: both high; 1: overlap low only; 2: persistence low only; 3: both low.
    ties.tie_class[j] = static_cast<std::uint8_t>((overlap_high ? 0 : 1) + (persistence_high ? 0 : 2));
  }
}

}  // namespace trekora::copresence
