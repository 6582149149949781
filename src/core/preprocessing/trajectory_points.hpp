// What every per-user trajectory kernel of preprocessing shares: the
// great-circle distance in the order these kernels evaluate it, the median of
// a scratch slice, the checks of caller-given row ranges, the gather of one
// user's usable points, and the parallel loop over trajectories that writes
// each trajectory's rows of a preallocated per-row output.
//
// A trajectory is one user's points in time order. The presorted layout
// names it by a row range, the indexed one by a user's slice of row numbers;
// either way a kernel sees it as `UserRows` and reads its points through
// `Track`, so one kernel serves both layouts.
#pragma once

#include "core/common/allocation.hpp"
#include "core/common/parallel.hpp"
#include "core/common/refusal.hpp"
#include "core/grouping/user_ranges.hpp"

#include <bit>
#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <vector>

namespace trekora::preprocessing {

using grouping::RowRange;
using grouping::UserRanges;
using grouping::UserRows;

inline constexpr double kDegreesToRadians = 0.017453292519943295;
inline constexpr double kEarthRadiusM = 6371008.8;
inline constexpr double kEarthRadiusKm = 6371.0088;

// Haversine kilometres, a = sin²(Δφ/2) + cos φ1 · cos φ2 · sin²(Δλ/2),
// d = 2 · asin(√a) · 6371008.8 / 1000. `a` is deliberately not clamped:
// these kernels let non-finite and out-of-range values propagate, and their
// thresholds were tuned against exactly this evaluation order.
inline double cos_latitude(double lat) noexcept { return std::cos(lat * kDegreesToRadians); }

// The same with the two cosines of latitude already at hand (cos_latitude):
// kernels that measure many pairs from one point compute each cosine once.
inline double distance_km(double lat1, double lon1, double cos_lat1, double lat2, double lon2,
                          double cos_lat2) noexcept {
  const double s_lat = std::sin((lat2 - lat1) * kDegreesToRadians * 0.5);
  const double s_lon = std::sin((lon2 - lon1) * kDegreesToRadians * 0.5);
  const double a = s_lat * s_lat + cos_lat1 * cos_lat2 * (s_lon * s_lon);
  return (2.0 * std::asin(std::sqrt(a))) * kEarthRadiusM / 1000.0;
}

inline double distance_km(double lat1, double lon1, double lat2, double lon2) noexcept {
  return distance_km(lat1, lon1, cos_latitude(lat1), lat2, lon2, cos_latitude(lat2));
}

// The IEEE 754 total order as a signed integer key: negative NaN < -inf <
// ... < -0.0 < +0.0 < ... < +inf < positive NaN.
inline std::int64_t total_order_key(double value) noexcept {
  const auto bits = std::bit_cast<std::int64_t>(value);
  return bits ^ static_cast<std::int64_t>(static_cast<std::uint64_t>(bits >> 63) >> 1);
}
inline bool total_order_less(double a, double b) noexcept { return total_order_key(a) < total_order_key(b); }

// The median of `values` in the total order, reordering them (callers pass
// scratch copies): the middle element for odd lengths, the mean of the two
// middle ones for even lengths, NaN for none.
double median_of_slice(std::span<double> values);

// One trajectory's points as the kernels read them, with the row each point
// came from. Buffers are reused from user to user by one worker.
struct Track {
  std::vector<std::uint64_t> rows;
  std::vector<double> lat;
  std::vector<double> lon;
  std::vector<double> t;

  std::size_t size() const { return rows.size(); }
  void clear() {
    rows.clear();
    lat.clear();
    lon.clear();
    t.clear();
  }
};

// The columns a trajectory is gathered from. `times` may be empty (the
// kernel reads no time); `valid` is null when every row is valid.
struct PointColumns {
  std::span<const double> lat;
  std::span<const double> lon;
  std::span<const double> times;
  const std::uint8_t* valid = nullptr;

  bool has_times() const { return times.data() != nullptr; }
  // Valid in the mask, and every coordinate (and time) finite.
  bool usable(std::uint64_t row) const {
    if (valid != nullptr && valid[row] == 0) return false;
    if (!std::isfinite(lat[row]) || !std::isfinite(lon[row])) return false;
    return !has_times() || std::isfinite(times[row]);
  }
};

// How a gather treats rows with a null or non-finite value.
enum class Unusable : bool { Kept, Skipped };

// The points of `rows` in order into `track` (cleared first). Skipped rows
// are not gathered.
void gather_track(const PointColumns& columns, const UserRows& rows, Unusable unusable, Track& track);

// The row ranges of the presorted layout, each a trajectory of its own.
// Every range lies within every per-row input (lengths given); checked in
// list order, start then end of each: "range start must be less than or
// equal to range end", "range end must be within coordinate array bounds".
common::Status check_row_ranges(std::span<const RowRange> ranges, std::initializer_list<std::uint64_t> row_counts);

// A per-row output is written by one worker per trajectory, so no row may
// belong to two: "ranges must not overlap" (presorted) and "sorted_indices
// must not repeat a row" (indexed, over the rows reached through `ends`).
common::Status check_disjoint_ranges(std::span<const RowRange> ranges);
common::Status check_distinct_rows(std::uint64_t row_count, const UserRanges& users);

// The trajectories of either layout, as `UserRows` numbered from 0.
struct Trajectories {
  std::span<const RowRange> ranges;   // presorted
  const UserRanges* users = nullptr;  // indexed

  static Trajectories of_ranges(std::span<const RowRange> ranges) { return {ranges, nullptr}; }
  static Trajectories of_users(const UserRanges& users) { return {{}, &users}; }

  std::size_t count() const { return users != nullptr ? users->user_count() : ranges.size(); }
  UserRows rows(std::size_t k) const {
    if (users != nullptr) return users->rows(k);
    return UserRows(nullptr, ranges[k].start, ranges[k].end);
  }
};

// fn(k, rows, scratch) for every trajectory k, in parallel; each worker task
// owns one `Scratch`, reused across its trajectories. Results never depend
// on the split as long as `fn` writes only what belongs to trajectory k.
template <class Scratch, class Fn>
void for_each_trajectory(const Trajectories& trajectories, Fn&& fn) {
  common::parallel_for(trajectories.count(), 1, [&](std::size_t begin, std::size_t end) {
    Scratch scratch;
    for (std::size_t k = begin; k < end; ++k) fn(k, trajectories.rows(k), scratch);
  });
}

// A keep mask over all rows: 1 for rows of no trajectory, 0 for the rows a
// trajectory's track leaves out, and for the track's own rows what
// `mark(scratch)` writes into `scratch.keep` (sized to the track) after
// `scratch.track` was gathered. `Scratch` holds `track` and `keep`.
template <class Scratch, class Mark>
std::vector<std::uint8_t> keep_mask_of_tracks(const PointColumns& columns, std::uint64_t row_count,
                                              const Trajectories& trajectories, Unusable unusable, Mark&& mark) {
  common::ensure_allocatable(row_count, 1, "the keep mask");
  std::vector<std::uint8_t> mask(row_count, 1);
  for_each_trajectory<Scratch>(trajectories, [&](std::size_t, const UserRows& rows, Scratch& s) {
    gather_track(columns, rows, unusable, s.track);
    for (const std::uint64_t row : rows) mask[row] = 0;  // rows left out stay dropped
    s.keep.resize(s.track.size());
    mark(s);
    for (std::size_t i = 0; i < s.track.size(); ++i) mask[s.track.rows[i]] = s.keep[i];
  });
  return mask;
}

}  // namespace trekora::preprocessing
