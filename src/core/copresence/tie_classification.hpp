// Tie classification with a streamed null model.
//
// The observed side: daily event graphs, their aggregate ties (persistence)
// and each tie's topological overlap. The null side: R replicas, replica i
// redrawing window w from that window's degree sequence with the generator
// of window_seed(w, seed, i), so that replica i is the graph set a
// reference draw with `replica` = i gives. A replica aggregates and measures
// its windows like the observed ones and hands back only a summary:
//
// - its null persistence values as a histogram (they are count / max(W, 1),
//   so there are at most W distinct ones);
// - its null overlaps as a tail buffer that keeps only the extreme side the
//   quantile can land on. With capacity C = floor(n (n - 1) / 2) R (no more
//   null ties can exist), the (1 - p) quantile lies within the
//   keep = ceil(min(p, 1 - p) C) + 2 most extreme values: the largest when
//   p <= 0.5, else the smallest. A buffer is compacted to those `keep`
//   values by selection once it holds more than max(2 keep, 65536).
//
// Replicas are taken in order by at most T replica workers (T the pool size),
// each replica on a private pool of max(ceil(T / R), 1) threads, and the
// summaries are merged in replica order, at most a bounded number of them
// waiting at once: memory stays bounded whatever R, and the result does not
// depend on T or on the order in which replicas finish (histogram counts add
// up; the selected tail value is the same whatever order the values came in).
// The time does grow with R x W draws, so a replica count is bounded as the
// validation bounds it (ensure_replica_graphs_fit), once there are ties to
// draw for.
//
// With TREKORA_RECAST_PROFILE present in the environment (any value), each
// stage writes "recast {stage} seconds={s:.6f} edges={n}" to standard error.
#pragma once

#include "core/common/refusal.hpp"
#include "core/copresence/ties.hpp"

#include <absl/container/flat_hash_map.h>

#include <cstdint>
#include <span>
#include <vector>

namespace trekora::copresence {

// Retained null overlaps; `total` counts every value ever offered.
struct NullTailBuffer {
  std::vector<float> values;
  std::uint64_t total = 0;
  std::uint64_t keep = 0;
  bool keep_largest = true;
};

// An empty buffer shaped for R replicas over node_count nodes.
NullTailBuffer empty_null_tail(std::uint64_t node_count, std::uint64_t replicas, double p_rnd);

// Leaves only the `keep` most extreme values (by the total order of floats).
void compact_null_tail(NullTailBuffer& tail);

// Appends values (counted in `total` by the caller) and compacts when the
// buffer has grown past max(2 keep, 65536).
void append_null_values(NullTailBuffer& tail, std::span<const float> values);

// The value at 0-based position k of all values the buffer was offered,
// sorted ascending, k = nearest_rank_index(total, p_rnd); total > 0.
float null_tail_quantile(NullTailBuffer& tail, double p_rnd);

// Null persistence values counted by their bit pattern.
using PersistenceHistogram = absl::flat_hash_map<std::uint32_t, std::uint64_t>;

// The value at 0-based position nearest_rank_index(total, p_rnd) of the
// histogram's values sorted ascending; the histogram is not empty.
float histogram_quantile(const PersistenceHistogram& histogram, double p_rnd);

// What one replica hands back.
struct ReplicaNullSummary {
  PersistenceHistogram histogram;
  NullTailBuffer tail;
};

// The full classification of the stays' ties. Checks the inputs first
// (check_recast_inputs). Honours cancellation.
common::Result<TieClassification> classify_ties(const StayColumns& stays, const RecastParameters& parameters);

}  // namespace trekora::copresence
