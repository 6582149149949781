/*
 * Runs the tie classification with every null value kept, and adds clustering curves for checking
 * what the classes mean. validate_ties builds the observed event graphs and draws every (replica,
 * window) null graph at once into one WindowPairs indexed r x W + w. Each replica's slice becomes
 * null persistence and overlap samples, which are concatenated, sorted and read at the nearest
 * rank to give the thresholds. The same draws are reused for cumulative clustering curves, once
 * with all pairs and once keeping only observed class 3 ties, each summarised across replicas by
 * curve_mean_and_std.
 */
#include "core/copresence/tie_validation.hpp"

#include "core/common/cancellation.hpp"
#include "core/common/parallel.hpp"
#include "core/common/rng.hpp"
#include "core/copresence/aggregation.hpp"
#include "core/copresence/graph_checks.hpp"
#include "core/copresence/graph_metrics.hpp"
#include "core/copresence/reference_graphs.hpp"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <utility>

namespace trekora::copresence {

namespace {

// Replica r's window w is draws[r * W + w], sorted.
WindowPairs draw_replica_event_graphs(const std::vector<DegreeSequence>& sequences, std::uint64_t replicas,
                                      std::uint64_t seed) {
  const std::uint64_t windows = sequences.size();
  if (windows == 0) return {};
  // Size check before the R x W allocation below.
  ensure_replica_graphs_fit(replicas, windows);
  WindowPairs draws(replicas * windows);
  // One task per flat (replica, window) index; each task's generator is seeded by (w, seed, r), so
  // the draws match the streamed classification whatever the thread split.
  common::parallel_for(draws.size(), 1, [&](std::size_t first, std::size_t last) {
    for (std::size_t e = first; e < last; ++e) {
      const std::uint64_t r = e / windows;
      const std::uint64_t w = e % windows;
      auto rng = common::Xoshiro256pp::from_seed(window_seed(w, seed, r));
      std::vector<PairKey>& out = draws[e];
      draw_expected_degree_graph(sequences[w], rng, [&](std::uint32_t a, std::uint32_t b) { out.push_back(pair_key(a, b)); });
      // Sorted so that clustering_curve's set_union and keep_class3_pairs' binary_search can use
      // each window.
      std::sort(out.begin(), out.end());
    }
  });
  return draws;
}

struct NullSamples {
  std::vector<float> persistence;
  std::vector<float> overlap;
};

NullSamples replica_null_samples(std::span<const std::vector<PairKey>> windows, std::uint64_t node_count) {
  std::vector<PairKey> keys;
  for (const auto& window : windows) keys.insert(keys.end(), window.begin(), window.end());
  // A pair is counted once per window it is drawn in; persistence is measured against the
  // replica's own window count.
  TieColumns ties = pair_counts_to_columns(count_pair_keys(std::move(keys)), windows.size());
  NullSamples samples;
  samples.overlap = topological_overlaps({node_count, ties.from, ties.to});
  samples.persistence = std::move(ties.persistence);
  return samples;
}

// The value at rank nearest_rank_index(M, p_rnd) of ascending values, or 1.0.
double threshold_of(std::span<const float> ascending, double p_rnd) {
  // An empty sample gives a threshold of 1.0.
  if (ascending.empty()) return 1.0;
  return static_cast<double>(ascending[nearest_rank_index(ascending.size(), p_rnd)]);
}

// Curves of every replica's windows (after `transform`), in replica order.
template <class Transform>
CurveSpread replica_curves(const WindowPairs& draws, std::uint64_t replicas, std::uint64_t windows,
                           Transform&& transform) {
  // With no windows there are no draws to slice, and an empty spread is returned.
  if (windows == 0) return {};
  std::vector<std::vector<double>> curves(replicas);
  common::parallel_for(replicas, 1, [&](std::size_t first, std::size_t last) {
    for (std::size_t r = first; r < last; ++r) {
      // Replica r's windows are the contiguous slice starting at r x windows.
      curves[r] = transform(std::span(draws).subspan(r * windows, windows));
    }
  });
  return curve_mean_and_std(curves);
}

}  // namespace

std::vector<double> clustering_curve(std::uint64_t node_count, std::span<const std::vector<PairKey>> windows) {
  std::vector<double> curve(windows.size(), 0.0);
  std::vector<PairKey> cumulative;
  std::vector<PairKey> merged;
  std::vector<std::uint32_t> from;
  std::vector<std::uint32_t> to;
  for (std::size_t i = 0; i < windows.size(); ++i) {
    common::throw_if_cancelled();
    merged.clear();
    // Both inputs are sorted, so the union stays sorted and a pair met again is not duplicated.
    std::set_union(cumulative.begin(), cumulative.end(), windows[i].begin(), windows[i].end(),
                   std::back_inserter(merged));
    cumulative.swap(merged);
    // With no nodes the entry stays 0, but the union still grows so later windows see every
    // earlier pair.
    if (node_count == 0) continue;
    from.resize(cumulative.size());
    to.resize(cumulative.size());
    for (std::size_t j = 0; j < cumulative.size(); ++j) {
      from[j] = pair_from(cumulative[j]);
      to[j] = pair_to(cumulative[j]);
    }
    const std::vector<double> coefficients = local_clustering_coefficients({node_count, from, to});
    // -0.0 is the additive identity, so the sum equals its first term exactly.
    double sum = -0.0;
    for (const double c : coefficients) sum += c;
    // Dividing by node_count, not the number of coefficients, averages over every node the
    // coefficients cover.
    curve[i] = sum / static_cast<double>(node_count);
  }
  return curve;
}

CurveSpread curve_mean_and_std(std::span<const std::vector<double>> curves) {
  CurveSpread spread;
  if (curves.empty()) return spread;
  // All curves are read up to the first curve's length, so they must be at least that long.
  const std::size_t length = curves.front().size();
  const auto count = static_cast<double>(curves.size());
  spread.mean.resize(length);
  spread.std.resize(length);
  for (std::size_t i = 0; i < length; ++i) {
    double sum = -0.0;
    for (const auto& curve : curves) sum += curve[i];
    const double mean = sum / count;
    double squares = -0.0;
    for (const auto& curve : curves) squares += (curve[i] - mean) * (curve[i] - mean);
    spread.mean[i] = mean;
    // Population deviation: example curves with 1 and 3 at an entry give mean 2 and std sqrt(2 /
    // 2) = 1.
    spread.std[i] = std::sqrt(squares / count);
  }
  return spread;
}

WindowPairs keep_class3_pairs(std::span<const std::vector<PairKey>> windows, std::span<const PairKey> class3) {
  WindowPairs kept(windows.size());
  if (class3.empty()) return kept;
  for (std::size_t w = 0; w < windows.size(); ++w) {
    for (const PairKey key : windows[w]) {
      // binary_search requires class3 in ascending key order.
      if (std::binary_search(class3.begin(), class3.end(), key)) kept[w].push_back(key);
    }
  }
  return kept;
}

common::Result<TieValidation> validate_ties(const StayColumns& stays, const RecastParameters& parameters) {
  TREKORA_TRY(check_recast_inputs(stays, parameters));
  TieValidation result;
  auto built = build_event_graphs(stays, parameters.min_contact_ms);
  if (!built.ok()) return std::move(built).refusal();
  // The events are moved into the result; the reference below reads them from there.
  result.events = std::move(built).value();
  const EventGraphSet& events = result.events;
  // The users column is borrowed: the graph's ends are checked again on the
  // private copy before they index anything.
  if (!check_endpoints(events.edge_from, events.edge_to, parameters.node_count).ok()) {
    return common::refuse("user codes must be smaller than node_count");
  }
  const std::uint64_t windows = events.window_count();
  const std::uint64_t replicas = parameters.replicas;
  const std::uint64_t n = parameters.node_count;

  WindowPairs observed(windows);
  for (std::uint64_t w = 0; w < windows; ++w) observed[w] = window_keys(events, w);
  const WindowPairs draws =
      draw_replica_event_graphs(build_window_degree_sequences(events, n), replicas, parameters.seed);

  TieClassification& ties = result.ties;
  ties.window_count = windows;
  TieColumns columns = aggregate_window_pairs(events);
  // Without observed ties the null samples and thresholds are skipped, but classes and curves are
  // still computed.
  if (columns.size() > 0) {
    ties.overlap = topological_overlaps({n, columns.from, columns.to});
    std::vector<NullSamples> samples(replicas);
    common::parallel_for(replicas, 1, [&](std::size_t first, std::size_t last) {
      for (std::size_t r = first; r < last; ++r) {
        samples[r] = replica_null_samples(std::span(draws).subspan(r * windows, windows), n);
      }
    });
    for (NullSamples& sample : samples) {
      result.null_persistence.insert(result.null_persistence.end(), sample.persistence.begin(), sample.persistence.end());
      result.null_overlap.insert(result.null_overlap.end(), sample.overlap.begin(), sample.overlap.end());
      // Each replica's samples are freed once copied, keeping peak memory near one full copy of
      // the null values.
      sample = NullSamples();
    }
    common::parallel_sort(result.null_persistence.begin(), result.null_persistence.end(), float_total_less);
    common::parallel_sort(result.null_overlap.begin(), result.null_overlap.end(), float_total_less);
    // The same nearest rank as the streamed classification over the same values, so the thresholds
    // agree with it.
    ties.persistence_threshold = threshold_of(result.null_persistence, parameters.p_rnd);
    ties.overlap_threshold = threshold_of(result.null_overlap, parameters.p_rnd);
  }
  ties.edge_from = std::move(columns.from);
  ties.edge_to = std::move(columns.to);
  ties.persistence = std::move(columns.persistence);
  assign_tie_classes(ties);

  const auto curve_of = [n](std::span<const std::vector<PairKey>> own) { return clustering_curve(n, own); };
  result.observed_curve = curve_of(observed);
  CurveSpread all = replica_curves(draws, replicas, windows, curve_of);
  result.replica_curve_mean = std::move(all.mean);
  result.replica_curve_std = std::move(all.std);

  std::vector<PairKey> class3;
  for (std::size_t j = 0; j < ties.tie_class.size(); ++j) {
    // Class 3 ties have both overlap and persistence at or below their thresholds.
    if (ties.tie_class[j] == 3) class3.push_back(pair_key(ties.edge_from[j], ties.edge_to[j]));
  }
  const auto class3_curve_of = [&](std::span<const std::vector<PairKey>> own) {
    return clustering_curve(n, keep_class3_pairs(own, class3));
  };
  result.observed_class3_curve = class3_curve_of(observed);
  CurveSpread class3_spread = replica_curves(draws, replicas, windows, class3_curve_of);
  result.replica_class3_curve_mean = std::move(class3_spread.mean);
  result.replica_class3_curve_std = std::move(class3_spread.std);
  return result;
}

}  // namespace trekora::copresence
