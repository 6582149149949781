/*
 * Finds stays per user in one forward pass. detect_stay_locations copies the points without
 * consecutive exact repeats into scratch and runs StayScan, which keeps a candidate start m and
 * the speeds of the points after it, calling emit when a point leaves the radius or, with
 * include_last, at the final point. emit trims trailing fast points, applies the minimum duration
 * and records median coordinates. The batch form runs each trajectory into its own list and
 * flattens them into columns.
 */
#include "core/preprocessing/stay_locations.hpp"

#include "core/common/allocation.hpp"

#include <cmath>
#include <limits>

namespace trekora::preprocessing {

namespace {

void drop_repeated_points(std::span<const double> lat, std::span<const double> lon, std::span<const double> t,
                          Track& out) {
  out.clear();
  for (std::size_t i = 0; i < lat.size(); ++i) {
    // Only adjacent repeats are dropped; NaN never compares equal, so rows holding NaN are kept.
    if (i > 0 && lat[i] == lat[i - 1] && lon[i] == lon[i - 1] && t[i] == t[i - 1]) continue;
    out.lat.push_back(lat[i]);
    out.lon.push_back(lon[i]);
    out.t.push_back(t[i]);
  }
}

class StayScan {
 public:
  StayScan(const Track& points, const StayParameters& p, StayScratch& s, std::vector<StayLocation>& out)
      : points_(points), p_(p), s_(s), out_(out), min_duration_s_(p.minutes_for_a_stop * 60.0) {}

  void run() {
    const std::size_t n = points_.lat.size();
    if (n < 2) return;
    const double max_gap_s = p_.no_data_for_minutes * 60.0;
    std::size_t m = 0;
    double cos_m = cos_latitude(points_.lat[0]);
    s_.speeds.clear();
    for (std::size_t j = 0; j + 1 < n; ++j) {
      const std::size_t p = j + 1;
      const double cos_p = cos_latitude(points_.lat[p]);
      // A hole longer than no_data_for_minutes drops the candidate without emitting it and
      // restarts at p.
      if (points_.t[p] - points_.t[j] > max_gap_s) {
        m = p;
        cos_m = cos_p;
        s_.speeds.clear();
        continue;
      }
      // Distance is from the candidate's start, not from the previous point.
      const double d = distance_km(points_.lat[m], points_.lon[m], cos_m, points_.lat[p], points_.lon[p], cos_p);
      const double e = points_.t[p] - points_.t[m];
      // One speed per point since m, so speeds holds p - m values when emit runs.
      s_.speeds.push_back(e > 0.0 ? d / e * 3600.0 : 0.0);
      const bool last = p_.include_last && p == n - 1;
      if (d >= p_.stop_radius_km || last) {
        // The last point forces the call, but emit still drops a stay shorter than the minimum.
        if (e >= min_duration_s_ || last) emit(m, p, e);
        // The point that left the radius starts the next candidate, whether or not a stay was
        // emitted.
        m = p;
        cos_m = cos_p;
        s_.speeds.clear();
      }
    }
  }

 private:
  void emit(std::size_t m, std::size_t p, double duration) {
    std::size_t count = p - m;
    double end = points_.t[p];
    if (std::isfinite(p_.min_speed_kmh)) {
      // speeds[i] belongs to point m + 1 + i.
      std::size_t fast = 0;
      bool slow_found = false;
      for (std::size_t i = s_.speeds.size(); i-- > 0;) {
        if (s_.speeds[i] < p_.min_speed_kmh) {
          slow_found = true;
          break;
        }
        ++fast;
      }
      if (slow_found && fast > 0) {
        // Example: m 10, count 5, speeds of points 11 to 15 slow, slow, slow, fast, fast: fast is
        // 2, last_slow 3, the stay ends at t[13] and keeps points 10 and 11. An all-fast or
        // slow-ending tail is not trimmed.
        const std::size_t last_slow = count - fast;
        end = points_.t[m + last_slow];
        duration = points_.t[m + last_slow] - points_.t[m];
        count = last_slow - 1;
      }
    }
    // Trimming can leave count 0; the negated test also rejects a NaN duration.
    if (count == 0 || !(duration >= min_duration_s_)) return;
    s_.median_lat.assign(points_.lat.begin() + static_cast<std::ptrdiff_t>(m),
                         points_.lat.begin() + static_cast<std::ptrdiff_t>(m + count));
    s_.median_lon.assign(points_.lon.begin() + static_cast<std::ptrdiff_t>(m),
                         points_.lon.begin() + static_cast<std::ptrdiff_t>(m + count));
    // Latitude and longitude take separate medians; the stay starts at t[m].
    out_.push_back({median_of_slice(s_.median_lat), median_of_slice(s_.median_lon), points_.t[m], end});
  }

