/*
 * Gives every point of each trajectory a segment number by one of five criteria. segment_labels
 * gathers a trajectory's usable rows into a Track, picks the buckets of those rows and calls
 * segment_range_labels, which zeroes the labels and dispatches on config.method. Every criterion
 * starts at 0 and only ever adds to the previous point's label. The labels are then spread back
 * onto row numbers.
 */
#include "core/preprocessing/segment.hpp"

#include "core/common/allocation.hpp"

#include <cmath>

namespace trekora::preprocessing {

namespace {

constexpr double kRadiansToDegrees = 57.29577951308232;

// km/h from point a to point b; 0 when the time difference is not positive.
double step_speed_kmh(std::span<const double> lat, std::span<const double> lon, std::span<const double> t,
                      std::size_t a, std::size_t b) {
  const double dt = t[b] - t[a];
  // The negated test also catches NaN, so equal, backward or NaN times give 0 rather than an
  // infinite or negative speed.
  if (!(dt > 0.0)) return 0.0;
  return (distance_km(lat[a], lon[a], lat[b], lon[b]) / dt) * 3600.0;
}

// Initial bearing from a to b in degrees, [0, 360).
double bearing_deg(double lat1, double lon1, double lat2, double lon2) {
  const double phi1 = lat1 * kDegreesToRadians;
  const double phi2 = lat2 * kDegreesToRadians;
  const double dlambda = (lon2 - lon1) * kDegreesToRadians;
  const double y = std::sin(dlambda) * std::cos(phi2);
  const double x = std::cos(phi1) * std::sin(phi2) - std::sin(phi1) * std::cos(phi2) * std::cos(dlambda);
  // Adding 360 before fmod folds atan2's negative half up, so -90 becomes 270.
  return std::fmod(std::atan2(y, x) * kRadiansToDegrees + 360.0, 360.0);
}

// The reference heading is that of the last step that opened a segment, so
// a slow drift accumulates until it reaches the threshold.
void angle_change(std::span<const double> lat, std::span<const double> lon, std::span<const double> t,
                  const SegmentConfig& config, std::span<std::uint32_t> labels) {
  const std::size_t n = lat.size();
  double reference = bearing_deg(lat[0], lon[0], lat[1], lon[1]);
  std::uint32_t c = 0;
  for (std::size_t i = 0; i + 1 < n; ++i) {
    const double speed = step_speed_kmh(lat, lon, t, i, i + 1);
    // A slow step keeps both the label and the reference; with angle_min_speed_kmh above 0 this
    // includes any step with no positive elapsed time.
    if (speed < config.angle_min_speed_kmh || std::isnan(speed)) {  // a slow step is ignored
      labels[i + 1] = c;
      continue;
    }
    const double b = bearing_deg(lat[i], lon[i], lat[i + 1], lon[i + 1]);
    double diff = std::fabs(reference - b);
    // Takes the shorter way round: 350 against 10 differs by 340, folded to 20.
    if (diff > 180.0) diff = std::fabs(diff - 360.0);
    // A turn at the threshold opens a segment at point i + 1, with this step's bearing as the new
    // reference.
    if (diff >= config.min_angle_deg) {
      ++c;
      reference = b;
    }
    labels[i + 1] = c;
  }
}

void observation_gap(std::span<const double> t, const SegmentConfig& config, std::span<std::uint32_t> labels) {
  std::uint32_t c = 0;
  for (std::size_t i = 1; i < t.size(); ++i) {
    // With gap_s 300 and times 0, 100, 500 the labels are 0, 0, 1; point 0 keeps the zero set by
    // the caller.
    if (t[i] - t[i - 1] > config.gap_s) ++c;
    labels[i] = c;
  }
}

// Out-of-band stretches lasting at least `duration_s` become segments of
// their own; shorter ones are absorbed into the current segment.
void speed_band(std::span<const double> lat, std::span<const double> lon, std::span<const double> t,
                const SegmentConfig& config, std::span<std::uint32_t> labels) {
  const std::size_t n = lat.size();
  auto in_band = [&](std::size_t m) {
    const double speed = step_speed_kmh(lat, lon, t, m - 1, m);
    // A NaN speed fails both comparisons, so it counts as out of band.
    return config.speed_min_kmh <= speed && speed <= config.speed_max_kmh;
  };
  std::uint32_t c = 0;
  std::size_t e = 1;
  while (e < n) {
    std::size_t m = e;
    while (m < n && in_band(m)) labels[m++] = c;
    if (m == n) break;
    std::size_t k = m;
    while (k + 1 < n && !in_band(k + 1)) ++k;
    // Measured from the first to the last out-of-band point, so a lone one lasts 0 s; times 100,
    // 130, 170 last 70 s and pass a duration_s of 60.
    const bool long_enough = t[k] - t[m] >= config.duration_s;
    for (std::size_t r = m; r <= k; ++r) labels[r] = long_enough ? c + 1 : c;
    // The stretch takes c + 1 and the in-band run after it c + 2, so there is a segment boundary
    // on each side.
    if (long_enough) c += 2;
    e = k + 1;
  }
}

// Moving and staying rows alternate segments; a row at a stay's start or end
// time is inside it.
void stop(std::span<const double> lat, std::span<const double> lon, std::span<const double> t,
          const SegmentConfig& config, std::span<std::uint32_t> labels, StayScratch& scratch) {
  std::vector<StayLocation> stays;
  const StayParameters parameters{config.stop_radius_km, config.stop_minutes_for_a_stop,
                                  config.stop_no_data_for_minutes, config.stop_min_speed_kmh, true};
  detect_stay_locations(lat, lon, t, parameters, scratch, stays);
  if (stays.empty()) return;  // all 0
  std::size_t j = 0;
  bool previous_inside = false;
  // j skips stays that ended before t[i]; stays and times both run forward, so one pass serves
  // every row.
  for (std::size_t i = 0; i < t.size(); ++i) {
    while (j < stays.size() && t[i] > stays[j].end_s) ++j;
    const bool inside = j < stays.size() && stays[j].start_s <= t[i] && t[i] <= stays[j].end_s;
    // The label rises wherever the inside state changes: rows 1 to 3 inside a stay give 0, 1, 1,
    // 1, 2. Row 0 stays 0 either way.
    if (i > 0) labels[i] = labels[i - 1] + (inside != previous_inside ? 1 : 0);
    previous_inside = inside;
  }
}

void value_change(std::span<const std::int64_t> buckets, std::span<std::uint32_t> labels) {
  if (buckets.empty()) return;  // all 0
  for (std::size_t i = 1; i < labels.size(); ++i) {
    // Each change of value opens a segment: buckets 5, 5, 7, 5 give 0, 0, 1, 2.
    labels[i] = labels[i - 1] + (buckets[i] != buckets[i - 1] ? 1 : 0);
  }
}

struct SegmentScratch {
  Track track;
  std::vector<std::int64_t> buckets;
  std::vector<std::uint32_t> labels;
  StayScratch stays;
};

}  // namespace

void segment_range_labels(std::span<const double> lat, std::span<const double> lon, std::span<const double> t,
                          std::span<const std::int64_t> buckets, const SegmentConfig& config,
                          std::span<std::uint32_t> labels, StayScratch& stays) {
  const std::size_t n = lat.size();
  // Zeroing first makes every early return, here or inside a criterion, leave all labels 0.
  std::fill(labels.begin(), labels.end(), 0u);
  if (n < 2) return;
  switch (config.method) {
    case SegmentMethod::AngleChange: angle_change(lat, lon, t, config, labels); break;
    case SegmentMethod::ObservationGap: observation_gap(t, config, labels); break;
    case SegmentMethod::Speed: speed_band(lat, lon, t, config, labels); break;
    case SegmentMethod::Stop: stop(lat, lon, t, config, labels, stays); break;
    case SegmentMethod::ValueChange: value_change(buckets, labels); break;
  }
}

std::vector<std::uint32_t> segment_labels(const PointColumns& columns, std::uint64_t row_count,
                                          const Trajectories& trajectories, Unusable unusable,
                                          std::span<const std::int64_t> buckets, const SegmentConfig& config) {
  common::ensure_allocatable(row_count, sizeof(std::uint32_t), "the segment labels");
  std::vector<std::uint32_t> labels(row_count, 0);
  const bool with_buckets = !buckets.empty();
  for_each_trajectory<SegmentScratch>(trajectories, [&](std::size_t, const UserRows& rows, SegmentScratch& s) {
    gather_track(columns, rows, unusable, s.track);
    s.buckets.clear();
    // buckets is indexed by row number; picking it in track order aligns it with the gathered
    // points.
    if (with_buckets) {
      for (const std::uint64_t row : s.track.rows) s.buckets.push_back(buckets[row]);
    }
    s.labels.resize(s.track.size());
    segment_range_labels(s.track.lat, s.track.lon, s.track.t, s.buckets, config, s.labels, s.stays);
    // Walk the user's rows again: a left-out row repeats the last label.
    std::uint32_t last = 0;
    std::size_t next = 0;
    for (const std::uint64_t row : rows) {
      // One forward pointer matches track.rows against the user's rows: rows 10, 11, 12 with 11
      // left out and track labels 0, 1 give 0, 0, 1; a left-out row before any usable one keeps 0.
      if (next < s.track.size() && s.track.rows[next] == row) last = s.labels[next++];
      labels[row] = last;
    }
  });
  return labels;
}

}  // namespace trekora::preprocessing
