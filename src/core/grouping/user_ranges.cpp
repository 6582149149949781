/*
 * Checks and converts the group end lists and row ranges that grouped kernels take. One shared
 * scan, check_ends, walks the ends once and refuses the first end below its predecessor or above a
 * bound, using the caller's message. The validators differ in that bound: the index count for
 * indexed ends, n for presorted ends, and covering ends must also finish exactly at n. The
 * converters turn ends into half-open ranges, each starting at the previous end.
 */
#include "core/grouping/user_ranges.hpp"

namespace trekora::grouping {

namespace {

// The first end that decreases (`decrease`) or exceeds `bound` (`beyond`).
common::Status check_ends(std::span<const std::uint64_t> ends, std::uint64_t bound, const char* decrease,
                          const char* beyond) {
  // Starting at 0 means the first end only has to be within the bound; for a single end, a
  // decrease is reported before an overrun.
  std::uint64_t previous = 0;
  for (const std::uint64_t end : ends) {
    if (end < previous) return common::refuse(decrease);
    if (end > bound) return common::refuse(beyond);
    previous = end;
  }
  return {};
}

}  // namespace

std::vector<std::uint64_t> range_ends(std::span<const RowRange> ranges) {
  std::vector<std::uint64_t> ends(ranges.size());
  for (std::size_t k = 0; k < ranges.size(); ++k) ends[k] = ranges[k].end;
  return ends;
}

common::Status validate_indexed_ranges(std::uint64_t n, std::span<const std::uint64_t> indices,
                                       std::span<const std::uint64_t> ends, const IndexedRangesTexts& texts) {
  // Here the ends index into `indices`, so they are bounded by its size, not by n: ends {2, 5}
  // need at least 5 indices.
  TREKORA_TRY(check_ends(ends, indices.size(), texts.ends_decrease, texts.end_beyond));
  // Four at a time, combining the comparisons without a branch per element;
  // any hit is the first failure, since all remaining checks share a message.
  const std::uint64_t* values = indices.data();
  const std::size_t count = indices.size();
  std::size_t i = 0;
  for (; i + 4 <= count; i += 4) {
    const bool out = (values[i] >= n) | (values[i + 1] >= n) | (values[i + 2] >= n) | (values[i + 3] >= n);
    if (out) return common::refuse(texts.index_beyond);
  }
  for (; i < count; ++i) {
    if (values[i] >= n) return common::refuse(texts.index_beyond);
  }
  return {};
}

common::Status validate_presorted_ends(std::uint64_t n, std::span<const std::uint64_t> ends,
                                       const PresortedEndsTexts& texts) {
  return check_ends(ends, n, texts.ends_decrease, texts.end_beyond);
}

common::Result<std::vector<RowRange>> ends_to_ranges(std::span<const std::uint64_t> ends, const char* ends_decrease) {
  std::vector<RowRange> ranges;
  ranges.reserve(ends.size());
  std::uint64_t previous = 0;
  for (const std::uint64_t end : ends) {
    // Only the order is checked here; no end is compared with any bound.
    if (end < previous) return common::refuse(ends_decrease);
    ranges.push_back({previous, end});
    previous = end;
  }
  return ranges;
}

common::Status validate_covering_ends(std::span<const std::uint64_t> ends, std::uint64_t n,
                                      const CoveringEndsTexts& texts) {
  TREKORA_TRY(check_ends(ends, n, texts.end_out_of_order, texts.end_out_of_order));
  // No ends count as a last end of 0, so they pass only for n = 0; both ordering failures above
  // share one message.
  if ((ends.empty() ? 0 : ends.back()) != n) return common::refuse(texts.last_end_short);
  return {};
}

common::Result<std::vector<RowRange>> group_ends_to_ranges(std::span<const std::uint64_t> ends, std::uint64_t n,
                                                           const CoveringEndsTexts& texts) {
  TREKORA_TRY(validate_covering_ends(ends, n, texts));
  std::vector<RowRange> ranges(ends.size());
  // For example, ends {3, 3, 7} with n = 7 give {0, 3}, {3, 3}, {3, 7}; the empty range is kept.
  for (std::size_t k = 0; k < ends.size(); ++k) ranges[k] = {k == 0 ? 0 : ends[k - 1], ends[k]};
  return ranges;
}

common::Status validate_presorted_ends_for_coordinates(std::uint64_t latitude_count, std::uint64_t longitude_count,
                                                       std::span<const std::uint64_t> ends,
                                                       const PresortedEndsTexts& texts) {
  // The lengths are compared first, so bounding the ends by the latitude count also bounds them by
  // the longitude count.
  if (latitude_count != longitude_count) return common::refuse(texts.lengths_differ);
  return validate_presorted_ends(latitude_count, ends, texts);
}

common::Status validate_ranges_for_coordinates(std::uint64_t latitude_count, std::uint64_t longitude_count,
                                               std::span<const RowRange> ranges, const RangesTexts& texts) {
  if (latitude_count != longitude_count) return common::refuse(texts.lengths_differ);
  for (const RowRange& range : ranges) {
    // Each range is checked on its own; overlap and order between ranges are not checked.
    if (range.start > range.end) return common::refuse(texts.start_after_end);
    if (range.end > latitude_count) return common::refuse(texts.end_beyond);
  }
  return {};
}

}  // namespace trekora::grouping
