#include "core/grouping/time_ordering.hpp"

#include "core/common/allocation.hpp"
#include "core/common/parallel.hpp"
#include "core/grouping/uid_codes.hpp"
#include "core/grouping/user_indices.hpp"

#include <algorithm>
#include <bit>
#include <numeric>
#include <stdexcept>
#include <string>

namespace trekora::grouping {

namespace time_ordering {

namespace {

// Time scans (extent, divisibility) work on chunks of this many times.
constexpr std::size_t kTimeChunk = 16384;
// A chunk of the counting sort holds at least this many rows.
constexpr std::size_t kMinGroupChunk = 16384;
// All count tables together stay within 2^26 bytes (64 MiB) unless a single
// table already needs more.
constexpr std::uint64_t kCountTableBudget = std::uint64_t{1} << 26;
constexpr std::size_t kInsertionSortMax = 24;
constexpr std::size_t kParallelSortMin = 65536;
// Beyond this many groups, ordering them by size costs more than it saves.
constexpr std::size_t kLongestFirstMax = 8192;

constexpr std::uint64_t ceil_div(std::uint64_t a, std::uint64_t b) { return a / b + (a % b != 0 ? 1 : 0); }

// The packed key with the division by a compile-time divisor, so that the
// fused scatter loop multiplies instead of dividing.
template <std::uint64_t Divisor>
struct KeyPacker {
  std::uint64_t min_time;
  std::uint64_t has_null;
  unsigned row_bits;

