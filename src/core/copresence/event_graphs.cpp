#include "core/copresence/event_graphs.hpp"

#include "core/common/allocation.hpp"
#include "core/common/parallel.hpp"
#include "core/common/saturating.hpp"
#include "core/common/uninitialized.hpp"
#include "core/collective/radix_sort.hpp"
#include "core/copresence/graph_checks.hpp"

#include <absl/container/flat_hash_map.h>

#include <algorithm>
#include <functional>
#include <string>
#include <tuple>
#include <utility>

namespace trekora::copresence {

namespace {

// A stay piece inside its window, in 16 bytes: times are offsets from the
// window's start (a piece lies within one day, so both fit 32 bits), laid
// out so that comparing (hi, lo) compares (location, start, end, user): one
// sort forms the groups of a window and orders each for its sweep.
struct DayPiece {
  std::uint64_t hi;  // location << 32 | start offset
  std::uint64_t lo;  // end offset << 32 | user

  std::uint32_t location() const { return static_cast<std::uint32_t>(hi >> 32); }
  std::int64_t start_ms() const { return static_cast<std::int64_t>(hi & 0xffffffffU); }
  std::int64_t end_ms() const { return static_cast<std::int64_t>(lo >> 32); }
  std::uint32_t user() const { return static_cast<std::uint32_t>(lo); }

