// The checks every co-presence function shares, written once.
//
// Node ids are the user codes themselves (unsigned 32-bit), so a graph has at
// most 2^32 nodes; every function that takes a `node_count` refuses a larger
// one, and refuses endpoints or user codes at or above it, before any work.
// Daily windows run from the first day of the stays to the last, so one stray
// timestamp decades away would otherwise create one window per day in
// between: the window count is bounded (`kMaxWindowCount`) and refused before
// anything of that size is allocated. Time sums saturate at the ends of the
// signed 64-bit range instead of wrapping.
#pragma once

#include "core/common/refusal.hpp"
#include "core/common/saturating.hpp"

#include <cstdint>
#include <limits>
#include <span>

namespace trekora::copresence {

// One UTC day in milliseconds.
inline constexpr std::int64_t kDayMs = 86'400'000;

// The largest node count: node ids are unsigned 32-bit.
inline constexpr std::uint64_t kMaxNodeCount = std::uint64_t{1} << 32;

// The largest number of daily windows a set of stays may span (about 179
// years of days). Every window costs memory in each event graph and in each
// reference replica, so a span beyond it is refused rather than allocated.
inline constexpr std::uint64_t kMaxWindowCount = std::uint64_t{1} << 16;

using common::saturating_add;

// floor(t / kDayMs), towards negative infinity (t = -1 lies in day -1).
constexpr std::int64_t day_number(std::int64_t t) {
  const std::int64_t q = t / kDayMs;
  return (t % kDayMs < 0) ? q - 1 : q;
}

// day × kDayMs, clamped to the signed 64-bit range (only the outermost days
// of the range do not fit).
constexpr std::int64_t day_start_ms(std::int64_t day) {
  std::int64_t start = 0;
  if (__builtin_mul_overflow(day, kDayMs, &start)) {
    return day > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
  }
  return start;
}

// The consecutive days a set of stays spans: window k is day first_day + k.
struct WindowRange {
  std::int64_t first_day = 0;
  std::uint64_t count = 0;
};

// ValueError "node_count must be at most 4294967296" above 2^32.
common::Status check_node_count(std::uint64_t node_count);

// ValueError "edge endpoints must be smaller than node_count" when an entry
// of `edge_from` (scanned first) or of `edge_to` is >= node_count.
common::Status check_endpoints(std::span<const std::uint32_t> edge_from, std::span<const std::uint32_t> edge_to,
                               std::uint64_t node_count);

// ValueError "user codes must be smaller than node_count".
common::Status check_user_codes(std::span<const std::uint32_t> users, std::uint64_t node_count);

// The stay-table checks, each on its own so that callers interleave their
// own checks in their order:
// "users, locations, starts_ms and ends_ms must have the same length";
common::Status check_stay_lengths(std::uint64_t users, std::uint64_t locations, std::uint64_t starts_ms,
                                  std::uint64_t ends_ms);
// "min_contact_ms must be positive";
common::Status check_min_contact(std::int64_t min_contact_ms);
// "ends_ms must be >= starts_ms" (row order), given equal lengths.
common::Status check_stay_order(std::span<const std::int64_t> starts_ms, std::span<const std::int64_t> ends_ms);

// "edge_from and edge_to must have the same length".
common::Status check_edge_lengths(std::uint64_t edge_from, std::uint64_t edge_to);

// The daily windows of a stay table with equal column lengths: first_day is
// the day of the smallest start, the last day the largest day of (end - 1)
// (rows ending at INT64_MIN skipped); no rows give no window. A span above
// kMaxWindowCount days is a ValueError "the stays span {n} days; at most
// 65536 daily windows are supported".
common::Result<WindowRange> daily_window_range(std::span<const std::int64_t> starts_ms,
                                               std::span<const std::int64_t> ends_ms);

// Offsets of an edge set (W + 1 entries, first 0, last the edge count,
// non-decreasing). `expected_windows`, when given, must be the number of
// windows (offsets one longer). The two callers word the refusal
// differently:
//   aggregation: "edge_offsets must start at 0, end at edge count, and be non-decreasing"
//   reference graphs: "edge_offsets must start at 0, end at edge count, and have one entry per window plus one"
enum class OffsetsMessage { Aggregation, PerWindow };
common::Status check_edge_offsets(std::span<const std::uint64_t> edge_offsets, std::uint64_t edge_count,
                                  OffsetsMessage message, std::uint64_t expected_windows = 0);

// Throws common::AllocationFailure ("cannot allocate ... for <what>") unless
// count × per_item bytes, for count = a × b computed without overflow, can be
// allocated: for caller-sized products such as windows × nodes.
void ensure_allocatable_product(std::uint64_t a, std::uint64_t b, std::uint64_t per_item, const char* what);

}  // namespace trekora::copresence
