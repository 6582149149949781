// Five-minute timelines of staypoint intervals.
//
// Every interval [start, end] (milliseconds since the epoch, UTC) covers the
// slot times that are multiples of 5 minutes inside it, both ends included.
// A user's slot times occur once, taken by the first of the user's rows that
// covers them. The imputing form fills the gaps between a user's first and
// last observed slot with the location the user most often had at that hour
// (night, late morning, afternoon) and returns runs of equal locations, so a
// sparse history of years stays small.
#pragma once

#include "core/common/refusal.hpp"
#include "core/grouping/for_each_user.hpp"

#include <cstdint>
#include <span>
#include <vector>

namespace trekora::preprocessing {

inline constexpr std::int64_t kSlotMs = 300000;

struct Slot {
  std::int64_t time_ms;
  std::uint64_t row;
};

// The user's slots in the order rows, then times within a row. Rows whose
// start or end is the smallest int64 (the missing-time marker) are skipped.
std::vector<Slot> expand_5min_slices(std::span<const std::int64_t> starts, std::span<const std::int64_t> ends,
                                     const grouping::UserRows& rows);

struct SlotRun {
  std::int64_t start_ms;
  std::uint32_t location;
  std::uint32_t length;
};

// The user's imputed runs in time order.
std::vector<SlotRun> impute_5min_runs(std::span<const std::int64_t> starts, std::span<const std::int64_t> ends,
                                      std::span<const std::uint32_t> locations, const grouping::UserRows& rows);

// Flat columns, users in `ends` order.
struct ExpandedSlots {
  std::vector<std::uint64_t> user;
  std::vector<std::int64_t> time_ms;
  std::vector<std::uint64_t> source_row;
};
struct ImputedRuns {
  std::vector<std::uint64_t> user_range_idx;
  std::vector<std::int64_t> run_start_ms;
  std::vector<std::uint32_t> location_code;
  std::vector<std::uint32_t> run_length;
};

// Both refuse (MemoryError), before any work, a call whose slots could not
// be held in memory (an interval spanning centuries, say); the bound counts
// each user's slots at most once. The imputing form also bounds its runs,
// which grow with the days between a user's stays. Both read the times once,
// into a private copy, so a caller changing them during the call cannot
// outgrow the bound.
common::Result<ExpandedSlots> expand_5min_batch(std::span<const std::int64_t> starts,
                                                std::span<const std::int64_t> ends, const grouping::UserRanges& users);
common::Result<ImputedRuns> impute_5min_batch(std::span<const std::int64_t> starts, std::span<const std::int64_t> ends,
                                              std::span<const std::uint32_t> locations,
                                              const grouping::UserRanges& users);

}  // namespace trekora::preprocessing
