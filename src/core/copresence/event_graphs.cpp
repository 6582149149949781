#include "core/copresence/event_graphs.hpp"

#include "core/common/allocation.hpp"
#include "core/common/parallel.hpp"
#include "core/copresence/graph_checks.hpp"

#include <absl/container/flat_hash_map.h>

#include <algorithm>
#include <functional>
#include <tuple>
#include <utility>

namespace trekora::copresence {

namespace {

// A stay piece with the key of its group: window (day - first_day) and
// location. Sorting by all fields forms the groups and orders each one for
// its sweep.
struct CutPiece {
  std::uint32_t window;
  std::uint32_t location;
  std::int64_t start_ms;
  std::int64_t end_ms;
  std::uint32_t user;

  friend bool operator<(const CutPiece& a, const CutPiece& b) {
    return std::tie(a.window, a.location, a.start_ms, a.end_ms, a.user) <
           std::tie(b.window, b.location, b.start_ms, b.end_ms, b.user);
  }
};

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

std::size_t chunk_for(std::size_t n, std::size_t minimum) {
  return std::max(minimum, n / (common::thread_count() * 16 + 1));
}

// The sweep, over pieces already sorted by (start, end, user).
template <class It>
void sweep_group(It first, It last, std::int64_t min_contact_ms, std::vector<PairKey>& out) {
  if (last - first < 2) return;
  const std::size_t out_begin = out.size();
  using Entry = std::pair<std::int64_t, std::uint32_t>;  // (piece end, user)
  std::vector<Entry> heap;
  absl::flat_hash_map<std::uint32_t, std::uint32_t> active;  // user -> pieces in the heap
  for (It it = first; it != last; ++it) {
    const std::int64_t threshold = saturating_add(it->start_ms, min_contact_ms);
    while (!heap.empty() && heap.front().first < threshold) {
      std::pop_heap(heap.begin(), heap.end(), std::greater<>());
      const std::uint32_t leaving = heap.back().second;
      heap.pop_back();
      const auto found = active.find(leaving);
      if (--found->second == 0) active.erase(found);
    }
    const std::uint32_t u = it->user;
    for (const auto& [v, count] : active) {
      if (v != u) out.push_back(pair_key(u, v));
    }
    ++active[u];
    heap.emplace_back(it->end_ms, u);
    std::push_heap(heap.begin(), heap.end(), std::greater<>());
  }
  std::sort(out.begin() + static_cast<std::ptrdiff_t>(out_begin), out.end());
  out.erase(std::unique(out.begin() + static_cast<std::ptrdiff_t>(out_begin), out.end()), out.end());
}

struct WindowPair {
  std::uint32_t window;
  PairKey key;
};

}  // namespace

void link_co_present_users(std::span<const StayPiece> pieces, std::int64_t min_contact_ms, std::vector<PairKey>& out) {
  sweep_group(pieces.begin(), pieces.end(), min_contact_ms, out);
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

  // 1. Cut, counted first so that the piece buffer is checked before it exists.
  const std::size_t row_chunk = chunk_for(rows, 4096);
  const std::uint64_t piece_count = common::parallel_reduce(
      rows, row_chunk, std::uint64_t{0},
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
  common::ensure_allocatable(piece_count, sizeof(CutPiece), "stay pieces");
  std::vector<CutPiece> pieces = common::parallel_collect<CutPiece>(
      rows, row_chunk, [&](std::size_t begin, std::size_t end, std::vector<CutPiece>& out) {
        for (std::size_t i = begin; i < end; ++i) {
          const std::uint32_t location = stays.locations[i];
          const std::uint32_t user = stays.users[i];
          const auto add = [&](std::int64_t day, std::int64_t s, std::int64_t e) {
            out.push_back({static_cast<std::uint32_t>(day - range.first_day), location, s, e, user});
          };
          pieces_of_row(stays.starts_ms[i], stays.ends_ms[i], min_contact_ms, range, add,
                        [&](std::int64_t first, std::int64_t last) {
                          // Interior days lie well inside the 64-bit range.
                          for (std::int64_t day = first; day <= last; ++day) add(day, day * kDayMs, (day + 1) * kDayMs);
                        });
        }
      });

  // 2. Group.
  common::parallel_sort(pieces.begin(), pieces.end());
  std::vector<std::size_t> group_starts;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    if (i == 0 || pieces[i].window != pieces[i - 1].window || pieces[i].location != pieces[i - 1].location) {
      group_starts.push_back(i);
    }
  }
  group_starts.push_back(pieces.size());
  const std::size_t groups = group_starts.size() - 1;

  // 3. Sweep, results in group order (hence in window order).
  std::vector<WindowPair> pairs = common::parallel_collect<WindowPair>(
      groups, chunk_for(groups, 64), [&](std::size_t begin, std::size_t end, std::vector<WindowPair>& out) {
        std::vector<PairKey> keys;
        for (std::size_t g = begin; g < end; ++g) {
          keys.clear();
          const auto first = pieces.begin() + static_cast<std::ptrdiff_t>(group_starts[g]);
          const auto last = pieces.begin() + static_cast<std::ptrdiff_t>(group_starts[g + 1]);
          sweep_group(first, last, min_contact_ms, keys);
          for (const PairKey key : keys) out.push_back({first->window, key});
        }
      });
  std::vector<CutPiece>().swap(pieces);

  // 4. Merge: one edge per pair and day, sorted.
  std::vector<std::size_t> window_begin(range.count + 1, pairs.size());
  for (std::size_t i = pairs.size(); i-- > 0;) window_begin[pairs[i].window] = i;
  for (std::uint64_t k = range.count; k-- > 0;) window_begin[k] = std::min(window_begin[k], window_begin[k + 1]);
  std::vector<std::size_t> window_size(range.count, 0);
  common::parallel_for(range.count, 1, [&](std::size_t first, std::size_t last) {
    for (std::size_t k = first; k < last; ++k) {
      const auto b = pairs.begin() + static_cast<std::ptrdiff_t>(window_begin[k]);
      const auto e = pairs.begin() + static_cast<std::ptrdiff_t>(window_begin[k + 1]);
      const auto by_key = [](const WindowPair& x, const WindowPair& y) { return x.key < y.key; };
      std::sort(b, e, by_key);
      const auto same = [](const WindowPair& x, const WindowPair& y) { return x.key == y.key; };
      window_size[k] = static_cast<std::size_t>(std::unique(b, e, same) - b);
    }
  });
  std::uint64_t edges = 0;
  for (std::uint64_t k = 0; k < range.count; ++k) {
    edges += window_size[k];
    set.edge_offsets[k + 1] = edges;
  }
  set.edge_from.resize(edges);
  set.edge_to.resize(edges);
  for (std::uint64_t k = 0; k < range.count; ++k) {
    for (std::size_t j = 0; j < window_size[k]; ++j) {
      const PairKey key = pairs[window_begin[k] + j].key;
      set.edge_from[set.edge_offsets[k] + j] = pair_from(key);
      set.edge_to[set.edge_offsets[k] + j] = pair_to(key);
    }
  }
  return set;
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
