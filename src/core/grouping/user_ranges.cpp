#include "core/grouping/user_ranges.hpp"

namespace trekora::grouping {

namespace {

constexpr const char* kEndsDecrease = "range ends must be monotonically non-decreasing";
constexpr const char* kLengthsDiffer = "latitudes and longitudes must have the same length";

// The first end that decreases or exceeds `bound`, reported with `beyond`.
ValidationError check_ends(std::span<const std::uint64_t> ends, std::uint64_t bound, const char* beyond) {
  std::uint64_t previous = 0;
  for (const std::uint64_t end : ends) {
    if (end < previous) return kEndsDecrease;
    if (end > bound) return beyond;
    previous = end;
  }
  return std::nullopt;
}

}  // namespace

std::vector<std::uint64_t> range_ends(std::span<const RowRange> ranges) {
  std::vector<std::uint64_t> ends(ranges.size());
  for (std::size_t k = 0; k < ranges.size(); ++k) ends[k] = ranges[k].end;
  return ends;
}

ValidationError validate_indexed_ranges(std::uint64_t n, std::span<const std::uint64_t> indices,
                                        std::span<const std::uint64_t> ends) {
  if (auto error = check_ends(ends, indices.size(), "range end must be within index array bounds")) return error;
  // Four at a time, combining the comparisons without a branch per element;
  // any hit is the first failure, since all remaining checks share a message.
  const std::uint64_t* values = indices.data();
  const std::size_t count = indices.size();
  std::size_t i = 0;
  for (; i + 4 <= count; i += 4) {
    const bool out = (values[i] >= n) | (values[i + 1] >= n) | (values[i + 2] >= n) | (values[i + 3] >= n);
    if (out) return "index must be within coordinate array bounds";
  }
  for (; i < count; ++i) {
    if (values[i] >= n) return "index must be within coordinate array bounds";
  }
  return std::nullopt;
}

ValidationError validate_presorted_ends(std::uint64_t n, std::span<const std::uint64_t> ends) {
  return check_ends(ends, n, "range end must be within array bounds");
}

RangesOrError ends_to_ranges(std::span<const std::uint64_t> ends) {
  RangesOrError result;
  result.ranges.reserve(ends.size());
  std::uint64_t previous = 0;
  for (const std::uint64_t end : ends) {
    if (end < previous) return {{}, kEndsDecrease};
    result.ranges.push_back({previous, end});
    previous = end;
  }
  return result;
}

ValidationError validate_presorted_ends_for_coordinates(std::uint64_t latitude_count, std::uint64_t longitude_count,
                                                        std::span<const std::uint64_t> ends) {
  if (latitude_count != longitude_count) return kLengthsDiffer;
  return validate_presorted_ends(latitude_count, ends);
}

ValidationError validate_ranges_for_coordinates(std::uint64_t latitude_count, std::uint64_t longitude_count,
                                                std::span<const RowRange> ranges) {
  if (latitude_count != longitude_count) return kLengthsDiffer;
  for (const RowRange& range : ranges) {
    if (range.start > range.end) return "range start must be less than or equal to range end";
    if (range.end > latitude_count) return "range end must be within coordinate array bounds";
  }
  return std::nullopt;
}

}  // namespace trekora::grouping
