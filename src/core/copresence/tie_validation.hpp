// Tie validation: the classification of tie_classification.hpp with every
// null value kept, and the curves that show what the classes mean.
//
// All R replicas are drawn at once on the shared pool, one draw per
// (replica, window) with the generator of window_seed(w, seed, r), so the
// null graphs are exactly those of the streamed classification and the
// thresholds and classes come out the same; here every null value is kept
// and sorted.
//
// The clustering curve of a sequence of windows: entry i is the mean local
// clustering coefficient over all node_count nodes of the graph of every
// pair met in windows 0 .. i (0 when node_count is 0). It is drawn for the
// observed windows and for every replica (mean and population standard
// deviation over the replicas), and again for the same windows keeping only
// the pairs that are observed ties of class 3.
#pragma once

#include "core/common/refusal.hpp"
#include "core/copresence/event_graphs.hpp"
#include "core/copresence/ties.hpp"

#include <cstdint>
#include <span>
#include <vector>

namespace trekora::copresence {

struct TieValidation {
  TieClassification ties;
  std::vector<float> null_persistence;  // ascending
  std::vector<float> null_overlap;      // ascending
  std::vector<double> observed_curve;
  std::vector<double> replica_curve_mean;
  std::vector<double> replica_curve_std;
  std::vector<double> observed_class3_curve;
  std::vector<double> replica_class3_curve_mean;
  std::vector<double> replica_class3_curve_std;
  EventGraphSet events;  // the observed daily graphs
};

// Windows as sorted pair keys, one vector per window.
using WindowPairs = std::vector<std::vector<PairKey>>;

// Entry i: the mean local clustering coefficient of the union of windows 0 .. i.
std::vector<double> clustering_curve(std::uint64_t node_count, std::span<const std::vector<PairKey>> windows);

// Mean and population standard deviation, entry by entry, of R >= 1 curves
// of equal length.
struct CurveSpread {
  std::vector<double> mean;
  std::vector<double> std;
};
CurveSpread curve_mean_and_std(std::span<const std::vector<double>> curves);

// The windows keeping only the pairs found in `class3` (sorted keys).
WindowPairs keep_class3_pairs(std::span<const std::vector<PairKey>> windows, std::span<const PairKey> class3);

// The whole validation. Checks the inputs first (check_recast_inputs).
common::Result<TieValidation> validate_ties(const StayColumns& stays, const RecastParameters& parameters);

}  // namespace trekora::copresence
