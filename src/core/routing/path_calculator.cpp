/*
 * Runs the two upward searches over the hierarchy's up and down arc lists, keeps each reached
 * node's distance and parent in a stamped slot, and unpacks shortcut arcs into road edges.
 * shortest_path starts a new version, seeds both heaps, calls settle_one until neither heap holds
 * a distance below the best meeting, then walks parents from the meeting node to both ends. reach
 * and reached share version_: a slot counts only when its stamp equals it, so next_version must
 * run before any reach of a query.
 */
#include "core/routing/path_calculator.hpp"

#include <algorithm>
#include <functional>
#include <limits>

namespace trekora::routing {

namespace {

// Marks an unreachable or overflowed sum; as the largest value it is also the starting best, so
// any real meeting beats it.
constexpr std::uint64_t kNoPath = std::numeric_limits<std::uint64_t>::max();

// Saturates at kNoPath instead of wrapping, so an overflowing sum never looks shorter than a real
// path.
std::uint64_t add_weights(std::uint64_t a, std::uint64_t b) {
  std::uint64_t sum = 0;
  return __builtin_add_overflow(a, b, &sum) ? kNoPath : sum;
}

// The arcs of rank r: starts has one more entry than there are ranks, and r's arcs run from
// starts[r] up to starts[r + 1].
std::span<const HierarchyArc> arcs_at(const std::vector<std::uint64_t>& starts, const std::vector<HierarchyArc>& arcs,
                                      Rank r) {
  return {arcs.data() + starts[r], static_cast<std::size_t>(starts[r + 1] - starts[r])};
}

}  // namespace

PathCalculator::Search::Search(std::size_t nodes)
    : slots(nodes, "path calculator work arrays") {}

PathCalculator::PathCalculator(const ContractionHierarchy& hierarchy)
    : hierarchy_(hierarchy), forward_(hierarchy.node_count()), backward_(hierarchy.node_count()) {}

// Stamps are 32-bit, so after a wrap an old slot could carry a stamp equal to a coming version;
// every slot is reset to stamp 0 and counting restarts at 1, which no reset slot matches.
void PathCalculator::next_version() {
  if (++version_ == 0) {  // wrapped: forget every stamp
    std::fill(forward_.slots.begin(), forward_.slots.end(), Search::Slot{});
    std::fill(backward_.slots.begin(), backward_.slots.end(), Search::Slot{});
    version_ = 1;
  }
}

// The old heap entry of r is not removed; it stays behind as a stale, larger duplicate that
// settle_one skips.
void PathCalculator::reach(Search& search, Rank r, std::uint64_t d, Rank parent) {
  search.slots[r] = {d, parent, version_};
  search.heap.emplace_back(d, r);
  std::push_heap(search.heap.begin(), search.heap.end(), std::greater<>());
}

void PathCalculator::settle_one(Search& search, const Search& other, bool forward, std::uint64_t& best,
                                Rank& meeting) {
  std::pop_heap(search.heap.begin(), search.heap.end(), std::greater<>());
  const auto [d, r] = search.heap.back();
  search.heap.pop_back();
  // Only the entry matching the slot's current distance is settled: a node pushed at 9 and then
  // improved to 7 has its 9 entry dropped here.
  if (d != search.slots[r].distance) return;  // a stale entry
  // The meeting test comes before the stall test, so a node that stalls can still offer a path
  // through it.
  if (reached(other, r)) {
    const std::uint64_t through = add_weights(d, other.slots[r].distance);
    if (through < best) {
      best = through;
      meeting = r;
    }
  }
  // Forward, the arcs climb from r (up list) and arrive at r from above
  // (down list); backward, the other way round.
  const auto climbing = forward ? arcs_at(hierarchy_.up_starts, hierarchy_.up, r)
                                : arcs_at(hierarchy_.down_starts, hierarchy_.down, r);
  const auto arriving = forward ? arcs_at(hierarchy_.down_starts, hierarchy_.down, r)
                                : arcs_at(hierarchy_.up_starts, hierarchy_.up, r);
  for (const HierarchyArc& arc : arriving) {
    // If a higher node already reached gets to r for less than d, then d is not r's shortest
    // distance and r's climbing arcs are not relaxed.
    if (reached(search, arc.other) && add_weights(search.slots[arc.other].distance, arc.weight) < d) return;  // stalled
  }
  for (const HierarchyArc& arc : climbing) {
    const std::uint64_t candidate = add_weights(d, arc.weight);
    // A node is updated only when unreached or strictly improved; an equal candidate keeps the
    // first parent.
    if (!reached(search, arc.other) || candidate < search.slots[arc.other].distance) {
      reach(search, arc.other, candidate, r);
    }
  }
}

std::optional<std::uint64_t> PathCalculator::shortest_path(CompactNode source, CompactNode target,
                                                           std::vector<EdgeIndex>* edges) {
  next_version();
  const Rank s = hierarchy_.rank_of[source];
  const Rank t = hierarchy_.rank_of[target];
  forward_.heap.clear();
  backward_.heap.clear();
  reach(forward_, s, 0, s);
  reach(backward_, t, 0, t);
  std::uint64_t best = kNoPath;
  Rank meeting = s;
  bool forward_turn = true;
  for (;;) {
    // A direction stays open only while its smallest key is below best; a key equal to best cannot
    // improve the path.
    const bool forward_open = !forward_.heap.empty() && forward_.heap.front().first < best;
    const bool backward_open = !backward_.heap.empty() && backward_.heap.front().first < best;
    if (!forward_open && !backward_open) break;
    // Alternates while both directions are open; once one closes, the other keeps settling alone.
    if (forward_open && (forward_turn || !backward_open)) {
      settle_one(forward_, backward_, true, best, meeting);
    } else {
      settle_one(backward_, forward_, false, best, meeting);
    }
    forward_turn = !forward_turn;
  }
  // best stays kNoPath when the searches never met or every meeting sum saturated.
  if (best == kNoPath) return std::nullopt;
  if (edges != nullptr) {
    edges->clear();
    chain_.clear();
    // Forward parents lead from the meeting node back to s, so these arcs come out reversed;
    // backward parents already lead toward t in path order.
    for (Rank r = meeting; r != s; r = forward_.slots[r].parent) chain_.emplace_back(forward_.slots[r].parent, r);
    std::reverse(chain_.begin(), chain_.end());
    for (Rank r = meeting; r != t; r = backward_.slots[r].parent) chain_.emplace_back(r, backward_.slots[r].parent);
    for (const auto& [tail, head] : chain_) {
      pending_.clear();
      pending_.emplace_back(tail, head);
      // pending_ is a stack: pushing (middle, b) before (a, middle) pops the first half first, so
      // edges leave in path order.
      while (!pending_.empty()) {
        const auto [a, b] = pending_.back();
        pending_.pop_back();
        // The arc is looked up from its lower-ranked endpoint: the up list when the tail ranks
        // lower, the down list otherwise.
        const HierarchyArc& arc = a < b ? hierarchy_.up_arc(a, b) : hierarchy_.down_arc(b, a);
        if ((arc.link & kShortcutBit) == 0) {
          edges->push_back(arc.link);
          continue;
        }
        // With the flag bit cleared, a shortcut's link is the rank of the node it bypasses,
        // splitting it into a -> middle and middle -> b.
        const Rank middle = arc.link & ~kShortcutBit;
        pending_.emplace_back(middle, b);
        pending_.emplace_back(a, middle);
      }
    }
  }
  return best;
}

}  // namespace trekora::routing