  const Track& points_;
  const StayParameters& p_;
  StayScratch& s_;
  std::vector<StayLocation>& out_;
  double min_duration_s_;
};

struct BatchScratch {
  Track track;
  StayScratch stays;
};

}  // namespace

void detect_stay_locations(std::span<const double> lat, std::span<const double> lon, std::span<const double> t,
                           const StayParameters& parameters, StayScratch& scratch, std::vector<StayLocation>& out) {
  drop_repeated_points(lat, lon, t, scratch.points);
  StayScan(scratch.points, parameters, scratch, out).run();
}

StayColumns detect_stay_locations_batch(const PointColumns& columns, const Trajectories& trajectories,
                                        Unusable unusable, const StayParameters& parameters) {
  // Indexing lists by trajectory number keeps the output in trajectory order.
  std::vector<std::vector<StayLocation>> lists(trajectories.count());
  for_each_trajectory<BatchScratch>(trajectories, [&](std::size_t k, const UserRows& rows, BatchScratch& s) {
    gather_track(columns, rows, unusable, s.track);
    detect_stay_locations(s.track.lat, s.track.lon, s.track.t, parameters, s.stays, lists[k]);
  });
  std::uint64_t total = 0;
  for (const auto& list : lists) total += list.size();
  // 40 bytes per stay: four doubles and the owner.
  common::ensure_allocatable(total, 4 * sizeof(double) + sizeof(std::uint64_t), "the stay locations");
  StayColumns out;
  out.lat.reserve(total);
  out.lon.reserve(total);
  out.start_s.reserve(total);
  out.end_s.reserve(total);
  out.owner.reserve(total);
  for (std::size_t k = 0; k < lists.size(); ++k) {
    for (const StayLocation& stay : lists[k]) {
      out.lat.push_back(stay.lat);
      out.lon.push_back(stay.lon);
      out.start_s.push_back(stay.start_s);
      out.end_s.push_back(stay.end_s);
      out.owner.push_back(k);
    }
    // Swapping with an empty vector frees each list once it is copied, lowering peak memory.
    std::vector<StayLocation>().swap(lists[k]);
  }
  return out;
}

std::vector<std::int64_t> seconds_to_milliseconds(std::span<const double> seconds) {
  std::vector<std::int64_t> out(seconds.size());
  constexpr double kLimit = 9223372036854775808.0;  // 2^63
  for (std::size_t i = 0; i < seconds.size(); ++i) {
    const double ms = std::round(seconds[i] * 1000.0);
    // NaN becomes 0 and out-of-range values saturate: 1e17 s is 1e20 ms, past 2^63, so it gives
    // the int64 maximum; infinities saturate the same way.
    if (std::isnan(ms)) out[i] = 0;
    else if (ms >= kLimit) out[i] = std::numeric_limits<std::int64_t>::max();
    else if (ms < -kLimit) out[i] = std::numeric_limits<std::int64_t>::min();
    else out[i] = static_cast<std::int64_t>(ms);
  }
  return out;
}

}  // namespace trekora::preprocessing
