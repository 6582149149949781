/*
 * Computes the k-radius of gyration in two forms. The first takes caller-given coordinates with
 * visit counts and ranks them by count with a stable sort. The second works per user on
 * timestamped coordinate columns: rows are grouped into locations by LocationKey, then ranked by
 * visits, then by first visit, then by first row. Both forms end in weighted_radius_of_gyration,
 * which takes the first k entries of an already ranked list, so ranking must come before it. The
 * per-user form validates column lengths and the frame once, then runs an independent computation
 * for each user through grouping::per_user.
 */
#include "core/measures/k_radius_of_gyration.hpp"

#include "core/geo/haversine.hpp"

#include <algorithm>
#include <bit>
#include <cmath>

namespace trekora::measures {

namespace {

// A location as the per-user ranking sees it.
struct LocationRecord {
  double latitude = 0.0;
  double longitude = 0.0;
  // The number of used rows of the user at this location.
  std::uint64_t count = 0;
  // The earliest visit under earlier(), kept by comparison because rows may arrive in any time
  // order.
  double first_time = 0.0;  // seconds
  std::uint64_t first_row = 0;
};

// The IEEE total order of doubles as a signed integer order: -NaN < -inf <
// ... < -0.0 < +0.0 < ... < +inf < +NaN.
std::int64_t total_order_key(double value) {
  const auto bits = std::bit_cast<std::int64_t>(value);
  // For a negative value the arithmetic shift gives all ones, and the unsigned shift then leaves
  // every bit but the sign set, so the xor reverses the order of negatives and leaves
  // non-negatives unchanged. -0.0 maps to -1, just below +0.0 at 0.
  return bits ^ static_cast<std::int64_t>(static_cast<std::uint64_t>(bits >> 63) >> 1);
}

bool earlier(double time_a, std::uint64_t row_a, double time_b, std::uint64_t row_b) {
  const std::int64_t a = total_order_key(time_a);
  const std::int64_t b = total_order_key(time_b);
  // Equal keyed times fall back to the row number, so two distinct rows are never tied.
  return a != b ? a < b : row_a < row_b;
}

bool ranks_before(const LocationRecord& a, const LocationRecord& b) {
  // More visits rank first; only equal counts reach the first-visit comparison, so distinct
  // records never tie and std::sort's output does not depend on its algorithm.
  if (a.count != b.count) return a.count > b.count;
  return earlier(a.first_time, a.first_row, b.first_time, b.first_row);
}

// Milliseconds to seconds. Only a null row could hold a placeholder, and
// null rows never get here: every value is a real instant.
double seconds(std::int64_t milliseconds) { return static_cast<double>(milliseconds) / 1000.0; }

}  // namespace

double weighted_radius_of_gyration(std::span<const WeightedLocation> locations, std::uint64_t k) {
  const std::size_t m = static_cast<std::size_t>(std::min<std::uint64_t>(locations.size(), k));
  // Covers both an empty span and k = 0.
  if (m == 0) return 0.0;
  const std::span<const WeightedLocation> selected = locations.first(m);
  double total = 0.0;
  for (const WeightedLocation& location : selected) total += static_cast<double>(location.count);
  // All-zero counts would otherwise divide by zero below.
  if (total == 0.0) return 0.0;
  double latitude_sum = 0.0;
  double longitude_sum = 0.0;
  for (const WeightedLocation& location : selected) {
    latitude_sum += location.latitude * static_cast<double>(location.count);
    longitude_sum += location.longitude * static_cast<double>(location.count);
  }
  // The centroid is a plain count-weighted mean of degrees: counts 3 and 1 at longitudes 0 and 4
  // on the equator give centroid longitude (0·3 + 4·1) / 4 = 1.
  const double centroid_latitude = latitude_sum / total;
  const double centroid_longitude = longitude_sum / total;
  double squares = 0.0;
  for (const WeightedLocation& location : selected) {
    const double d =
        geo::haversine_distance_km(location.latitude, location.longitude, centroid_latitude, centroid_longitude);
    squares += d * (d * static_cast<double>(location.count));
  }
  // Divides by the same total C used for the centroid, giving the root of the count-weighted mean
  // squared distance.
  return std::sqrt(squares / total);
}

common::Result<double> k_radius_of_gyration_km(std::span<const LatLng> coords,
                                               std::span<const std::uint64_t> visit_counts, std::uint64_t k) {
  if (coords.size() != visit_counts.size()) return common::refuse("coords and visit_counts must have the same length");
  if (k == 0 || coords.empty()) return 0.0;
  std::vector<WeightedLocation> locations(coords.size());
  for (std::size_t i = 0; i < coords.size(); ++i) {
    locations[i] = {coords[i].latitude, coords[i].longitude, visit_counts[i]};
  }
  // Stable at every size: equal counts keep the caller's order, so which of
  // them fill the last places never depends on the sort's internals.
  std::stable_sort(locations.begin(), locations.end(),
                   [](const WeightedLocation& a, const WeightedLocation& b) { return a.count > b.count; });
  // k is applied here, through the first min(k, size) entries of the sorted list.
  return weighted_radius_of_gyration(locations, k);
}

double user_k_radius_of_gyration(const TimedCoordinates& columns, const UserRows& rows, std::uint64_t k) {
  if (k == 0 || rows.empty()) return 0.0;
  const Coordinates& coordinates = columns.coordinates;
  LocationMap<std::size_t> slots;
  std::vector<LocationRecord> records;
  for_each_row(
      coordinates, rows,
      [&](std::uint64_t row) {
        const double time = seconds(columns.timestamps_ms[row]);
        // Only the indexed layout filters in this lambda; in the presorted layout every row the
        // walk visits is counted.
        if (rows.indexed() && !(coordinates.kept(row) && std::isfinite(time))) return;
        // The slot is the index into records, so records stay in first-sight order until the sort.
        const auto [slot, inserted] = slots.try_emplace(LocationKey::of_row(coordinates, row), records.size());
        if (inserted) {
          records.push_back({coordinates.latitude(row), coordinates.longitude(row), 1, time, row});
          return;
        }
        LocationRecord& record = records[slot->second];
        ++record.count;
        if (earlier(time, row, record.first_time, record.first_row)) {
          record.first_time = time;
          record.first_row = row;
        }
      },
      columns.timestamps_ms);
  if (records.empty()) return 0.0;
  std::sort(records.begin(), records.end(), ranks_before);
  // selected holds at most k entries, so passing k below uses all of them.
  const std::size_t m = static_cast<std::size_t>(std::min<std::uint64_t>(records.size(), k));
  std::vector<WeightedLocation> selected(m);
  for (std::size_t i = 0; i < m; ++i) selected[i] = {records[i].latitude, records[i].longitude, records[i].count};
  return weighted_radius_of_gyration(selected, k);
}

common::Result<std::vector<double>> k_radius_of_gyration(const TimedCoordinates& columns, const UserRanges& ranges,
                                                         std::uint64_t k) {
  const Coordinates& coordinates = columns.coordinates;
  if (coordinates.latitudes.size() != coordinates.longitudes.size()) return common::refuse(kCoordinateLengthsDiffer);
  if (columns.timestamps_ms.size() != coordinates.latitudes.size()) {
    return common::refuse("timestamps, latitudes, and longitudes must have the same length");
  }
  // The frame checks run once for all users, before any per-user work.
  TREKORA_TRY(check_frame(coordinates, ranges));
  return grouping::per_user<double>(
      ranges, [&](std::size_t, const UserRows& rows) { return user_k_radius_of_gyration(columns, rows, k); });
}

}  // namespace trekora::measures
