// Arithmetic that clamps instead of wrapping.
//
// Times are signed 64-bit values that callers choose, so a sum of a time and
// a duration can leave the range; clamping to its ends keeps comparisons
// meaningful (a window that would end after the last representable second
// ends there) where wrapping would turn a far future into a far past. Counts
// and sizes are unsigned: clamped at the top, a bound that overflows stays a
// bound (and is refused as too large) instead of turning small.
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

// a + b, clamped at the largest unsigned 64-bit value.
constexpr std::uint64_t saturating_add_u64(std::uint64_t a, std::uint64_t b) {
  std::uint64_t sum = 0;
  return __builtin_add_overflow(a, b, &sum) ? std::numeric_limits<std::uint64_t>::max() : sum;
}

// a * b, clamped at the largest unsigned 64-bit value.
constexpr std::uint64_t saturating_mul_u64(std::uint64_t a, std::uint64_t b) {
  std::uint64_t product = 0;
  return __builtin_mul_overflow(a, b, &product) ? std::numeric_limits<std::uint64_t>::max() : product;
}

}  // namespace trekora::common
