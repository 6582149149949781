// The worker pool every parallel kernel runs on.
//
// One process-wide pool of T threads (T = TREKORA_NUM_THREADS when that is a
// positive integer, else one per logical processor), created by the first
// parallel call and kept until the process ends. Every helper below runs its
// work inside that pool's arena, so the size is honoured whichever library
// call does the splitting; work started on a dedicated pool
// (`run_in_dedicated_pool`) stays on that pool as long as the nested work
// goes through these helpers too (a raw tbb call inside a dedicated pool
// would not carry the pool along to its tasks).
//
// Kernels size their chunks from `thread_count()`, but every helper here
// gives a result that does not depend on T: chunk boundaries are fixed by
// the caller, reductions combine chunk results in chunk order, collected
// pieces are concatenated in chunk order, and the sorts produce the one
// order their comparator defines (the unstable ones for a total order).
//
// The loop helpers honour cancellation (core/common/cancellation.hpp): each
// checks the flag before every piece of work it hands out and throws
// Cancelled once it is set, which stops the other tasks of the same loop
// too. A kernel built on them is interruptible without a line of its own.
#pragma once

#include "core/common/cancellation.hpp"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <iterator>
#include <type_traits>
#include <utility>
#include <vector>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_invoke.h>
#include <tbb/parallel_sort.h>
#include <tbb/task_arena.h>

namespace trekora::common {

// T, the size of the shared pool (at least 1), also inside a dedicated pool.
// Reads the environment once; does not create the pool.
std::size_t thread_count();

namespace parallel_detail {

// The shared arena, created on first use.
tbb::task_arena& shared_arena();

// The arena that work on this thread belongs to: set while a helper body or a
// dedicated pool runs on it, null otherwise (then the shared arena is used).
tbb::task_arena*& current_arena();

// Marks, for the lifetime of the scope, that this thread works for `arena`.
class ArenaScope {
 public:
  explicit ArenaScope(tbb::task_arena* arena) : saved_(current_arena()) { current_arena() = arena; }
  ~ArenaScope() { current_arena() = saved_; }
  ArenaScope(const ArenaScope&) = delete;
  ArenaScope& operator=(const ArenaScope&) = delete;

 private:
  tbb::task_arena* saved_;
};

// Below this many elements the sorts run sequentially.
inline constexpr std::size_t kSequentialSortCutoff = 1 << 14;

// Stable parallel merge of the sorted runs [a, a_end) and [b, b_end) into
// `out`; on equal elements those of the first run come first. The larger run
// is split at its middle and the other at the matching bound, so both halves
// merge independently.
template <class InA, class InB, class Out, class Less>
void merge_sorted_runs(InA a, InA a_end, InB b, InB b_end, Out out, Less& less) {
  const auto na = static_cast<std::size_t>(a_end - a);
  const auto nb = static_cast<std::size_t>(b_end - b);
  if (na + nb <= kSequentialSortCutoff) {
    std::merge(std::make_move_iterator(a), std::make_move_iterator(a_end), std::make_move_iterator(b),
               std::make_move_iterator(b_end), out, less);
    return;
  }
  InA a_mid;
  InB b_mid;
  if (na >= nb) {
    a_mid = a + na / 2;
    b_mid = std::lower_bound(b, b_end, *a_mid, less);  // b's equal to *a_mid go right
  } else {
    b_mid = b + nb / 2;
    a_mid = std::upper_bound(a, a_end, *b_mid, less);  // a's equal to *b_mid go left
  }
  Out out_mid = out + ((a_mid - a) + (b_mid - b));
  tbb::parallel_invoke([&] { merge_sorted_runs(a, a_mid, b, b_mid, out, less); },
                       [&] { merge_sorted_runs(a_mid, a_end, b_mid, b_end, out_mid, less); });
}

// Sorts [first, last) stably; the result lands in [first, last) when
// `into_input`, else in the buffer starting at `buffer`. Halves are sorted
// into the other place, then merged into the wanted one (ping-pong).
template <class It, class Buf, class Less>
void stable_merge_sort(It first, It last, Buf buffer, bool into_input, Less& less) {
  const auto n = static_cast<std::size_t>(last - first);
  if (n <= kSequentialSortCutoff) {
    std::stable_sort(first, last, less);
    if (!into_input) std::move(first, last, buffer);
    return;
  }
  const std::size_t half = n / 2;
  tbb::parallel_invoke([&] { stable_merge_sort(first, first + half, buffer, !into_input, less); },
                       [&] { stable_merge_sort(first + half, last, buffer + half, !into_input, less); });
  if (into_input) {
    merge_sorted_runs(buffer, buffer + half, buffer + half, buffer + n, first, less);
  } else {
    merge_sorted_runs(first, first + half, first + half, last, buffer, less);
  }
}

}  // namespace parallel_detail

namespace parallel_detail {

// The sub-ranges of parallel_for, run on the pool the caller is in.
template <class Fn>
void for_ranges_in_current_pool(std::size_t n, std::size_t grain, Fn& fn) {
  tbb::task_arena* arena = current_arena();
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, n, grain), [&](const tbb::blocked_range<std::size_t>& r) {
    throw_if_cancelled();
    ArenaScope scope(arena);
    fn(r.begin(), r.end());
  });
}

}  // namespace parallel_detail

