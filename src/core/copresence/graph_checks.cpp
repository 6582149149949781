/*
 * Implements the shared co-presence checks: each returns an empty Status on success or a refusal
 * with a fixed message, so callers can run them in their own order. daily_window_range turns a
 * stay table into consecutive UTC days and refuses a span beyond kMaxWindowCount before anything
 * is sized by it. ensure_allocatable_product throws instead of returning a refusal.
 */
#include "core/copresence/graph_checks.hpp"

#include "core/common/allocation.hpp"

#include <algorithm>
#include <limits>
#include <string>

namespace trekora::copresence {

using common::refuse;
using common::Status;

Status check_node_count(std::uint64_t node_count) {
  if (node_count > kMaxNodeCount) return refuse("node_count must be at most 4294967296");
  return {};
}

namespace {

bool any_at_or_above(std::span<const std::uint32_t> codes, std::uint64_t bound) {
  // No uint32 value can reach a bound above 0xffffffff, so the scan is skipped. For example,
  // node_count = 2^32 accepts every code.
  if (bound > 0xffffffffULL) return false;
  return std::any_of(codes.begin(), codes.end(), [bound](std::uint32_t v) { return v >= bound; });
}

}  // namespace

Status check_endpoints(std::span<const std::uint32_t> edge_from, std::span<const std::uint32_t> edge_to,
                       std::uint64_t node_count) {
  if (any_at_or_above(edge_from, node_count) || any_at_or_above(edge_to, node_count)) {
    return refuse("edge endpoints must be smaller than node_count");
  }
  return {};
}

Status check_user_codes(std::span<const std::uint32_t> users, std::uint64_t node_count) {
  if (any_at_or_above(users, node_count)) return refuse("user codes must be smaller than node_count");
  return {};
}

Status check_stay_lengths(std::uint64_t users, std::uint64_t locations, std::uint64_t starts_ms,
                          std::uint64_t ends_ms) {
  if (locations != users || starts_ms != users || ends_ms != users) {
    return refuse("users, locations, starts_ms and ends_ms must have the same length");
  }
  return {};
}

Status check_min_contact(std::int64_t min_contact_ms) {
  if (min_contact_ms <= 0) return refuse("min_contact_ms must be positive");
  return {};
}

Status check_stay_order(std::span<const std::int64_t> starts_ms, std::span<const std::int64_t> ends_ms) {
  // Rows past the shorter column are not checked; callers pass equal lengths.
  const std::size_t n = std::min(starts_ms.size(), ends_ms.size());
  for (std::size_t i = 0; i < n; ++i) {
    if (ends_ms[i] < starts_ms[i]) return refuse("ends_ms must be >= starts_ms");
  }
  return {};
}

Status check_edge_lengths(std::uint64_t edge_from, std::uint64_t edge_to) {
  if (edge_from != edge_to) return refuse("edge_from and edge_to must have the same length");
  return {};
}

common::Result<WindowRange> daily_window_range(std::span<const std::int64_t> starts_ms,
                                               std::span<const std::int64_t> ends_ms) {
  const std::size_t n = std::min(starts_ms.size(), ends_ms.size());
  // With no rows there are no windows: count 0, first_day 0.
  if (n == 0) return WindowRange{};
  std::int64_t smallest_start = starts_ms[0];
  std::int64_t largest_last_ms = 0;
  bool any_end = false;
  for (std::size_t i = 0; i < n; ++i) {
    smallest_start = std::min(smallest_start, starts_ms[i]);
    const std::int64_t end = ends_ms[i];
    // A stay is [start, end), so its last touched millisecond is end - 1, which would overflow at
    // INT64_MIN. Such a row is skipped: it can only be the zero-length stay [INT64_MIN,
    // INT64_MIN).
    if (end == std::numeric_limits<std::int64_t>::min()) continue;
    // For example, [0, 86 400 000) ends exactly at midnight and gives end - 1 = 86 399 999, which
    // is still day 0, so no empty extra window appears.
    largest_last_ms = any_end ? std::max(largest_last_ms, end - 1) : end - 1;
    any_end = true;
  }
  const std::int64_t first_day = day_number(smallest_start);
  // If every end was skipped, the span is the single day of the smallest start.
  const std::int64_t last_day = any_end ? day_number(largest_last_ms) : first_day;
  // Day numbers lie within ±1.1e11, so the difference cannot overflow.
  if (last_day < first_day) return WindowRange{first_day, 0};
  const auto count = static_cast<std::uint64_t>(last_day - first_day) + 1;
  if (count > kMaxWindowCount) {
    return refuse("the stays span " + std::to_string(count) + " days; at most " + std::to_string(kMaxWindowCount) +
                  " daily windows are supported");
  }
  return WindowRange{first_day, count};
}

Status check_edge_offsets(std::span<const std::uint64_t> edge_offsets, std::uint64_t edge_count,
                          OffsetsMessage message, std::uint64_t expected_windows) {
  // The front and back are checked first, so size() - 1 on the next line never wraps.
  bool ok = !edge_offsets.empty() && edge_offsets.front() == 0 && edge_offsets.back() == edge_count;
  if (ok && message == OffsetsMessage::PerWindow) ok = edge_offsets.size() - 1 == expected_windows;
  if (ok) ok = std::is_sorted(edge_offsets.begin(), edge_offsets.end());
  if (ok) return {};
  if (message == OffsetsMessage::Aggregation) {
    return refuse("edge_offsets must start at 0, end at edge count, and be non-decreasing");
  }
  return refuse("edge_offsets must start at 0, end at edge count, and have one entry per window plus one");
}

void ensure_allocatable_product(std::uint64_t a, std::uint64_t b, std::uint64_t per_item, const char* what) {
  std::uint64_t count = 0;
  // The product is formed exactly, or refused beyond 2^64. ensure_allocatable then weighs count ×
  // per_item bytes.
  if (__builtin_mul_overflow(a, b, &count)) {
    throw common::AllocationFailure("cannot allocate " + std::to_string(a) + " x " + std::to_string(b) +
                                    " elements for " + what + " (more than 2^64 elements)");
  }
  common::ensure_allocatable(count, per_item, what);
}

}  // namespace trekora::copresence
