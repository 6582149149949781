// Signed time arithmetic that clamps instead of wrapping.
//
// Times are signed 64-bit values that callers choose, so a sum of a time and
// a duration can leave the range; clamping to its ends keeps comparisons
// meaningful (a window that would end after the last representable second
// ends there) where wrapping would turn a far future into a far past.
#pragma once

#include <cstdint>
#include <limits>

namespace trekora::common {

// a + b, clamped to the signed 64-bit range.
constexpr std::int64_t saturating_add(std::int64_t a, std::int64_t b) {
  std::int64_t sum = 0;
  if (__builtin_add_overflow(a, b, &sum)) {
    return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
  }
  return sum;
}

// a - b, clamped to the signed 64-bit range.
constexpr std::int64_t saturating_sub(std::int64_t a, std::int64_t b) {
  std::int64_t difference = 0;
  if (__builtin_sub_overflow(a, b, &difference)) {
    return b > 0 ? std::numeric_limits<std::int64_t>::min() : std::numeric_limits<std::int64_t>::max();
  }
  return difference;
}

}  // namespace trekora::common