// Runs `work` on the calling thread as a member of the current pool (the
// shared one unless inside `run_in_dedicated_pool`), so that the parallel
// algorithms it starts use that pool's threads.
template <class Work>
decltype(auto) in_pool(Work&& work) {
  tbb::task_arena* arena = parallel_detail::current_arena();
  if (arena == nullptr) arena = &parallel_detail::shared_arena();
  return arena->execute([&]() -> decltype(auto) {
    parallel_detail::ArenaScope scope(arena);
    return std::forward<Work>(work)();
  });
}

// Runs `work` on a pool of its own with `threads` threads (at least 1) for the
// duration of the call; nested helpers stay on that pool.
template <class Work>
decltype(auto) run_in_dedicated_pool(std::size_t threads, Work&& work) {
  tbb::task_arena arena(static_cast<int>(std::clamp<std::size_t>(threads, 1, 1 << 16)));
  return arena.execute([&]() -> decltype(auto) {
    parallel_detail::ArenaScope scope(&arena);
    return std::forward<Work>(work)();
  });
}

namespace parallel_detail {

template <bool Isolated, class Fn>
void parallel_for(std::size_t n, std::size_t grain, Fn& fn) {
  grain = std::max<std::size_t>(grain, 1);
  if (n == 0) return;
  throw_if_cancelled();
  if (n <= grain) {
    fn(std::size_t{0}, n);
    return;
  }
  in_pool([&] {
    if constexpr (Isolated) {
      // Entering the pool resets the isolation, so it is set up inside.
      tbb::this_task_arena::isolate([&] { for_ranges_in_current_pool(n, grain, fn); });
    } else {
      for_ranges_in_current_pool(n, grain, fn);
    }
  });
}

}  // namespace parallel_detail

// fn(begin, end) over sub-ranges of [0, n), each at least `grain` long unless
// it is the tail. The split is the pool's choice; use it only where the
// result cannot depend on it.
template <class Fn>
void parallel_for(std::size_t n, std::size_t grain, Fn&& fn) {
  parallel_detail::parallel_for<false>(n, grain, fn);
}

// parallel_for for a caller that holds something other tasks of the pool
// may wait for (a claimed cache entry): while the calling thread waits for
// the sub-ranges it runs none of the pool's other tasks, one of which could
// be waiting for what the caller holds.
template <class Fn>
void isolated_parallel_for(std::size_t n, std::size_t grain, Fn&& fn) {
  parallel_detail::parallel_for<true>(n, grain, fn);
}

// The number of chunks of `chunk_len` elements that cover n elements.
constexpr std::size_t chunk_count(std::size_t n, std::size_t chunk_len) {
  chunk_len = chunk_len == 0 ? 1 : chunk_len;
  return n / chunk_len + (n % chunk_len != 0 ? 1 : 0);
}

// The placement of a stable bucketing done in chunks on the pool: on entry
// `counts[c * buckets + b]` is how many items chunk c puts in bucket b; on
// return it is where that run starts, buckets in order and chunks in order
// within a bucket, so every chunk can place its items without coordination.
// Returns the start of every bucket and, last, the total.
inline std::vector<std::uint64_t> bucket_run_starts(std::vector<std::uint64_t>& counts, std::size_t chunks,
                                                    std::uint64_t buckets) {
  std::vector<std::uint64_t> bucket_starts(buckets + 1, 0);
  std::uint64_t position = 0;
  for (std::uint64_t b = 0; b < buckets; ++b) {
    bucket_starts[b] = position;
    for (std::size_t c = 0; c < chunks; ++c) {
      const std::uint64_t count = counts[c * buckets + b];
      counts[c * buckets + b] = position;
      position += count;
    }
  }
  bucket_starts[buckets] = position;
  return bucket_starts;
}