  std::uint64_t operator()(std::int64_t time, std::uint64_t row) const {
    const std::uint64_t offset = static_cast<std::uint64_t>(time) - min_time;
    const std::uint64_t time_key = time == kNullTime ? 0 : has_null + offset / Divisor;
    return row_bits >= 64 ? row : row | (time_key << row_bits);
  }
};

template <class Fn>
void with_key_packer(const TimeKeyPlan& plan, Fn&& fn) {
  const auto min_time = static_cast<std::uint64_t>(plan.min_time);
  switch (plan.divisor) {
    case 1000000000: fn(KeyPacker<1000000000>{min_time, plan.has_null, plan.row_bits}); return;
    case 1000000: fn(KeyPacker<1000000>{min_time, plan.has_null, plan.row_bits}); return;
    case 1000: fn(KeyPacker<1000>{min_time, plan.has_null, plan.row_bits}); return;
    case 1: fn(KeyPacker<1>{min_time, plan.has_null, plan.row_bits}); return;
    default: throw std::logic_error("time key divisor must be 1, 1000, 1000000 or 1000000000");
  }
}

// Whether some non-null time of [begin, end) is not a multiple of Divisor;
// the comparisons are combined without an exit per element.
template <std::int64_t Divisor>
bool has_non_multiple(std::span<const std::int64_t> times, std::size_t begin, std::size_t end) {
  bool found = false;
  for (std::size_t i = begin; i < end; ++i) {
    const std::int64_t t = times[i];
    found |= (t != kNullTime) & (t % Divisor != 0);
  }
  return found;
}

// Scheduling order of the groups: longest first (stable, so equal lengths
// keep code order); the data is not touched.
void schedule_longest_first(std::vector<std::span<std::uint64_t>>& slices) {
  if (slices.size() < 2 || slices.size() > kLongestFirstMax) return;
  std::stable_sort(slices.begin(), slices.end(), [](const auto& a, const auto& b) { return a.size() > b.size(); });
}

void insertion_sort(std::span<std::uint64_t> keys) {
  for (std::size_t i = 1; i < keys.size(); ++i) {
    const std::uint64_t key = keys[i];
    std::size_t j = i;
    for (; j > 0 && keys[j - 1] > key; --j) keys[j] = keys[j - 1];
    keys[j] = key;
  }
}

struct ChunkGeometry {
  std::size_t chunk_len;
  std::size_t chunks;
};

// About one chunk per worker, never more chunks than rows per code, count
// tables within budget, and chunks long enough to be worth a task.
ChunkGeometry counting_chunks(std::size_t n, std::uint64_t groups, std::size_t counter_bytes) {
  const std::uint64_t cap = std::max<std::uint64_t>(1, kCountTableBudget / (counter_bytes * groups));
  const std::uint64_t wanted =
      std::min({std::max<std::uint64_t>(1, n / groups), static_cast<std::uint64_t>(common::thread_count()), cap});
  const std::size_t chunk_len = std::max<std::size_t>(ceil_div(n, wanted), kMinGroupChunk);
  return {chunk_len, common::chunk_count(n, chunk_len)};
}

}  // namespace

TimeExtent timestamp_min_max(std::span<const std::int64_t> times) {
  return common::parallel_reduce(
      times.size(), kTimeChunk, TimeExtent{},
      [&](std::size_t begin, std::size_t end) {
        TimeExtent extent;
        bool has_null = false;
        for (std::size_t i = begin; i < end; ++i) {
          const std::int64_t t = times[i];
          const bool is_null = t == kNullTime;
          extent.min = std::min(extent.min, is_null ? std::numeric_limits<std::int64_t>::max() : t);
          extent.max = std::max(extent.max, t);
          has_null |= is_null;
        }
        extent.has_null = has_null;
        return extent;
      },
      [](TimeExtent a, const TimeExtent& b) {
        return TimeExtent{std::min(a.min, b.min), std::max(a.max, b.max), a.has_null || b.has_null};
      });
}

bool timestamps_divisible_by(std::span<const std::int64_t> times, std::uint64_t divisor) {
  const std::size_t chunks = common::chunk_count(times.size(), kTimeChunk);
  auto chunk_fails = [&](auto has_non_multiple_in) {
    return common::parallel_any(chunks, [&](std::size_t c) {
      return has_non_multiple_in(c * kTimeChunk, std::min(times.size(), (c + 1) * kTimeChunk));
    });
  };
  switch (divisor) {
    case 1: return true;
    case 1000: return !chunk_fails([&](std::size_t b, std::size_t e) { return has_non_multiple<1000>(times, b, e); });
    case 1000000:
      return !chunk_fails([&](std::size_t b, std::size_t e) { return has_non_multiple<1000000>(times, b, e); });
    case 1000000000:
      return !chunk_fails([&](std::size_t b, std::size_t e) { return has_non_multiple<1000000000>(times, b, e); });
    default: throw std::logic_error("time key divisor must be 1, 1000, 1000000 or 1000000000");
  }
}

std::optional<TimeKeyPlan> plan_time_sort_keys(std::span<const std::int64_t> times, std::size_t n) {
  TimeKeyPlan plan;
  plan.row_bits = n >= 2 ? static_cast<unsigned>(std::bit_width(static_cast<std::uint64_t>(n - 1))) : 0;
  const TimeExtent extent = timestamp_min_max(times);
  if (extent.max < extent.min) return plan;  // every time is null: keys are rows

  plan.min_time = extent.min;
  plan.has_null = extent.has_null ? 1 : 0;
  const std::uint64_t range = static_cast<std::uint64_t>(extent.max) - static_cast<std::uint64_t>(extent.min);
  // Time keys must stay below 2^(64 - row_bits); one row leaves all 64 bits.
  const std::uint64_t bound = plan.row_bits == 0    ? std::numeric_limits<std::uint64_t>::max()
                              : plan.row_bits >= 64 ? 1
                                                    : std::uint64_t{1} << (64 - plan.row_bits);
  auto fits = [&](std::uint64_t divisor) { return plan.has_null + range / divisor < bound; };

  // The largest divisor shortens the time key most and leaves more room.
  for (const std::uint64_t divisor : {std::uint64_t{1000000000}, std::uint64_t{1000000}, std::uint64_t{1000}}) {
    if (fits(divisor) && timestamps_divisible_by(times, divisor)) {
      plan.divisor = divisor;
      return plan;
    }
  }
  if (fits(1)) return plan;
  return std::nullopt;
}

std::vector<std::uint64_t> pack_time_row_keys(std::span<const std::int64_t> times, const TimeKeyPlan& plan) {
  std::vector<std::uint64_t> keys(times.size());
  with_key_packer(plan, [&](auto pack) {
    common::parallel_for(times.size(), kTimeChunk, [&](std::size_t begin, std::size_t end) {
      for (std::size_t r = begin; r < end; ++r) keys[r] = pack(times[r], r);
    });
  });
  return keys;
}

template <class Counter>
GroupedRows group_and_sort(std::span<const std::uint32_t> codes, std::span<const std::int64_t> times,
                           std::uint64_t groups, const std::optional<TimeKeyPlan>& plan) {
  const std::size_t n = codes.size();
  const auto [chunk_len, chunks] = counting_chunks(n, groups, sizeof(Counter));
  const std::size_t G = groups;
  common::ensure_allocatable((chunks + 1) * G, sizeof(Counter));

  // Count pass: one zeroed table of per-code counts per chunk.
  std::vector<Counter> tables(chunks * G);
  common::parallel_for_chunks(n, chunk_len, [&](std::size_t c, std::size_t begin, std::size_t end) {
    Counter* table = tables.data() + c * G;
    for (std::size_t r = begin; r < end; ++r) {
      const std::uint32_t code = codes[r];
      if (code < G) ++table[code];
    }
  });

  // Offsets: each chunk's count becomes the number of rows of that code in
  // earlier chunks, then the code's start is added, so every table entry is
  // the first output slot of that chunk's rows of that code.
  std::vector<Counter> code_start(G, 0);
  for (std::size_t c = 0; c < chunks; ++c) {
    Counter* table = tables.data() + c * G;
    for (std::size_t g = 0; g < G; ++g) {
      const Counter count = table[g];
      table[g] = code_start[g];
      code_start[g] += count;
    }
  }
  GroupedRows result;
  std::uint64_t next = 0;
  for (std::size_t g = 0; g < G; ++g) {
    const std::uint64_t total = code_start[g];
    code_start[g] = static_cast<Counter>(next);
    if (total > 0) {
      result.ranges.push_back({next, next + total});
      next += total;
    }
  }
  for (std::size_t c = 0; c < chunks; ++c) {
    Counter* table = tables.data() + c * G;
    for (std::size_t g = 0; g < G; ++g) table[g] += code_start[g];
  }
  std::vector<Counter>().swap(code_start);

  // Scatter pass in row order: each chunk owns its reserved slots, so each
  // group receives its rows in ascending row order. The codes are borrowed:
  // each one, and the slot it gives, is checked where it is used, so a code
  // rewritten since the count pass misplaces rows at worst.
  result.rows.resize(n);
  std::uint64_t* out = result.rows.data();
  if (plan) {
    with_key_packer(*plan, [&](auto pack) {
      common::parallel_for_chunks(n, chunk_len, [&](std::size_t c, std::size_t begin, std::size_t end) {
        Counter* slot = tables.data() + c * G;
        for (std::size_t r = begin; r < end; ++r) {
          const std::uint32_t code = codes[r];
          if (code >= G) continue;
          const std::uint64_t at = slot[code]++;
          if (at < n) out[at] = pack(times[r], r);
        }
      });
    });
  } else {
    common::parallel_for_chunks(n, chunk_len, [&](std::size_t c, std::size_t begin, std::size_t end) {
      Counter* slot = tables.data() + c * G;
      for (std::size_t r = begin; r < end; ++r) {
        const std::uint32_t code = codes[r];
        if (code >= G) continue;
        const std::uint64_t at = slot[code]++;
        if (at < n) out[at] = r;
      }
    });
  }
  std::vector<Counter>().swap(tables);

  if (plan) {
    sort_keys_per_group(result.rows, result.ranges);
    if (plan->row_bits <= 63) unpack_sorted_rows(result.rows, plan->row_bits);
  } else {
    auto slices = split_into_group_slices(result.rows, result.ranges);
    schedule_longest_first(slices);
    argsort_groups_parallel(slices, times, result.ranges.size() == 1);
  }
  return result;
}

template GroupedRows group_and_sort<std::uint32_t>(std::span<const std::uint32_t>, std::span<const std::int64_t>,
                                                   std::uint64_t, const std::optional<TimeKeyPlan>&);
template GroupedRows group_and_sort<std::uint64_t>(std::span<const std::uint32_t>, std::span<const std::int64_t>,
                                                   std::uint64_t, const std::optional<TimeKeyPlan>&);

std::vector<std::span<std::uint64_t>> split_into_group_slices(std::span<std::uint64_t> buffer,
                                                              std::span<const RowRange> ranges) {
  std::vector<std::span<std::uint64_t>> slices;
  slices.reserve(ranges.size());
  std::uint64_t previous_end = 0;
  for (const RowRange& range : ranges) {
    if (range.start < previous_end || range.end < range.start || range.end > buffer.size()) {
      throw std::logic_error("group ranges must be ordered and inside the buffer");
    }
    slices.push_back(buffer.subspan(range.start, range.end - range.start));
    previous_end = range.end;
  }
  return slices;
}

void sort_group_keys(std::span<std::uint64_t> keys) {
  if (keys.size() < 2 || std::is_sorted(keys.begin(), keys.end())) return;
  if (keys.size() <= kInsertionSortMax) {
    insertion_sort(keys);
  } else if (keys.size() < kParallelSortMin) {
    std::sort(keys.begin(), keys.end());
  } else {
    common::parallel_sort(keys.begin(), keys.end());
  }
}

void sort_keys_per_group(std::span<std::uint64_t> keys, std::span<const RowRange> ranges) {
  auto slices = split_into_group_slices(keys, ranges);
  schedule_longest_first(slices);
  common::parallel_for(slices.size(), 1, [&](std::size_t first, std::size_t last) {
    for (std::size_t k = first; k < last; ++k) sort_group_keys(slices[k]);
  });
}

void unpack_sorted_rows(std::span<std::uint64_t> keys, unsigned row_bits) {
  const std::uint64_t mask = row_bits >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << row_bits) - 1;
  common::parallel_for(keys.size(), std::size_t{1} << 16, [&](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) keys[i] &= mask;
  });
}