  friend bool operator<(const DayPiece& a, const DayPiece& b) { return a.hi != b.hi ? a.hi < b.hi : a.lo < b.lo; }
};

std::int64_t start_of(const DayPiece& p) { return p.start_ms(); }
std::int64_t end_of(const DayPiece& p) { return p.end_ms(); }
std::uint32_t user_of(const DayPiece& p) { return p.user(); }
std::int64_t start_of(const StayPiece& p) { return p.start_ms; }
std::int64_t end_of(const StayPiece& p) { return p.end_ms; }
std::uint32_t user_of(const StayPiece& p) { return p.user; }

// The pieces of row [start, end) that reach min_contact_ms, for the days of
// the window range only: edge(day, piece_start, piece_end) for the first and
// the last day, interior(first, last) for the whole days [first, last]
// between them when a whole day reaches min_contact_ms. Counting takes the
// interior as one range, so the work of a count does not grow with the span.
template <class Edge, class Interior>
void pieces_of_row(std::int64_t start, std::int64_t end, std::int64_t min_contact_ms, const WindowRange& range,
                   Edge&& edge, Interior&& interior) {
  if (end <= start) return;
  const std::int64_t last_window_day = range.first_day + static_cast<std::int64_t>(range.count) - 1;
  const std::int64_t first = std::max(day_number(start), range.first_day);
  const std::int64_t last = std::min(day_number(end - 1), last_window_day);
  if (first > last) return;
  const auto piece = [&](std::int64_t day) {
    // In 128 bits: (day + 1) × D leaves the 64-bit range on the last day.
    const __int128 day_begin = static_cast<__int128>(day) * kDayMs;
    const auto piece_start = static_cast<std::int64_t>(std::max<__int128>(start, day_begin));
    const auto piece_end = static_cast<std::int64_t>(std::min<__int128>(end, day_begin + kDayMs));
    // A piece lies within one day, so the difference cannot overflow.
    if (piece_end - piece_start >= min_contact_ms) edge(day, piece_start, piece_end);
  };
  piece(first);
  if (last == first) return;
  if (last - first >= 2 && min_contact_ms <= kDayMs) interior(first + 1, last - 1);
  piece(last);
}

// Sorts the pieces of one window by (hi, lo): a radix sort on hi (most of
// its bytes are the same in every piece and skipped), then the rare runs of
// equal hi ordered by lo. Several times faster than a comparison sort on the
// many small keys of a window.
void sort_day_pieces(std::vector<DayPiece>& pieces) {
  collective::radix_sort_by_key<1>(pieces, [](const DayPiece& p, std::size_t) { return p.hi; });
  const std::size_t n = pieces.size();
  for (std::size_t i = 0; i < n;) {
    std::size_t j = i + 1;
    while (j < n && pieces[j].hi == pieces[i].hi) ++j;
    if (j - i > 1) {
      std::sort(pieces.begin() + static_cast<std::ptrdiff_t>(i), pieces.begin() + static_cast<std::ptrdiff_t>(j));
    }
    i = j;
  }
}

std::size_t chunk_for(std::size_t n, std::size_t minimum) {
  return std::max(minimum, n / (common::thread_count() * 16 + 1));
}

// The sweep's state, kept between groups so that its buffers are reused.
struct SweepScratch {
  std::vector<std::pair<std::int64_t, std::uint32_t>> heap;  // (piece end, user), a min-heap
  absl::flat_hash_map<std::uint32_t, std::uint32_t> active;  // user -> pieces in the heap
};

// Below this many pieces a group compares every two pieces directly: the
// same pairs (the sweep links exactly the pairs overlapping long enough),
// without a heap or a map.
inline constexpr std::ptrdiff_t kPairwiseGroup = 24;

// The sweep, over pieces already sorted by (start, end, user): link(u, v)
// for every pair a small group's direct comparison finds, and, in a larger
// group, link_active(u, active) when piece u enters, `active` mapping every
// user then active (u among them, possibly) to its number of active pieces.
template <class It, class Link, class LinkActive>
void sweep_links(It first, It last, std::int64_t min_contact_ms, SweepScratch& scratch, Link&& link,
                 LinkActive&& link_active) {
  if (last - first <= kPairwiseGroup) {
    for (It a = first; a != last; ++a) {
      // Later pieces start no earlier than a, so their overlap with a is at
      // most a's end minus their start. a is at least min_contact_ms long,
      // so the difference below cannot overflow.
      const std::int64_t latest_start = end_of(*a) - min_contact_ms;
      for (It b = a + 1; b != last && start_of(*b) <= latest_start; ++b) {
        if (user_of(*b) != user_of(*a) && std::min(end_of(*a), end_of(*b)) - start_of(*b) >= min_contact_ms) {
          link(user_of(*a), user_of(*b));
        }
      }
    }
    return;
  }
  auto& heap = scratch.heap;
  auto& active = scratch.active;
  heap.clear();
  active.clear();
  for (It it = first; it != last; ++it) {
    const std::int64_t threshold = saturating_add(start_of(*it), min_contact_ms);
    while (!heap.empty() && heap.front().first < threshold) {
      std::pop_heap(heap.begin(), heap.end(), std::greater<>());
      const std::uint32_t leaving = heap.back().second;
      heap.pop_back();
      const auto found = active.find(leaving);
      if (--found->second == 0) active.erase(found);
    }
    const std::uint32_t u = user_of(*it);
    link_active(u, std::as_const(active));
    ++active[u];
    heap.emplace_back(end_of(*it), u);
    std::push_heap(heap.begin(), heap.end(), std::greater<>());
  }
}

// Appends the group's pairs, sorted and distinct.
template <class It>
void sweep_group(It first, It last, std::int64_t min_contact_ms, SweepScratch& scratch, std::vector<PairKey>& out) {
  if (last - first < 2) return;
  const std::size_t out_begin = out.size();
  sweep_links(
      first, last, min_contact_ms, scratch,
      [&](std::uint32_t a, std::uint32_t b) { out.push_back(pair_key(a, b)); },
      [&](std::uint32_t u, const auto& active) {
        for (const auto& [v, count] : active) {
          if (v != u) out.push_back(pair_key(u, v));
        }
      });
  const auto begin = out.begin() + static_cast<std::ptrdiff_t>(out_begin);
  std::sort(begin, out.end());
  out.erase(std::unique(begin, out.end()), out.end());
}

// How many pairs sweep_group appends for the group before merging repeats,
// without storing any: the distinct pairs, unless a user's own pieces meet
// the same user more than once. A large group costs its heap only.
template <class It>
std::uint64_t count_group_links(It first, It last, std::int64_t min_contact_ms, SweepScratch& scratch) {
  if (last - first < 2) return 0;
  std::uint64_t count = 0;
  sweep_links(
      first, last, min_contact_ms, scratch, [&](std::uint32_t, std::uint32_t) { ++count; },
      [&](std::uint32_t u, const auto& active) {
        count = common::saturating_add_u64(count, active.size() - (active.contains(u) ? 1 : 0));
      });
  return count;
}

// The pairs a window's groups (pieces [starts[g], starts[g + 1]) from
// `first`) append before merging repeats, counted on the pool.
template <class It>
std::uint64_t count_window_links(It first, const std::vector<std::size_t>& group_starts,
                                 std::int64_t min_contact_ms) {
  const std::size_t groups = group_starts.size() - 1;
  return common::parallel_reduce(
      groups, chunk_for(groups, 256), std::uint64_t{0},
      [&](std::size_t begin, std::size_t end) {
        SweepScratch scratch;
        std::uint64_t count = 0;
        for (std::size_t g = begin; g < end; ++g) {
          const std::uint64_t links = count_group_links(first + static_cast<std::ptrdiff_t>(group_starts[g]),
                                                        first + static_cast<std::ptrdiff_t>(group_starts[g + 1]),
                                                        min_contact_ms, scratch);
          count = common::saturating_add_u64(count, links);
        }
        return count;
      },
      common::saturating_add_u64);
}

// A bound on count_window_links from the group sizes alone: k pieces link at
// most k (k - 1) / 2 times.
std::uint64_t window_link_bound(const std::vector<std::size_t>& group_starts) {
  std::uint64_t bound = 0;
  for (std::size_t g = 0; g + 1 < group_starts.size(); ++g) {
    const std::uint64_t k = group_starts[g + 1] - group_starts[g];
    // Halve the even factor first, so that only a bound beyond 64 bits clamps.
    const std::uint64_t links =
        k % 2 == 0 ? common::saturating_mul_u64(k / 2, k - 1) : common::saturating_mul_u64(k, (k - 1) / 2);
    bound = common::saturating_add_u64(bound, links);
  }
  return bound;
}

}  // namespace

void link_co_present_users(std::span<const StayPiece> pieces, std::int64_t min_contact_ms, std::vector<PairKey>& out) {
  SweepScratch scratch;
  sweep_group(pieces.begin(), pieces.end(), min_contact_ms, scratch, out);
}

common::Result<EventGraphSet> build_event_graphs(const StayColumns& stays, std::int64_t min_contact_ms) {
  const std::size_t rows = std::min({stays.users.size(), stays.locations.size(), stays.starts_ms.size(),
                                     stays.ends_ms.size()});
  auto range_or = daily_window_range(stays.starts_ms.first(rows), stays.ends_ms.first(rows));
  if (!range_or.ok()) return std::move(range_or).refusal();
  const WindowRange range = range_or.value();

  EventGraphSet set;
  set.window_starts_ms.resize(range.count);
  for (std::uint64_t k = 0; k < range.count; ++k) {
    set.window_starts_ms[k] = day_start_ms(range.first_day + static_cast<std::int64_t>(k));
  }
  set.edge_offsets.assign(range.count + 1, 0);
  if (range.count == 0) return set;

  // 1. Cut, counted first so that the piece buffer is checked before it
  // exists; then counted per chunk of rows and window, so that every chunk
  // writes its pieces straight to their window's part of one buffer.
  // Chunks of at least 4096 rows, and few enough that the chunk × window
  // counters stay near 2^20 entries.
  const std::size_t chunk_rows = std::max<std::size_t>(
      {4096, rows / (common::thread_count() * 8 + 1), rows / std::max<std::size_t>((1 << 20) / range.count, 1) + 1});
  const std::size_t chunks = common::chunk_count(rows, chunk_rows);
  const std::uint64_t piece_count = common::parallel_reduce(
      rows, chunk_rows, std::uint64_t{0},
      [&](std::size_t begin, std::size_t end) {
        std::uint64_t count = 0;
        for (std::size_t i = begin; i < end; ++i) {
          pieces_of_row(
              stays.starts_ms[i], stays.ends_ms[i], min_contact_ms, range,
              [&](std::int64_t, std::int64_t, std::int64_t) { ++count; },
              [&](std::int64_t first, std::int64_t last) { count += static_cast<std::uint64_t>(last - first) + 1; });
        }
        return count;
      },
      std::plus<>());
  common::ensure_allocatable(piece_count, sizeof(DayPiece), "stay pieces");
  ensure_allocatable_product(chunks, range.count + 1, sizeof(std::size_t), "piece counts");
  const auto window_of = [&](std::int64_t day) { return static_cast<std::size_t>(day - range.first_day); };
  // cursor[c * W + k]: where chunk c writes its next piece of window k.
  std::vector<std::size_t> cursor(chunks * range.count, 0);
  common::parallel_for_chunks(rows, chunk_rows, [&](std::size_t c, std::size_t begin, std::size_t end) {
    std::size_t* counts = cursor.data() + c * range.count;
    for (std::size_t i = begin; i < end; ++i) {
      pieces_of_row(
          stays.starts_ms[i], stays.ends_ms[i], min_contact_ms, range,
          [&](std::int64_t day, std::int64_t, std::int64_t) { ++counts[window_of(day)]; },
          [&](std::int64_t first, std::int64_t last) {
            for (std::int64_t day = first; day <= last; ++day) ++counts[window_of(day)];
          });
    }
  });
  std::vector<std::size_t> window_begin(range.count + 1, 0);
  std::size_t position = 0;
  for (std::uint64_t k = 0; k < range.count; ++k) {
    window_begin[k] = position;
    for (std::size_t c = 0; c < chunks; ++c) {
      const std::size_t count = cursor[c * range.count + k];
      cursor[c * range.count + k] = position;
      position += count;
    }
  }
  window_begin[range.count] = position;
  // The columns are borrowed: should they change between the passes, a
  // chunk could find more pieces than it counted. Writes stop at the next
  // chunk's cursor rather than run past the buffer.
  const auto limit_of = [&](std::size_t c, std::size_t k) {
    return c + 1 < chunks ? cursor[(c + 1) * range.count + k] : window_begin[k + 1];
  };
  std::vector<std::size_t> limits(chunks * range.count);
  for (std::size_t c = 0; c < chunks; ++c) {
    for (std::uint64_t k = 0; k < range.count; ++k) limits[c * range.count + k] = limit_of(c, k);
  }
  common::UninitializedVector<DayPiece> pieces(position);
  common::parallel_for_chunks(rows, chunk_rows, [&](std::size_t c, std::size_t begin, std::size_t end) {
    std::size_t* next = cursor.data() + c * range.count;
    const std::size_t* limit = limits.data() + c * range.count;
    for (std::size_t i = begin; i < end; ++i) {
      const std::uint64_t location = stays.locations[i];
      const std::uint32_t user = stays.users[i];
      const auto add = [&](std::int64_t day, std::int64_t s, std::int64_t e) {
        const std::size_t k = window_of(day);
        if (next[k] == limit[k]) return;
        // In 128 bits: the first day of the range may begin below INT64_MIN.
        const __int128 day_begin = static_cast<__int128>(day) * kDayMs;
        const auto start_offset = static_cast<std::uint64_t>(s - day_begin);
        const auto end_offset = static_cast<std::uint64_t>(e - day_begin);
        pieces[next[k]++] = {location << 32 | start_offset, end_offset << 32 | user};
      };
      pieces_of_row(stays.starts_ms[i], stays.ends_ms[i], min_contact_ms, range, add,
                    [&](std::int64_t first, std::int64_t last) {
                      // Interior days lie well inside the 64-bit range.
                      for (std::int64_t day = first; day <= last; ++day) add(day, day * kDayMs, (day + 1) * kDayMs);
                    });
    }
    // Slots a changed column left unwritten become empty pieces of no user.
    for (std::uint64_t k = 0; k < range.count; ++k) {
      for (; next[k] < limit[k]; ++next[k]) pieces[next[k]] = {0, 0};
    }
  });

  // 3 and 4, per window: sort into groups, sweep them, one edge per pair.
  std::vector<std::vector<PairKey>> window_pairs(range.count);
  common::parallel_for(range.count, 1, [&](std::size_t first_window, std::size_t last_window) {
    for (std::size_t k = first_window; k < last_window; ++k) {
      const auto first = pieces.begin() + static_cast<std::ptrdiff_t>(window_begin[k]);
      const auto last = pieces.begin() + static_cast<std::ptrdiff_t>(window_begin[k + 1]);
      if (last - first < 2) continue;
      const auto size = static_cast<std::size_t>(last - first);
      if (size > (std::size_t{1} << 18) && range.count < common::thread_count()) {
        common::parallel_sort(first, last);  // few large windows: the pool sorts each
      } else {
        std::vector<DayPiece> window(first, last);
        sort_day_pieces(window);
        std::copy(window.begin(), window.end(), first);
      }
      std::vector<std::size_t> group_starts;
      for (auto it = first; it != last; ++it) {
        if (it == first || it->location() != (it - 1)->location()) {
          group_starts.push_back(static_cast<std::size_t>(it - first));
        }
      }
      group_starts.push_back(static_cast<std::size_t>(last - first));
      const std::size_t groups = group_starts.size() - 1;
      // k users who all meet at one place give k (k - 1) / 2 pairs, which
      // the pieces do not bound: a window too crowded to hold is refused
      // before its pairs exist. The group sizes bound the pairs; only when
      // that bound does not pass, the sweeps run once counting. Building
      // holds the pairs twice at least (collected, then sorted through a
      // buffer of their size); asking for one copy leaves room for the
      // repeats a user's own overlapping pieces add to the count.
      if (!common::allocatable(window_link_bound(group_starts), sizeof(PairKey))) {
        const std::uint64_t pair_count = count_window_links(first, group_starts, min_contact_ms);
        const std::string pairs_text = std::to_string(pair_count) + " contact pairs of one daily window";
        common::ensure_allocatable(pair_count, sizeof(PairKey), pairs_text.c_str());
      }
      std::vector<PairKey> pairs = common::parallel_collect<PairKey>(
          groups, chunk_for(groups, 256), [&](std::size_t begin, std::size_t end, std::vector<PairKey>& out) {
            SweepScratch scratch;
            for (std::size_t g = begin; g < end; ++g) {
              sweep_group(first + static_cast<std::ptrdiff_t>(group_starts[g]),
                          first + static_cast<std::ptrdiff_t>(group_starts[g + 1]), min_contact_ms, scratch, out);
            }
          });
      collective::radix_sort_by_key<1>(pairs, [](PairKey key, std::size_t) { return key; });
      pairs.erase(std::unique(pairs.begin(), pairs.end()), pairs.end());
      window_pairs[k] = std::move(pairs);
    }
  });
  common::UninitializedVector<DayPiece>().swap(pieces);
  return csr_from_node_sets(std::move(window_pairs), std::move(set.window_starts_ms));
}

EventGraphSet csr_from_node_sets(std::vector<std::vector<PairKey>>&& windows,
                                 std::vector<std::int64_t> window_starts_ms) {
  EventGraphSet set;
  set.window_starts_ms = std::move(window_starts_ms);
  common::parallel_for(windows.size(), 1, [&](std::size_t first, std::size_t last) {
    for (std::size_t k = first; k < last; ++k) std::sort(windows[k].begin(), windows[k].end());
  });
  set.edge_offsets.reserve(windows.size() + 1);
  set.edge_offsets.push_back(0);
  std::uint64_t edges = 0;
  for (const auto& window : windows) {
    edges += window.size();
    set.edge_offsets.push_back(edges);
  }
  set.edge_from.reserve(edges);
  set.edge_to.reserve(edges);
  for (auto& window : windows) {
    for (const PairKey key : window) {
      set.edge_from.push_back(pair_from(key));
      set.edge_to.push_back(pair_to(key));
    }
    std::vector<PairKey>().swap(window);
  }
  return set;
}

}  // namespace trekora::copresence
