// Daily co-location event graphs: who met whom, where, on which UTC day.
//
// Input: stays (user, location, start_ms, end_ms), each covering the
// half-open interval [start, end). Output: one undirected contact graph per
// UTC day, the days running consecutively from the day of the earliest start
// to the last day any stay reaches (days without contact included, as empty
// windows). Two different users are linked on day j when, at one location,
// parts of their stays inside day j overlap for at least `min_contact_ms`.
//
// The construction:
//
// 1. Cut. Every stay is cut at UTC midnights into pieces, one per day it
//    touches: [max(start, j·D), min(end, (j+1)·D)) with D = 86 400 000 ms.
//    A piece shorter than `min_contact_ms` can never overlap anyone for that
//    long, so it is dropped here; a stay across midnight must reach the
//    minimum on each side on its own.
// 2. Group. Pieces are counted per chunk of rows and window, so that each
//    chunk writes its pieces straight into its window's part of one buffer
//    (a counting sort by day). Each window is then sorted by (location,
//    start, end, user), a radix sort on 16-byte pieces holding times as
//    offsets within the day: that one sort forms the groups (a day and a
//    location, the only places where contacts can happen) as contiguous runs
//    and puts each group's pieces in the order its sweep needs.
// 3. Sweep each group (in parallel; groups share nothing). Pieces enter in
//    start order; a min-heap of (end, user) holds the pieces still active.
//    When piece (s, e, u) enters, every active piece that ends before
//    s + min_contact_ms is retired: it cannot overlap this piece, nor any
//    later one (they start no earlier), long enough. Each user still active
//    and different from u overlaps u by at least min_contact_ms: the active
//    piece ends at or after s + min_contact_ms, and u's piece itself ends at
//    or after that because it survived the cut. So u is linked to all of
//    them. Since every overlapping pair has a later piece, which finds the
//    earlier one still active, exactly the qualifying pairs are linked. A
//    count of active pieces per user gives the set of active users (a user's
//    own pieces never pair with each other). The sum s + min_contact_ms
//    saturates at the end of the 64-bit range. A small group (most of them)
//    compares every two pieces directly instead: the same pairs, without
//    the heap and the map. Where the group sizes do not bound a window's
//    pairs within the memory left, its sweeps first run once counting
//    instead of linking, so that a window whose pairs cannot be held (k
//    users who all meet give k (k - 1) / 2) is refused before any exists.
// 4. Merge. A pair that meets at several locations on one day is one edge of
//    that day: each window's pairs are sorted and made unique, which is also
//    the order the graphs are handed out in.
//
// The result is independent of the number of threads: every window's pairs
// end up sorted and distinct whatever order the groups ran in.
#pragma once

#include "core/common/refusal.hpp"

#include <cstdint>
#include <span>
#include <vector>

namespace trekora::copresence {

// An undirected pair of node ids, from < to in every pair set, packed as
// (from << 32) | to so that the packed order is the (from, to) order.
using PairKey = std::uint64_t;

constexpr PairKey pair_key(std::uint32_t a, std::uint32_t b) {
  const std::uint32_t lo = a < b ? a : b;
  const std::uint32_t hi = a < b ? b : a;
  return (static_cast<PairKey>(lo) << 32) | hi;
}
constexpr std::uint32_t pair_from(PairKey key) { return static_cast<std::uint32_t>(key >> 32); }
constexpr std::uint32_t pair_to(PairKey key) { return static_cast<std::uint32_t>(key); }

// The daily contact graphs of a stay table, as four columns. Window k starts
// at window_starts_ms[k]; its edges are positions edge_offsets[k] up to, not
// including, edge_offsets[k + 1] of edge_from and edge_to, each with
// edge_from < edge_to, distinct, in ascending order of (edge_from, edge_to).
struct EventGraphSet {
  std::vector<std::int64_t> window_starts_ms;  // W entries
  std::vector<std::uint64_t> edge_offsets;     // W + 1 entries, first 0
  std::vector<std::uint32_t> edge_from;
  std::vector<std::uint32_t> edge_to;

  std::uint64_t window_count() const { return window_starts_ms.size(); }
  std::uint64_t edge_count() const { return edge_from.size(); }
};

// The stay columns a builder reads (borrowed, equal lengths).
struct StayColumns {
  std::span<const std::uint32_t> users;
  std::span<const std::uint32_t> locations;
  std::span<const std::int64_t> starts_ms;
  std::span<const std::int64_t> ends_ms;
};

// The daily event graphs of the stays (steps 1 to 4 above). Callers have
// checked equal lengths, min_contact_ms > 0 and end >= start in every row
// (graph_checks.hpp). Refuses a span of more than kMaxWindowCount days
// (ValueError) before allocating by it, and a piece count or a window's pair
// count that cannot be allocated (MemoryError). Runs on the current pool;
// honours cancellation.
common::Result<EventGraphSet> build_event_graphs(const StayColumns& stays, std::int64_t min_contact_ms);

// The pairs of one (day, location) group, given its pieces sorted by
// (start, end, user): every pair of different users with pieces overlapping
// for at least min_contact_ms, as pair keys in no particular order, possibly
// repeated.
struct StayPiece {
  std::int64_t start_ms;
  std::int64_t end_ms;
  std::uint32_t user;
};
void link_co_present_users(std::span<const StayPiece> pieces, std::int64_t min_contact_ms, std::vector<PairKey>& out);

// Flattens one pair set per window (each distinct, in any order; sorted here)
// and the window starts into an EventGraphSet.
EventGraphSet csr_from_node_sets(std::vector<std::vector<PairKey>>&& windows,
                                 std::vector<std::int64_t> window_starts_ms);

}  // namespace trekora::copresence