void argsort_rows_by_time(std::span<std::uint64_t> rows, std::span<const std::int64_t> times, bool single_group) {
  if (rows.size() < 2) return;
  // Ties broken by row make the order total: every sort below gives it.
  auto earlier = [times](std::uint64_t a, std::uint64_t b) {
    const std::int64_t ta = times[a];
    const std::int64_t tb = times[b];
    return ta < tb || (ta == tb && a < b);
  };
  if (rows.size() >= kParallelSortMin) {
    if (single_group) {
      common::parallel_stable_sort(rows.begin(), rows.end(), earlier);
    } else {
      common::parallel_sort(rows.begin(), rows.end(), earlier);
    }
  } else {
    std::sort(rows.begin(), rows.end(), earlier);
  }
}

void argsort_groups_parallel(std::span<const std::span<std::uint64_t>> slices, std::span<const std::int64_t> times,
                             bool single_group) {
  common::parallel_for(slices.size(), 1, [&](std::size_t first, std::size_t last) {
    for (std::size_t k = first; k < last; ++k) argsort_rows_by_time(slices[k], times, single_group);
  });
}

}  // namespace time_ordering

common::Result<GroupedRows> group_rows_by_uid_and_time(std::span<const std::uint32_t> codes,
                                                       std::span<const std::int64_t> borrowed_times,
                                                       std::uint64_t num_groups) {
  using namespace time_ordering;
  const std::size_t n = codes.size();
  if (n == 0) return GroupedRows{};
  if (borrowed_times.size() != n) {
    return common::refuse("uid codes and timestamps must have the same length (got " + std::to_string(n) + " and " +
                          std::to_string(borrowed_times.size()) + ")");
  }
  if (num_groups == 0) return common::refuse("num_groups must be greater than zero when uid codes are not empty");
  const std::uint32_t largest = largest_uid_code(codes);
  if (largest >= num_groups) return common::refuse("uid code must be less than num_groups");
  const std::optional<TimeKeyPlan> plan = plan_time_sort_keys(borrowed_times, n);
  // The comparator sort reads the times many times over: it must see the
  // same value each time, or its order is not even an order.
  std::vector<std::int64_t> private_times;
  if (!plan) private_times.assign(borrowed_times.begin(), borrowed_times.end());
  const std::span<const std::int64_t> times = plan ? borrowed_times : std::span<const std::int64_t>(private_times);

  // Codes above the largest one own no rows, so the tables stop there, and
  // sparse codes are ranked first: a generous num_groups or a few huge codes
  // cost nothing and cannot ask for absurd tables.
  std::uint64_t groups = std::uint64_t{largest} + 1;
  std::vector<std::uint32_t> ranked;
  if (uid_codes_are_sparse(largest, n)) {
    ranked = ranked_uid_codes(codes, groups);
    codes = ranked;
  }
  // 32-bit tables while they can hold every slot; 64-bit beyond, so columns
  // of 2^32 rows and more are grouped without wrapping.
  if (n <= std::numeric_limits<std::uint32_t>::max()) {
    return group_and_sort<std::uint32_t>(codes, times, groups, plan);
  }
  return group_and_sort<std::uint64_t>(codes, times, groups, plan);
}

GroupedRows time_ordered_single_user(std::span<const std::int64_t> borrowed_times) {
  using namespace time_ordering;
  const std::size_t n = borrowed_times.size();
  if (n == 0) return {};
  GroupedRows result;
  result.ranges.push_back({0, n});
  if (const std::optional<TimeKeyPlan> plan = plan_time_sort_keys(borrowed_times, n)) {
    result.rows = pack_time_row_keys(borrowed_times, *plan);
    sort_keys_per_group(result.rows, result.ranges);
    if (plan->row_bits <= 63) unpack_sorted_rows(result.rows, plan->row_bits);
  } else {
    // A private copy for the comparator sort, as above.
    const std::vector<std::int64_t> times(borrowed_times.begin(), borrowed_times.end());
    result.rows.resize(n);
    common::parallel_for(n, std::size_t{1} << 16, [&](std::size_t begin, std::size_t end) {
      std::iota(result.rows.begin() + begin, result.rows.begin() + end, std::uint64_t{begin});
    });
    const std::span<std::uint64_t> whole(result.rows);
    argsort_groups_parallel(std::span(&whole, 1), times, true);
  }
  return result;
}

}  // namespace trekora::grouping
