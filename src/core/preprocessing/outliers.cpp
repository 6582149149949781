/*
 * Computes outlier keep flags for one point range or for every trajectory, by the method the
 * config names. outlier_range_mask resets all flags to keep, returns early below two points, and
 * then dispatches. Hampel compares each point's incoming speed with a window median. Greedy checks
 * each step on its own, smart greedy keeps the longest chain of feasible steps, and Zheng keeps
 * runs between infeasible steps longer than min_seg_size. outlier_keep_mask runs the range
 * function on each track that keep_mask_of_tracks supplies, passing on how unusable rows are
 * treated.
 */
#include "core/preprocessing/outliers.hpp"
#include "core/common/cancellation.hpp"

#include "core/common/allocation.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace trekora::preprocessing {

namespace {

constexpr std::size_t kNoPredecessor = std::numeric_limits<std::size_t>::max();

struct Points {
  std::span<const double> lat;
  std::span<const double> lon;
  std::span<const double> t;

  std::size_t size() const { return lat.size(); }
  // Callers check that time increases before dividing by the time difference.
  double speed_kmh(std::size_t a, std::size_t b) const {
    return (distance_km(lat[a], lon[a], lat[b], lon[b]) / (t[b] - t[a])) * 3600.0;
  }
  bool step_ok(std::size_t a, std::size_t b, double max_speed_kmh) const {
    // The time check short-circuits before the division. A NaN speed fails the comparison, so such
    // a step is infeasible.
    return t[b] - t[a] > 0.0 && speed_kmh(a, b) <= max_speed_kmh;
  }
};

// Ascending in the total order; short windows by insertion.
void sort_total(std::span<double> values) {
  // Insertion sorting short windows avoids std::sort's overhead; both give the same order under
  // total_order_less.
  if (values.size() < 21) {
    for (std::size_t i = 1; i < values.size(); ++i) {
      const double v = values[i];
      std::size_t j = i;
      for (; j > 0 && total_order_less(v, values[j - 1]); --j) values[j] = values[j - 1];
      values[j] = v;
    }
    return;
  }
  std::sort(values.begin(), values.end(), total_order_less);
}

void hampel(const Points& p, const OutlierConfig& config, std::span<std::uint8_t> keep) {
  const std::size_t n = p.size();
  const std::uint64_t half = config.window_size / 2;
  // A centre needs `half` points on each side; without one nothing is
  // allocated, whatever the window size.
  if (n <= half || half >= n - half) return;
  const std::size_t h = static_cast<std::size_t>(half);
  const std::size_t w = 2 * h + 1;  // window_size with its lowest bit set
  std::vector<double> speeds(n, 0.0);
  // speeds[0] and any zero or negative time step stay 0, and those zeros take part in the windows.
  for (std::size_t i = 1; i < n; ++i) {
    if (p.t[i] - p.t[i - 1] > 0.0) speeds[i] = p.speed_kmh(i - 1, i);
  }
  std::vector<double> window(w);
  // 1.4826 turns the median absolute deviation into a standard-deviation estimate for normal data.
  const double scale = config.n_sigma * 1.4826;
  // The first and last h points are never judged and stay kept.
  for (std::size_t i = h; i < n - h; ++i) {
    common::throw_if_cancelled();  // two sorts of a window as wide as the caller asks
    std::copy(speeds.begin() + static_cast<std::ptrdiff_t>(i - h),
              speeds.begin() + static_cast<std::ptrdiff_t>(i - h + w), window.begin());
    sort_total(window);
    // The middle element of w sorted values is the median.
    const double median = window[h];
    for (double& v : window) v = std::fabs(v - median);
    sort_total(window);
    const double mad = window[h];
    // With median 10, MAD 2 and n_sigma 3, the bound is 3 × 1.4826 × 2 ≈ 8.9, so a speed of 20 is
    // dropped. A MAD of 0 drops any speed off the median.
    if (std::fabs(speeds[i] - median) > scale * mad) keep[i] = 0;
  }
}

void greedy(const Points& p, const OutlierConfig& config, std::span<std::uint8_t> keep) {
  // Each point is judged against its immediate predecessor, even a dropped one; point 0 stays
  // kept.
  for (std::size_t i = 1; i < p.size(); ++i) keep[i] = p.step_ok(i - 1, i, config.max_speed_kmh) ? 1 : 0;
}

void smart_greedy(const Points& p, const OutlierConfig& config, std::span<std::uint8_t> keep) {
  const std::size_t n = p.size();
  std::vector<std::size_t> predecessor(n, kNoPredecessor);
  std::vector<std::size_t> last;    // live chains: last point
  std::vector<std::size_t> length;  // and length
  std::vector<std::size_t> next_last;
  std::vector<std::size_t> next_length;
  for (std::size_t i = 0; i < n; ++i) {
    if ((i & 0x3FF) == 0) common::throw_if_cancelled();  // chains can be as many as points
    std::size_t best = kNoPredecessor;
    next_last.clear();
    next_length.clear();
    // Every chain that can reach i leaves the live set. The longest one (the earliest on ties, by
    // the strict >) continues through i, and the others end. Chains that cannot reach i stay live.
    for (std::size_t c = 0; c < last.size(); ++c) {
      if (p.step_ok(last[c], i, config.max_speed_kmh)) {
        if (best == kNoPredecessor || length[c] > length[best]) best = c;
      } else {
        next_last.push_back(last[c]);
        next_length.push_back(length[c]);
      }
    }
    // When no chain reaches i, it starts a chain of length 1 and every existing chain stays live.
    if (best == kNoPredecessor) {
      last.push_back(i);
      length.push_back(1);
      continue;
    }
    predecessor[i] = last[best];
    next_last.push_back(i);
    next_length.push_back(length[best] + 1);
    last.swap(next_last);
    length.swap(next_length);
  }
  // Only the winning chain's points end up kept.
  std::fill(keep.begin(), keep.end(), std::uint8_t{0});
  std::size_t winner = 0;
  for (std::size_t c = 1; c < last.size(); ++c) {
    if (length[c] >= length[winner]) winner = c;  // the last of equal lengths wins
  }
  if (last.empty()) return;
  // Each chain's first point has no predecessor, which ends the walk.
  for (std::size_t point = last[winner]; point != kNoPredecessor; point = predecessor[point]) keep[point] = 1;
}

void zheng(const Points& p, const OutlierConfig& config, std::span<std::uint8_t> keep) {
  const std::size_t n = p.size();
  std::fill(keep.begin(), keep.end(), std::uint8_t{0});
  // The half-open range [first, end) is kept only when it holds more than min_seg_size points.
  // With the default 1, an isolated point is dropped.
  auto close = [&](std::size_t first, std::size_t end) {
    if (end - first > config.min_seg_size)
      std::fill(keep.begin() + static_cast<std::ptrdiff_t>(first), keep.begin() + static_cast<std::ptrdiff_t>(end), 1);
  };
  std::size_t first = 0;
  for (std::size_t i = 1; i < n; ++i) {
    // An infeasible step closes the segment before i and starts a new one at i.
    if (!p.step_ok(i - 1, i, config.max_speed_kmh)) {
      close(first, i);
      first = i;
    }
  }
  // The final segment is closed separately, since no infeasible step ends it.
  close(first, n);
}

struct OutlierScratch {
  Track track;
  std::vector<std::uint8_t> keep;
};

}  // namespace

