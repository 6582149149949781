// Classifying the ties of a co-presence network against randomised daily
// graphs: the pieces shared by the classification (tie_classification.hpp)
// and the validation (tie_validation.hpp).
//
// A tie is a pair of users that met on at least one day. It carries two
// measures: persistence, the share of the W days on which the pair met
// (count / max(W, 1)), and its topological overlap in the aggregate graph.
// Replicas redraw every day's graph from that day's degrees; their ties give
// the null values of both measures. With p = p_rnd, each threshold is the
// nearest-rank (1 - p) quantile of its null values: the value at 0-based
// position
//     k = min(M - 1, max(ceil((1 - p) M) - 1, 0))
// of the M null values sorted ascending (1.0 when there is none). A measure
// is high when it exceeds its threshold (NaN is low), and
//     class = (overlap high ? 0 : 1) + (persistence high ? 0 : 2).
#pragma once

#include "core/common/refusal.hpp"
#include "core/copresence/aggregation.hpp"
#include "core/copresence/event_graphs.hpp"
#include "core/copresence/reference_graphs.hpp"

#include <bit>
#include <cstdint>
#include <span>
#include <vector>

namespace trekora::copresence {

// The scalar arguments of a classification or validation.
struct RecastParameters {
  std::uint64_t node_count = 0;
  std::int64_t min_contact_ms = 0;
  double p_rnd = 0.0;
  std::uint64_t replicas = 0;
  std::uint64_t seed = 0;
};

// The value checks, in the order callers see their messages; then a
// node_count above 2^32 and user codes at or above node_count, which the
// degree counters and adjacencies could not hold.
common::Status check_recast_inputs(const StayColumns& stays, const RecastParameters& parameters);

// One row per pair, ascending by (from, to), with its persistence.
struct TieColumns {
  std::vector<std::uint32_t> from;
  std::vector<std::uint32_t> to;
  std::vector<float> persistence;

  std::size_t size() const { return from.size(); }
};

// persistence = count / max(W, 1) in double precision, rounded to float.
TieColumns pair_counts_to_columns(PairCounts&& counts, std::uint64_t window_count);

// The ties of an event graph set: every pair with the number of its windows.
TieColumns aggregate_window_pairs(const EventGraphSet& windows);

// The pairs of window w of an event graph set, as sorted keys.
std::vector<PairKey> window_keys(const EventGraphSet& events, std::uint64_t w);

// Throws common::AllocationFailure ("cannot allocate ... for the replica
// graphs") unless one graph per replica and window can be held. The
// validation holds them all; the classification streams them but draws just
// as many, so it takes the same bound: a replica count the validation
// refuses at once would otherwise run there for months.
void ensure_replica_graphs_fit(std::uint64_t replicas, std::uint64_t window_count);

// One degree sequence per window (each pair adding 1 to both ends), in
// parallel over the windows.
std::vector<DegreeSequence> build_window_degree_sequences(const EventGraphSet& events, std::uint64_t node_count);

// The total order of floats (-NaN < -inf < ... < -0 < +0 < ... < +inf < +NaN),
// in which null values are ranked.
inline bool float_total_less(float a, float b) {
  const auto key = [](float value) {
    const auto bits = std::bit_cast<std::int32_t>(value);
    return bits ^ ((bits >> 31) & 0x7fffffff);
  };
  return key(a) < key(b);
}

// The 0-based rank k of the (1 - p_rnd) quantile among `total` >= 1 values.
std::uint64_t nearest_rank_index(std::uint64_t total, double p_rnd);

// The classified ties.
struct TieClassification {
  std::vector<std::uint32_t> edge_from;
  std::vector<std::uint32_t> edge_to;
  std::vector<float> persistence;
  std::vector<float> overlap;
  std::vector<std::uint8_t> tie_class;
  double persistence_threshold = 1.0;
  double overlap_threshold = 1.0;
  std::uint64_t window_count = 0;
};

// Fills tie_class from the measures and the two thresholds.
void assign_tie_classes(TieClassification& ties);

}  // namespace trekora::copresence
