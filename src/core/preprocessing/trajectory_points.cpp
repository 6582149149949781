/*
 * Implements the shared helpers: a median in the total order, the gather of one user's points into
 * a reused Track, and three validators of caller-given trajectories, each returning a refusal at
 * the first violation it meets.
 */
#include "core/preprocessing/trajectory_points.hpp"

#include "core/common/allocation.hpp"

#include <algorithm>
#include <limits>

namespace trekora::preprocessing {

double median_of_slice(std::span<double> values) {
  if (values.empty()) return std::numeric_limits<double>::quiet_NaN();
  const std::size_t h = values.size() / 2;
  // After nth_element the h-th smallest value sits at h and no earlier element is greater, so for
  // even sizes the lower middle is the largest of the first h. With {4, 1, 3, 2}, h = 2, values[2]
  // = 3, the largest before it is 2, and the result is 2.5.
  std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(h), values.end(), total_order_less);
  if (values.size() % 2 == 1) return values[h];
  double lower = -std::numeric_limits<double>::infinity();
  for (std::size_t i = 0; i < h; ++i) {
    if (values[i] > lower) lower = values[i];  // NaN never replaces
  }
  return (lower + values[h]) * 0.5;
}

void gather_track(const PointColumns& columns, const UserRows& rows, Unusable unusable, Track& track) {
  track.clear();
  const bool times = columns.has_times();
  for (std::size_t k = 0; k < rows.size(); ++k) {
    const std::uint64_t row = rows[k];
    // In Kept mode non-finite and masked rows are gathered too, so the track keeps every row of
    // the user.
    if (unusable == Unusable::Skipped && !columns.usable(row)) continue;
    track.rows.push_back(row);
    track.lat.push_back(columns.lat[row]);
    track.lon.push_back(columns.lon[row]);
    // track.t is filled only when the columns carry times, so it is either empty or as long as
    // track.rows.
    if (times) track.t.push_back(columns.times[row]);
  }
}

common::Status check_row_ranges(std::span<const RowRange> ranges, std::initializer_list<std::uint64_t> row_counts) {
  for (const RowRange& range : ranges) {
    if (range.start > range.end) return common::refuse("range start must be less than or equal to range end");
    for (const std::uint64_t count : row_counts) {
      // Since start <= end was checked first, an end within bounds also puts the start within
      // bounds.
      if (range.end > count) return common::refuse("range end must be within coordinate array bounds");
    }
  }
  return {};
}

common::Status check_disjoint_ranges(std::span<const RowRange> ranges) {
  std::vector<RowRange> sorted;
  for (const RowRange& range : ranges) {
    // Empty ranges own no rows and cannot overlap, so they are left out. Once the rest are sorted
    // by start, comparing neighbours is enough: if a range does not overlap its predecessor, it
    // starts after every earlier range ends.
    if (range.start < range.end) sorted.push_back(range);
  }
  std::sort(sorted.begin(), sorted.end(), [](const RowRange& a, const RowRange& b) { return a.start < b.start; });
  for (std::size_t i = 1; i < sorted.size(); ++i) {
    if (sorted[i].start < sorted[i - 1].end) return common::refuse("ranges must not overlap");
  }
  return {};
}

common::Status check_distinct_rows(std::uint64_t row_count, const UserRanges& users) {
  if (users.user_count() == 0) return {};
  // Rows were checked to lie below row_count by the indexed validator.
  std::vector<std::uint64_t> seen((row_count + 63) / 64, 0);
  const std::uint64_t last = users.ends.back();
  // Only positions below ends.back() are read, so rows outside every user's slice may repeat
  // freely.
  for (std::uint64_t p = 0; p < last; ++p) {
    const std::uint64_t row = users.indices[p];
    std::uint64_t& word = seen[row / 64];
    const std::uint64_t bit = std::uint64_t{1} << (row % 64);
    if ((word & bit) != 0) return common::refuse("sorted_indices must not repeat a row");
    word |= bit;
  }
  return {};
}

}  // namespace trekora::preprocessing
