/*
 * Computes the filter's keep flags per trajectory: a speed pass against the last kept point, then
 * an optional loop pass over the positions that survived it. filter_keep_mask hands
 * keep_mask_of_tracks the scratch type, and its callback filters that scratch's track into its
 * keep buffer. The inner filter_track resizes or clears every scratch vector before use, so one
 * scratch can serve many tracks; the public overload simply uses a fresh one.
 */
#include "core/preprocessing/filter.hpp"

#include "core/common/allocation.hpp"
#include "core/common/cancellation.hpp"

#include <algorithm>

namespace trekora::preprocessing {

namespace {

// Both values are measured from the window's anchor, not from the previous entry.
struct WindowEntry {
  double distance_km;
  double elapsed_s;
};

// Marks the out-and-back excursions among the kept positions `kept`.
void mark_loops(const Track& track, std::span<const double> cos_lat, const FilterConfig& config,
                std::span<const std::size_t> kept, std::vector<WindowEntry>& window,
                std::vector<std::uint8_t>& removed) {
  const std::size_t n = kept.size();
  std::size_t pos = 0;
  while (pos + 1 < n) {
    common::throw_if_cancelled();  // each position scans up to max_loop points
    // The window holds at most max_loop of the kept points after pos. A max_loop of 0 makes every
    // count zero, and the pass only advances.
    const std::size_t count = static_cast<std::size_t>(std::min<std::uint64_t>(n - 1 - pos, config.max_loop));
    if (count == 0) {
      ++pos;
      continue;
    }
    const std::size_t anchor = kept[pos];
    window.clear();
    std::size_t farthest = 0;
    for (std::size_t e = 0; e < count; ++e) {
      const std::size_t point = kept[pos + 1 + e];
      window.push_back({distance_km(track.lat[anchor], track.lon[anchor], cos_lat[anchor], track.lat[point],
                                    track.lon[point], cos_lat[point]),
                        track.t[point] - track.t[anchor]});
      // Later entries win ties.
      if (!total_order_less(window[e].distance_km, window[farthest].distance_km)) farthest = e;
    }
    // With ratio_max 0.25 and the farthest point 4 km out, the first entry from the farthest
    // onward closer than 1 km is the return.
    const double threshold = config.ratio_max * window[farthest].distance_km;
    std::size_t back = count;
    for (std::size_t j = farthest; j < count; ++j) {
      if (window[j].distance_km < threshold) {
        back = j;
        break;
      }
    }
    // No return inside the window means no excursion from this anchor.
    if (back == count) {
      ++pos;
      continue;
    }
    double sum_distance = 0.0;
    double sum_elapsed = 0.0;
    // The average uses distances and times from the anchor, not segment lengths. Entries at 1, 2
    // and 3 km after 60, 120 and 180 s give 6 / 360 × 3600 = 60 km/h.
    for (std::size_t e = 0; e < back; ++e) {
      sum_distance += window[e].distance_km;
      sum_elapsed += window[e].elapsed_s;
    }
    // A positive time sum avoids division by zero. An excursion moves on one anchor, otherwise two
    // are skipped. The removed point stays in kept, so later windows still measure it.
    if (sum_elapsed > 0.0 && (sum_distance / sum_elapsed) * 3600.0 > config.speed_kmh) {
      removed[kept[pos + 1 + farthest]] = 1;
      ++pos;
    } else {
      pos += 2;
    }
  }
}

struct FilterScratch {
  Track track;
  std::vector<std::uint8_t> keep;
  std::vector<std::size_t> kept;
  std::vector<WindowEntry> window;
  std::vector<std::uint8_t> removed;
  std::vector<double> cos_lat;
};

void filter_track(const Track& track, const FilterConfig& config, std::span<std::uint8_t> keep, FilterScratch& s) {
  const std::size_t m = track.size();
  // All flags start kept; the first point is never dropped by the speed pass.
  std::fill(keep.begin(), keep.end(), std::uint8_t{1});
  if (m == 0) return;
  s.cos_lat.resize(m);
  // Each cosine is computed once per point and reused by every distance call.
  for (std::size_t i = 0; i < m; ++i) s.cos_lat[i] = cos_latitude(track.lat[i]);
  s.kept.clear();
  s.kept.push_back(0);
  std::size_t reference = 0;
  for (std::size_t i = 1; i < m; ++i) {
    const double dt = track.t[i] - track.t[reference];
    // Equal times would divide by zero in the speed test.
    if (dt == 0.0) {
      keep[i] = 0;
      continue;
    }
    const double d = distance_km(track.lat[reference], track.lon[reference], s.cos_lat[reference], track.lat[i],
                                 track.lon[i], s.cos_lat[i]);
    // With the default 500 km/h, 2 km in 10 s is 720 km/h. The point is dropped, and the reference
    // stays on the last kept point.
    if ((d / dt) * 3600.0 > config.max_speed_kmh) {
      keep[i] = 0;
      continue;
    }
    reference = i;
    s.kept.push_back(i);
  }
  if (!config.include_loops) return;
  s.removed.assign(m, 0);
  mark_loops(track, s.cos_lat, config, s.kept, s.window, s.removed);
  // The loop pass only adds drops to the speed pass's flags.
  for (std::size_t i = 0; i < m; ++i) {
    if (s.removed[i] != 0) keep[i] = 0;
  }
}

}  // namespace

void filter_track(const Track& track, const FilterConfig& config, std::span<std::uint8_t> keep) {
  FilterScratch scratch;
  filter_track(track, config, keep, scratch);
}

std::vector<std::uint8_t> filter_keep_mask(const PointColumns& columns, std::uint64_t row_count,
                                           const Trajectories& trajectories, const FilterConfig& config) {
  return keep_mask_of_tracks<FilterScratch>(columns, row_count, trajectories, Unusable::Skipped,
                                            [&](FilterScratch& s) { filter_track(s.track, config, s.keep, s); });
}

}  // namespace trekora::preprocessing
