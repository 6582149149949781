// The nearest reference event in space among those within a time window of
// each query point.
//
// Reference events come sorted by time, so the window [t - w, t + w] of a
// query is one contiguous run found by two binary searches (bounds saturate
// at the ends of the int64 range); within it the event at the smallest
// Haversine distance wins, the earliest in time order on a tie. A NaN
// distance is never selected.
#pragma once

#include "core/common/refusal.hpp"

#include <cstdint>
#include <span>
#include <vector>

namespace trekora::trajectory {

struct EventQueries {
  std::span<const double> latitudes;
  std::span<const double> longitudes;
  std::span<const std::int64_t> times_ms;
};

struct ReferenceEvents {
  std::span<const double> latitudes;
  std::span<const double> longitudes;
  std::span<const std::int64_t> times_sorted_ms;
  std::span<const std::int64_t> original_index;
};

struct EventMatches {
  std::vector<std::int64_t> index;  // -1 when no event qualifies
  std::vector<double> distance_m;   // +inf when no event qualifies
};

// Equal query lengths, equal reference lengths, ascending reference times.
common::Status check_event_inputs(const EventQueries& queries, const ReferenceEvents& events);

struct EventMatch {
  std::int64_t index;
  double distance_m;
};
// `ref_cos_latitudes[j]` = cos(ref latitude j in radians), computed once.
EventMatch nearest_event_in_window(const EventQueries& queries, std::size_t i, const ReferenceEvents& events,
                                   std::span<const double> ref_cos_latitudes, std::int64_t window_ms);

// Every query, in parallel.
EventMatches nearest_events_within_window(const EventQueries& queries, const ReferenceEvents& events,
                                          std::int64_t window_ms);

}  // namespace trekora::trajectory