void outlier_range_mask(std::span<const double> lat, std::span<const double> lon, std::span<const double> t,
                        const OutlierConfig& config, std::span<std::uint8_t> keep) {
  std::fill(keep.begin(), keep.end(), std::uint8_t{1});
  if (lat.size() < 2) return;  // a lone point has nothing to be judged against
  const Points p{lat, lon, t};
  switch (config.method) {
    case OutlierMethod::Hampel: hampel(p, config, keep); break;
    case OutlierMethod::Greedy: greedy(p, config, keep); break;
    case OutlierMethod::SmartGreedy: smart_greedy(p, config, keep); break;
    case OutlierMethod::Zheng: zheng(p, config, keep); break;
  }
}

std::vector<std::uint8_t> outlier_keep_mask(const PointColumns& columns, std::uint64_t row_count,
                                            const Trajectories& trajectories, Unusable unusable,
                                            const OutlierConfig& config) {
  // The caller's unusable policy is passed through, unlike the filter, which always skips such
  // rows.
  return keep_mask_of_tracks<OutlierScratch>(columns, row_count, trajectories, unusable, [&](OutlierScratch& s) {
    outlier_range_mask(s.track.lat, s.track.lon, s.track.t, config, s.keep);
  });
}

}  // namespace trekora::preprocessing