// fn(chunk, begin, end) for the fixed chunks [c·len, min((c+1)·len, n)),
// one call per chunk, in parallel.
template <class Fn>
void parallel_for_chunks(std::size_t n, std::size_t chunk_len, Fn&& fn) {
  chunk_len = std::max<std::size_t>(chunk_len, 1);
  const std::size_t chunks = chunk_count(n, chunk_len);
  parallel_for(chunks, 1, [&](std::size_t first, std::size_t last) {
    for (std::size_t c = first; c < last; ++c) {
      throw_if_cancelled();
      fn(c, c * chunk_len, std::min(n, (c + 1) * chunk_len));
    }
  });
}

// Reduces [0, n) cut into fixed chunks: map(begin, end) -> T per chunk, then
// the chunk values are folded in chunk order with combine(acc, value)
// starting from `identity`. Deterministic even for non-associative combines.
template <class T, class Map, class Combine>
T parallel_reduce(std::size_t n, std::size_t chunk_len, T identity, Map&& map, Combine&& combine) {
  chunk_len = std::max<std::size_t>(chunk_len, 1);
  const std::size_t chunks = chunk_count(n, chunk_len);
  if (chunks == 1) {
    throw_if_cancelled();
    return combine(std::move(identity), map(std::size_t{0}, n));
  }
  std::vector<T> partial(chunks, identity);
  parallel_for_chunks(n, chunk_len,
                      [&](std::size_t c, std::size_t begin, std::size_t end) { partial[c] = map(begin, end); });
  T result = std::move(identity);
  for (T& value : partial) result = combine(std::move(result), std::move(value));
  return result;
}

// Collects, over fixed chunks of [0, n), what collect(begin, end, out) appends
// to its chunk's vector, and concatenates the pieces in chunk order.
template <class T, class Collect>
std::vector<T> parallel_collect(std::size_t n, std::size_t chunk_len, Collect&& collect) {
  chunk_len = std::max<std::size_t>(chunk_len, 1);
  const std::size_t chunks = chunk_count(n, chunk_len);
  std::vector<T> result;
  if (chunks <= 1) {
    throw_if_cancelled();
    if (n > 0) collect(std::size_t{0}, n, result);
    return result;
  }
  std::vector<std::vector<T>> pieces(chunks);
  parallel_for_chunks(n, chunk_len,
                      [&](std::size_t c, std::size_t begin, std::size_t end) { collect(begin, end, pieces[c]); });
  std::size_t total = 0;
  for (const auto& piece : pieces) total += piece.size();
  result.reserve(total);
  for (auto& piece : pieces) result.insert(result.end(), piece.begin(), piece.end());
  return result;
}

// Early-exit search: whether test(i) holds for some i in [0, count). The
// tasks share one one-way stop flag; each reads it before every test and
// stops once any test has held, so a hit costs about the scan up to it.
template <class Test>
bool parallel_any(std::size_t count, Test&& test) {
  std::atomic<bool> found{false};
  parallel_for(count, 1, [&](std::size_t first, std::size_t last) {
    for (std::size_t i = first; i < last; ++i) {
      if (found.load(std::memory_order_relaxed)) return;
      if (test(i)) {
        found.store(true, std::memory_order_relaxed);
        return;
      }
    }
  });
  return found.load(std::memory_order_relaxed);
}

// Fork-join: runs the callables in parallel and returns when all are done.
template <class... Fns>
void parallel_invoke(Fns&&... fns) {
  in_pool([&] {
    tbb::task_arena* arena = parallel_detail::current_arena();
    tbb::parallel_invoke([&] {
      throw_if_cancelled();
      parallel_detail::ArenaScope scope(arena);
      fns();
    }...);
  });
}

// Unstable parallel sort; for a total order the result is unique.
template <class It, class Less = std::less<>>
void parallel_sort(It first, It last, Less less = {}) {
  if (static_cast<std::size_t>(last - first) <= parallel_detail::kSequentialSortCutoff) {
    std::sort(first, last, less);
    return;
  }
  in_pool([&] { tbb::parallel_sort(first, last, less); });
}

// Stable parallel merge sort (equal elements keep their order).
template <class It, class Less = std::less<>>
void parallel_stable_sort(It first, It last, Less less = {}) {
  const auto n = static_cast<std::size_t>(last - first);
  if (n <= parallel_detail::kSequentialSortCutoff) {
    std::stable_sort(first, last, less);
    return;
  }
  using Value = typename std::iterator_traits<It>::value_type;
  std::vector<Value> buffer(n);
  in_pool([&] { parallel_detail::stable_merge_sort(first, last, buffer.begin(), true, less); });
}

}  // namespace trekora::common
