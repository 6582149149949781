#include "core/grouping/timestamp_scans.hpp"

#include "core/common/parallel.hpp"

#include <algorithm>
#include <bit>

namespace trekora::grouping {

namespace {

constexpr std::size_t kFiniteChunk = 8192;
// Up to this many rows the sorted-order test is one sequential pass.
constexpr std::size_t kSequentialSortedMax = 32767;
constexpr std::size_t kMinSortedChunk = 8192;
// About this many chunks per worker balance the load.
constexpr std::size_t kSortedChunksPerWorker = 16;

// A double is finite when its magnitude bits are below those of infinity.
bool has_non_finite(const double* values, std::size_t count) {
  constexpr std::uint64_t kMagnitude = 0x7fffffffffffffffULL;
  constexpr std::uint64_t kInfinity = 0x7ff0000000000000ULL;
  bool found = false;
  for (std::size_t i = 0; i < count; ++i) {
    found |= (std::bit_cast<std::uint64_t>(values[i]) & kMagnitude) >= kInfinity;
  }
  return found;
}

// Some j in [begin, end) (begin >= 1) with time[j] < time[j - 1].
bool has_descent(const std::int64_t* times, std::size_t begin, std::size_t end) {
  bool found = false;
  for (std::size_t j = begin; j < end; ++j) found |= times[j] < times[j - 1];
  return found;
}

}  // namespace

bool all_finite(std::span<const double> values) {
  const std::size_t n = values.size();
  return !common::parallel_any(common::chunk_count(n, kFiniteChunk), [&](std::size_t c) {
    const std::size_t begin = c * kFiniteChunk;
    return has_non_finite(values.data() + begin, std::min(n, begin + kFiniteChunk) - begin);
  });
}

bool timestamps_sorted(std::span<const std::int64_t> times) {
  const std::size_t n = times.size();
  if (n <= 1) return true;
  if (n <= kSequentialSortedMax) return !has_descent(times.data(), 1, n);
  // Position j is compared with j - 1, so the pair across each seam belongs
  // to the later chunk and no pair is missed.
  const std::size_t chunk_len = std::max(n / (kSortedChunksPerWorker * common::thread_count()), kMinSortedChunk);
  return !common::parallel_any(common::chunk_count(n, chunk_len), [&](std::size_t c) {
    const std::size_t begin = std::max<std::size_t>(c * chunk_len, 1);
    return has_descent(times.data(), begin, std::min(n, (c + 1) * chunk_len));
  });
}

bool timestamps_sorted_within_ends(std::span<const std::int64_t> times, std::span<const std::uint64_t> ends) {
  const std::uint64_t n = times.size();
  if (!ends.empty() && ends.back() > n) return false;
  return !common::parallel_any(ends.size(), [&](std::size_t k) {
    const std::uint64_t start = k == 0 ? 0 : ends[k - 1];
    const std::uint64_t end = ends[k];
    if (end > n) return true;  // only behind a decreasing end: never read
    if (start >= end || end - start < 2) return false;
    return has_descent(times.data(), start + 1, end);
  });
}

}  // namespace trekora::grouping
