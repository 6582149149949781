// Cheap whole-column checks of the promises the presorted kernels rely on:
// finite coordinates, and times non-decreasing over the column or inside
// each run of `ends`.
//
// Each scan runs in parallel over chunks (or runs) that share one one-way
// stop flag, so a failing column costs about the scan up to its first
// counterexample. Inside a chunk the comparisons are OR-combined without an
// exit per element, which vectorises.
#pragma once

#include <cstdint>
#include <span>

namespace trekora::grouping {

// Every value finite (not NaN, not infinite); true for no values.
bool all_finite(std::span<const double> values);

// time[j] >= time[j - 1] for every adjacent pair, times compared as signed
// 64-bit (a null, stored as the smallest value, is earlier than any time).
bool timestamps_sorted(std::span<const std::int64_t> times);

// Non-decreasing inside every run [ends[k-1], ends[k]) (the first run starts
// at 0); pairs across runs and rows after the last end are not compared. An
// end beyond the column makes the answer false and is never used to read a
// time; a decreasing end only starts a run that is skipped.
bool timestamps_sorted_within_ends(std::span<const std::int64_t> times, std::span<const std::uint64_t> ends);

}  // namespace trekora::grouping
