// Waiting times: the seconds between consecutive records of one user.
//
// For kept rows r0, r1, ... of a user (in the user's order) the j-th waiting
// time is (ms[r(j+1)] - ms[r(j)]) / 1000.0. The difference is taken exactly,
// in 128 bits, before the one rounding division: two instants anywhere in the
// int64 range never overflow, and subtracting two rounded second values
// instead would lose milliseconds for instants far from the epoch. Values
// pass as computed (zero, negative for unsorted rows); a user with m kept
// rows has max(m - 1, 0) of them.
//
// A row is kept when it is valid (not null). Every valid value is an instant,
// the smallest int64 included: only a null row is skipped.
#pragma once

#include "core/common/refusal.hpp"
#include "core/common/uninitialized.hpp"
#include "core/grouping/for_each_user.hpp"
#include "core/measures/frame.hpp"

#include <cstdint>
#include <span>
#include <vector>

namespace trekora::measures {

inline double seconds_between(std::int64_t earlier_ms, std::int64_t later_ms) {
  // The same exact difference either way; 128 bits only when it leaves int64.
  std::int64_t difference = 0;
  if (!__builtin_sub_overflow(later_ms, earlier_ms, &difference)) return static_cast<double>(difference) / 1000.0;
  return static_cast<double>(static_cast<__int128>(later_ms) - static_cast<__int128>(earlier_ms)) / 1000.0;
}

// Millisecond timestamps and their validity (empty: no nulls).
struct MillisecondColumn {
  std::span<const std::int64_t> ms;
  RowMask valid;
};

// Per-user lists whose values buffer is written in full before it is read.
using WaitingTimes = grouping::UserOffsets<double, common::UninitializedVector<double>>;

// In parallel over users, as per-user lists. Without nulls the offsets follow
// from the grouping and every user writes its own slice of one buffer.
// Repeats the grouping checks against the number of timestamps.
common::Result<WaitingTimes> waiting_times(const MillisecondColumn& times, const grouping::UserRanges& ranges);

// The same values, users one after another on the calling thread.
common::Result<common::UninitializedVector<double>> waiting_times_flat(const MillisecondColumn& times,
                                                                      const grouping::UserRanges& ranges);

}  // namespace trekora::measures
