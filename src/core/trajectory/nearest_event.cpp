/*
 * Finds, for each query point, the spatially closest reference event among those within a time
 * window around the query. check_event_inputs refuses mismatched lengths and unsorted event times.
 * nearest_events_within_window computes each event's cosine of latitude once, then runs
 * nearest_event_in_window for the queries in parallel; it binary-searches the sorted times for the
 * window and scans only that slice by Haversine distance.
 */
#include "core/trajectory/nearest_event.hpp"

#include "core/common/allocation.hpp"
#include "core/common/parallel.hpp"
#include "core/common/saturating.hpp"
#include "core/geo/haversine.hpp"
#include "core/trajectory/point_distance.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace trekora::trajectory {

using common::saturating_add;
using common::saturating_sub;

common::Status check_event_inputs(const EventQueries& queries, const ReferenceEvents& events) {
  const std::size_t q = queries.latitudes.size();
  if (queries.longitudes.size() != q || queries.times_ms.size() != q) {
    return common::refuse("query_lat, query_lng and query_time_ms must have the same length");
  }
  const std::size_t r = events.times_sorted_ms.size();
  if (events.latitudes.size() != r || events.longitudes.size() != r || events.original_index.size() != r) {
    return common::refuse("ref_lat, ref_lng, ref_time_sorted_ms and ref_original_index must have the same length");
  }
  // The window is found by binary search, which needs ascending times.
  if (!std::is_sorted(events.times_sorted_ms.begin(), events.times_sorted_ms.end())) {
    return common::refuse("ref_time_sorted_ms must be sorted in ascending order");
  }
  return common::Status::success();
}

EventMatch nearest_event_in_window(const EventQueries& queries, std::size_t i, const ReferenceEvents& events,
                                   std::span<const double> ref_cos_latitudes, std::int64_t window_ms) {
  // With no event in the window the result stays index -1 at infinite distance.
  EventMatch best{-1, std::numeric_limits<double>::infinity()};
  const auto& times = events.times_sorted_ms;
  if (times.empty()) return best;
  const std::int64_t t = queries.times_ms[i];
  // The window [t - w, t + w] is inclusive at both ends and saturates at the int64 limits instead
  // of overflowing; e.g. t = 1000 and w = 500 scan every event timed 500 to 1500.
  const std::int64_t lo = saturating_sub(t, window_ms);
  const std::int64_t hi = saturating_add(t, window_ms);
  const auto first = static_cast<std::size_t>(std::lower_bound(times.begin(), times.end(), lo) - times.begin());
  const auto end = static_cast<std::size_t>(std::upper_bound(times.begin(), times.end(), hi) - times.begin());
  const double lat = queries.latitudes[i];
  const double lng = queries.longitudes[i];
  const double cos_lat = std::cos(lat * geo::kDegreesToRadians);
  // A larger term is a distance at least as large, which never wins; only
  // terms up to the best one are turned into metres and compared.
  double best_term = std::numeric_limits<double>::infinity();
  for (std::size_t j = first; j < end; ++j) {
    const double term =
        haversine_term(lat, lng, cos_lat, events.latitudes[j], events.longitudes[j], ref_cos_latitudes[j]);
    // The negated test also skips a NaN term.
    if (!(term <= best_term)) continue;
    const double metres = haversine_term_to_km(term) * 1000.0;
    // Strict < keeps the first of equally near events in time order; its original_index, not its
    // sorted position, is reported.
    if (metres < best.distance_m) {
      best = {events.original_index[j], metres};
      best_term = term;
    }
  }
  return best;
}

EventMatches nearest_events_within_window(const EventQueries& queries, const ReferenceEvents& events,
                                          std::int64_t window_ms) {
  // All arrays are indexed by the query and event counts without checks, so the inputs must pass
  // check_event_inputs first.
  const std::size_t n = queries.latitudes.size();
  std::vector<double> ref_cos(events.latitudes.size());
  common::parallel_for(ref_cos.size(), 4096, [&](std::size_t begin, std::size_t end) {
    for (std::size_t j = begin; j < end; ++j) ref_cos[j] = std::cos(events.latitudes[j] * geo::kDegreesToRadians);
  });
  EventMatches out;
  out.index.resize(n);
  out.distance_m.resize(n);
  // Each query writes only its own output slot, so chunks of 256 run in parallel.
  common::parallel_for(n, 256, [&](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) {
      const EventMatch match = nearest_event_in_window(queries, i, events, ref_cos, window_ms);
      out.index[i] = match.index;
      out.distance_m[i] = match.distance_m;
    }
  });
  return out;
}

}  // namespace trekora::trajectory
