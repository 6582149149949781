// How many distinct values a column holds, guessed from 4096 sampled rows,
// so that a hash map can be created at its final size. The guess sizes maps
// and nothing else: no code depends on it.
//
// Columns of at most 4096 rows answer their row count. Longer ones draw 4096
// rows with replacement from the 64-bit LCG
//     state <- state * 0x5851f42d4c957f2d + 1   (mod 2^64, advanced before each draw)
//     row    = (state >> 33) mod n               (state starts at n ^ 0x9e3779b97f4a7c15)
// and count the sampled keys (all null rows are one key). With d distinct
// sampled keys, f1 seen once and f2 seen twice, the Chao1 estimate
//     e = d + f1^2 / (2 f2)          when f2 > 0
//     e = d + f1 (f1 - 1) / 2        when f2 = 0
// is rounded to nearest and clamped to [d, 4194304].
#pragma once

#include "core/factorization/hashing.hpp"

#include <absl/container/flat_hash_map.h>

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace trekora::factorization {

inline constexpr std::uint64_t kEstimateSample = 4096;
inline constexpr std::uint64_t kEstimateCap = 4194304;

// The estimate over n rows; `is_null(row)` and `key(row)` read the column.
template <class IsNull, class KeyOf>
std::uint64_t estimate_distinct_count(std::uint64_t n, IsNull&& is_null, KeyOf&& key) {
  if (n <= kEstimateSample) return n;
  using Key = decltype(key(std::uint64_t{0}));
  absl::flat_hash_map<Key, std::uint32_t, typename HashOf<Key>::type> counts(kEstimateSample);
  std::uint32_t null_count = 0;
  std::uint64_t state = n ^ 0x9e3779b97f4a7c15ull;
  for (std::uint64_t draw = 0; draw < kEstimateSample; ++draw) {
    state = state * 0x5851f42d4c957f2dull + 1;
    const std::uint64_t row = (state >> 33) % n;
    if (is_null(row)) ++null_count;
    else ++counts[key(row)];
  }
  std::uint64_t d = counts.size();
  std::uint64_t f1 = 0;
  std::uint64_t f2 = 0;
  for (const auto& entry : counts) {
    f1 += entry.second == 1;
    f2 += entry.second == 2;
  }
  if (null_count > 0) {
    ++d;
    f1 += null_count == 1;
    f2 += null_count == 2;
  }
  const double dd = static_cast<double>(d);
  const double ff1 = static_cast<double>(f1);
  const double ff2 = static_cast<double>(f2);
  const double e = f2 > 0 ? (ff1 * ff1) / (ff2 + ff2) + dd : ((ff1 - 1.0) * ff1) * 0.5 + dd;
  const auto rounded = static_cast<std::uint64_t>(std::max(std::round(e), 0.0));
  return std::clamp<std::uint64_t>(rounded, d, kEstimateCap);
}

// The estimate of a column (see columns.hpp).
template <class Column>
std::uint64_t estimate_distinct_count(const Column& column) {
  return estimate_distinct_count(
      column.size(), [&](std::uint64_t row) { return column.is_null(row); },
      [&](std::uint64_t row) { return column.key(row); });
}

}  // namespace trekora::factorization
