// Time-ordered user indices: rows grouped by user code, ordered by time
// inside each user.
//
// A parallel counting sort by code puts each user's rows in one contiguous
// group, then each group is sorted by (time, row). Whenever the column's time
// range allows it, time and row are packed into one unsigned 64-bit key,
//
//     key = row | (time_key << row_bits),   row_bits = bit length of n - 1,
//     time_key = 0 for a null time, has_null + (time - min_time) / divisor else,
//
// so that groups sort plain integers; only when the range is too wide are row
// numbers sorted through the time column. Both give the one total order
// (time ascending, nulls first, ties by row), whatever the thread count.
//
// Times are signed 64-bit integers of any unit; the smallest value stands
// for null (a non-null time equal to it counts as null too).
#pragma once

#include "core/grouping/user_ranges.hpp"

#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <vector>

namespace trekora::grouping {

inline constexpr std::int64_t kNullTime = std::numeric_limits<std::int64_t>::min();

// Rows grouped by code (codes in 0..num_groups-1), each group in time order.
// Refuses a length mismatch, num_groups = 0 or a code >= num_groups; no rows
// give an empty result before any check. Codes are checked where they are
// used and sparse codes ranked first (core/grouping/uid_codes.hpp); the
// times are copied where the comparator sort serves.
common::Result<GroupedRows> group_rows_by_uid_and_time(std::span<const std::uint32_t> codes,
                                                       std::span<const std::int64_t> times, std::uint64_t num_groups);

// All rows as one user, in time order: the time argsort.
GroupedRows time_ordered_single_user(std::span<const std::int64_t> times);

namespace time_ordering {

// The packing decision for one column of n rows.
struct TimeKeyPlan {
  std::int64_t min_time = 0;   // smallest non-null time; 0 when all are null
  std::uint64_t has_null = 0;  // 1 when some, but not every, time is null
  unsigned row_bits = 0;       // bit length of n - 1
  std::uint64_t divisor = 1;   // 1, 1000, 1000000 or 1000000000
};

struct TimeExtent {
  std::int64_t min = std::numeric_limits<std::int64_t>::max();  // over non-null times
  std::int64_t max = kNullTime;                                 // over all times
  bool has_null = false;
};

TimeExtent timestamp_min_max(std::span<const std::int64_t> times);

// Whether every non-null time is an exact multiple of `divisor` (one of the
// four plan divisors); stops at the first counterexample.
bool timestamps_divisible_by(std::span<const std::int64_t> times, std::uint64_t divisor);

// The largest divisor whose keys fit beside the row bits and divides every
// time, else 1 if that fits, else none (the comparator fallback).
std::optional<TimeKeyPlan> plan_time_sort_keys(std::span<const std::int64_t> times, std::size_t n);

inline std::uint64_t pack_time_row_key(std::int64_t time, std::uint64_t row, const TimeKeyPlan& plan) {
  const std::uint64_t time_key =
      time == kNullTime
          ? 0
          : plan.has_null +
                (static_cast<std::uint64_t>(time) - static_cast<std::uint64_t>(plan.min_time)) / plan.divisor;
  return plan.row_bits >= 64 ? row : row | (time_key << plan.row_bits);
}

// Keys of all rows in row order (key of row r at position r).
std::vector<std::uint64_t> pack_time_row_keys(std::span<const std::int64_t> times, const TimeKeyPlan& plan);

// The counting sort by code and the per-group time sort, with counters of
// type Counter (std::uint32_t or std::uint64_t): 32-bit counters serve while
// every count and slot fits, i.e. below 2^32 rows. `groups` is one past the
// largest code (a code at or above it is skipped, a slot beyond the rows is
// not written: borrowed codes may change meanwhile); the times of the
// comparator path must not change while this runs (a private copy). `plan`
// is the column's key plan, none for the comparator path.
template <class Counter>
GroupedRows group_and_sort(std::span<const std::uint32_t> codes, std::span<const std::int64_t> times,
                           std::uint64_t groups, const std::optional<TimeKeyPlan>& plan);

// One mutable slice of `buffer` per range; ranges must be in order and inside
// the buffer (anything else is a broken invariant: std::logic_error).
std::vector<std::span<std::uint64_t>> split_into_group_slices(std::span<std::uint64_t> buffer,
                                                              std::span<const RowRange> ranges);

// Sorts one group's keys ascending.
void sort_group_keys(std::span<std::uint64_t> keys);

// Sorts the keys inside each range, groups in parallel, longest first.
void sort_keys_per_group(std::span<std::uint64_t> keys, std::span<const RowRange> ranges);

// Keys back to row numbers, in place (row_bits <= 63).
void unpack_sorted_rows(std::span<std::uint64_t> keys, unsigned row_bits);

// Orders one slice of row numbers by (times[row], row).
void argsort_rows_by_time(std::span<std::uint64_t> rows, std::span<const std::int64_t> times, bool single_group);

void argsort_groups_parallel(std::span<const std::span<std::uint64_t>> slices, std::span<const std::int64_t> times,
                             bool single_group);

}  // namespace time_ordering

}  // namespace trekora::grouping
