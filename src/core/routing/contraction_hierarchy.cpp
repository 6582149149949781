#include "core/routing/contraction_hierarchy.hpp"

#include "core/common/cancellation.hpp"
#include "core/common/parallel.hpp"
#include "core/common/zeroed_table.hpp"

#include <algorithm>
#include <functional>
#include <limits>
#include <queue>
#include <utility>

namespace trekora::routing {

namespace {

constexpr std::uint64_t kUnreached = std::numeric_limits<std::uint64_t>::max();

std::uint64_t add_weights(std::uint64_t a, std::uint64_t b) {
  std::uint64_t sum = 0;
  return __builtin_add_overflow(a, b, &sum) ? kUnreached : sum;
}

// An edge of the graph still being contracted, seen from one end.
struct WorkArc {
  CompactNode other;
  std::uint32_t link;  // road edge index, or kShortcutBit | middle (compact)
  std::uint64_t weight;
};

// The nodes not yet contracted and the edges among them; a contracted
// node's lists are left as they were at its contraction (its hierarchy arcs).
struct WorkingGraph {
  std::vector<std::vector<WorkArc>> out;
  std::vector<std::vector<WorkArc>> in;

  explicit WorkingGraph(const RoadGraph& graph) : out(graph.compact_count), in(graph.compact_count) {
    for (std::size_t e = 0; e < graph.edge_count(); ++e) {
      const CompactNode tail = graph.edge_tails[e];
      const CompactNode head = graph.edge_heads[e];
      const auto link = static_cast<std::uint32_t>(e);
      out[tail].push_back({head, link, graph.edge_weights[e]});
      in[head].push_back({tail, link, graph.edge_weights[e]});
    }
  }
};

struct Shortcut {
  CompactNode from;
  CompactNode to;
  std::uint64_t weight;
};

// Bounded Dijkstra searches from one in-neighbour of the node being
// contracted, over the remaining graph without that node. Work arrays are
// version-stamped, so a search costs what it visits, not the graph's size.
class WitnessSearch {
 public:
  explicit WitnessSearch(std::size_t nodes)
      : distance_(nodes, "witness search distances"),
        stamp_(nodes, "witness search stamps"),
        target_stamp_(nodes, "witness search targets") {}

  void run(const WorkingGraph& graph, CompactNode source, CompactNode avoided, std::uint64_t max_distance,
           std::uint32_t settled_limit, const std::vector<WorkArc>& targets) {
    next_version();
    std::uint32_t remaining = 0;
    for (const WorkArc& target : targets) {
      if (target.other != source && target_stamp_[target.other] != version_) {
        target_stamp_[target.other] = version_;
        ++remaining;
      }
    }
    heap_.clear();
    reach(source, 0);
    std::uint32_t settled = 0;
    while (!heap_.empty() && remaining > 0 && settled < settled_limit) {
      std::pop_heap(heap_.begin(), heap_.end(), std::greater<>());
      const auto [d, y] = heap_.back();
      heap_.pop_back();
      if (d != distance_[y]) continue;  // a stale entry
      if (d > max_distance) break;
      ++settled;
      if (target_stamp_[y] == version_) --remaining;
      for (const WorkArc& arc : graph.out[y]) {
        if (arc.other == avoided) continue;
        const std::uint64_t candidate = add_weights(d, arc.weight);
        if (candidate > max_distance) continue;
        if (stamp_[arc.other] != version_ || candidate < distance_[arc.other]) reach(arc.other, candidate);
      }
    }
  }

  // The shortest distance found to `node` by the last search (an upper
  // bound on the true one), kUnreached when it was not reached.
  std::uint64_t distance(CompactNode node) const { return stamp_[node] == version_ ? distance_[node] : kUnreached; }

 private:
  void next_version() {
    if (++version_ == 0) {  // wrapped: forget every stamp
      std::fill(stamp_.begin(), stamp_.end(), 0u);
      std::fill(target_stamp_.begin(), target_stamp_.end(), 0u);
      version_ = 1;
    }
  }
  void reach(CompactNode node, std::uint64_t d) {
    stamp_[node] = version_;
    distance_[node] = d;
    heap_.emplace_back(d, node);
    std::push_heap(heap_.begin(), heap_.end(), std::greater<>());
  }

  common::ZeroedTable<std::uint64_t> distance_;
  common::ZeroedTable<std::uint32_t> stamp_;
  common::ZeroedTable<std::uint32_t> target_stamp_;
  std::uint32_t version_ = 0;
  std::vector<std::pair<std::uint64_t, CompactNode>> heap_;
};

// The shortcuts that contracting `v` now would need (appended to
// `shortcuts` when given); returns their number.
std::uint32_t plan_contraction(const WorkingGraph& graph, CompactNode v, std::uint32_t settled_limit,
                               WitnessSearch& search, std::vector<Shortcut>* shortcuts) {
  const auto& outgoing = graph.out[v];
  if (outgoing.empty()) return 0;
  std::uint64_t heaviest_out = 0;
  for (const WorkArc& arc : outgoing) heaviest_out = std::max(heaviest_out, arc.weight);
  std::uint32_t count = 0;
  for (const WorkArc& incoming : graph.in[v]) {
    const CompactNode u = incoming.other;
    search.run(graph, u, v, add_weights(incoming.weight, heaviest_out), settled_limit, outgoing);
    for (const WorkArc& arc : outgoing) {
      if (arc.other == u) continue;
      const std::uint64_t through_v = add_weights(incoming.weight, arc.weight);
      const std::uint64_t witness = search.distance(arc.other);
      if (witness != kUnreached && witness <= through_v) continue;
      ++count;
      if (shortcuts != nullptr) shortcuts->push_back({u, arc.other, through_v});
    }
  }
  return count;
}

class NodeOrdering {
 public:
  NodeOrdering(const RoadGraph& graph, const ContractionSettings& settings)
      : settings_(settings),
        graph_(graph),
        search_(graph.compact_count),
        depth_(graph.compact_count, 0),
        priority_(graph.compact_count, 0.0),
        contracted_(graph.compact_count, 0) {}

  ContractionHierarchy run(const RoadGraph& road) {
    const std::size_t n = road.compact_count;
    initial_priorities();
    for (CompactNode v = 0; v < n; ++v) queue_.emplace(priority_[v], v);

    std::vector<Rank> rank_of(n);
    std::vector<CompactNode> node_of;
    node_of.reserve(n);
    std::vector<Shortcut> shortcuts;
    while (!queue_.empty()) {
      const auto [p, v] = queue_.top();
      queue_.pop();
      if (contracted_[v] || p != priority_[v]) continue;
      shortcuts.clear();
      const double fresh = priority_of(v, settings_.settled_limit_contraction, &shortcuts);
      drop_stale_tops();
      if (!queue_.empty() && std::pair(fresh, v) > queue_.top()) {
        priority_[v] = fresh;
        queue_.emplace(fresh, v);
        continue;
      }
      if ((node_of.size() & 0x3FF) == 0) common::throw_if_cancelled();
      rank_of[v] = static_cast<Rank>(node_of.size());
      node_of.push_back(v);
      contract(v, shortcuts);
    }
    return freeze(road, std::move(rank_of), std::move(node_of));
  }

 private:
  using Entry = std::pair<double, CompactNode>;

  double priority_from(CompactNode v, std::uint32_t shortcut_count) const {
    const std::size_t removed = graph_.in[v].size() + graph_.out[v].size();
    const double quotient = removed == 0 ? 0.0 : static_cast<double>(shortcut_count) / static_cast<double>(removed);
    return settings_.edge_quotient_factor * quotient + settings_.hierarchy_depth_factor * depth_[v];
  }

  double priority_of(CompactNode v, std::uint32_t settled_limit, std::vector<Shortcut>* shortcuts) {
    return priority_from(v, plan_contraction(graph_, v, settled_limit, search_, shortcuts));
  }

  // Each priority depends on the initial graph only, so the chunks can run
  // in any order on any number of threads.
  void initial_priorities() {
    const std::size_t n = priority_.size();
    const std::size_t chunk = std::max<std::size_t>(1024, n / (4 * common::thread_count()) + 1);
    common::parallel_for_chunks(n, chunk, [&](std::size_t, std::size_t first, std::size_t last) {
      WitnessSearch search(n);
      for (std::size_t v = first; v < last; ++v) {
        const auto node = static_cast<CompactNode>(v);
        priority_[v] = priority_from(node, plan_contraction(graph_, node, settings_.settled_limit_contraction,
                                                            search, nullptr));
      }
    });
  }

  void drop_stale_tops() {
    while (!queue_.empty()) {
      const auto [p, v] = queue_.top();
      if (!contracted_[v] && p == priority_[v]) return;
      queue_.pop();
    }
  }

  static void remove_arc(std::vector<WorkArc>& arcs, CompactNode other) {
    for (std::size_t i = 0; i < arcs.size(); ++i) {
      if (arcs[i].other == other) {
        arcs[i] = arcs.back();
        arcs.pop_back();
        return;
      }
    }
  }

  // The arc to `other`, lowered to `weight` if lighter, or added.
  static void lower_or_add(std::vector<WorkArc>& arcs, CompactNode other, std::uint64_t weight, std::uint32_t link) {
    for (WorkArc& arc : arcs) {
      if (arc.other == other) {
        if (weight < arc.weight) arc = {other, link, weight};
        return;
      }
    }
    arcs.push_back({other, link, weight});
  }

  void contract(CompactNode v, const std::vector<Shortcut>& shortcuts) {
    contracted_[v] = 1;
    for (const WorkArc& arc : graph_.in[v]) remove_arc(graph_.out[arc.other], v);
    for (const WorkArc& arc : graph_.out[v]) remove_arc(graph_.in[arc.other], v);
    const std::uint32_t link = kShortcutBit | v;
    for (const Shortcut& s : shortcuts) {
      lower_or_add(graph_.out[s.from], s.to, s.weight, link);
      lower_or_add(graph_.in[s.to], s.from, s.weight, link);
    }
    neighbours_.clear();
    for (const WorkArc& arc : graph_.in[v]) neighbours_.push_back(arc.other);
    for (const WorkArc& arc : graph_.out[v]) neighbours_.push_back(arc.other);
    std::sort(neighbours_.begin(), neighbours_.end());
    neighbours_.erase(std::unique(neighbours_.begin(), neighbours_.end()), neighbours_.end());
    for (const CompactNode w : neighbours_) {
      depth_[w] = std::max(depth_[w], depth_[v] + 1);
      const double updated = priority_of(w, settings_.settled_limit_update, nullptr);
      if (updated != priority_[w]) {
        priority_[w] = updated;
        queue_.emplace(updated, w);
      }
    }
  }

  // The hierarchy in rank order: each node's frozen lists become its arcs.
  ContractionHierarchy freeze(const RoadGraph& road, std::vector<Rank> rank_of, std::vector<CompactNode> node_of) {
    ContractionHierarchy h;
    const std::size_t n = node_of.size();
    h.up_starts.assign(n + 1, 0);
    h.down_starts.assign(n + 1, 0);
    for (Rank r = 0; r < n; ++r) {
      h.up_starts[r + 1] = h.up_starts[r] + graph_.out[node_of[r]].size();
      h.down_starts[r + 1] = h.down_starts[r] + graph_.in[node_of[r]].size();
    }
    h.up.resize(h.up_starts[n]);
    h.down.resize(h.down_starts[n]);
    std::uint64_t shortcut_arcs = 0;
    const auto to_arc = [&](const WorkArc& arc) {
      std::uint32_t link = arc.link;
      if ((link & kShortcutBit) != 0) link = kShortcutBit | rank_of[link & ~kShortcutBit];
      return HierarchyArc{arc.weight, rank_of[arc.other], link};
    };
    const auto by_other = [](const HierarchyArc& a, const HierarchyArc& b) { return a.other < b.other; };
    for (Rank r = 0; r < n; ++r) {
      auto up = h.up.begin() + static_cast<std::ptrdiff_t>(h.up_starts[r]);
      for (const WorkArc& arc : graph_.out[node_of[r]]) *up++ = to_arc(arc);
      std::sort(h.up.begin() + static_cast<std::ptrdiff_t>(h.up_starts[r]), up, by_other);
      auto down = h.down.begin() + static_cast<std::ptrdiff_t>(h.down_starts[r]);
      for (const WorkArc& arc : graph_.in[node_of[r]]) *down++ = to_arc(arc);
      std::sort(h.down.begin() + static_cast<std::ptrdiff_t>(h.down_starts[r]), down, by_other);
    }
    for (const HierarchyArc& arc : h.up) shortcut_arcs += (arc.link & kShortcutBit) != 0 ? 1 : 0;
    for (const HierarchyArc& arc : h.down) shortcut_arcs += (arc.link & kShortcutBit) != 0 ? 1 : 0;
    h.shortcut_count = shortcut_arcs;
    h.rank_of = std::move(rank_of);
    h.node_of = std::move(node_of);
    (void)road;
    return h;
  }

  const ContractionSettings settings_;
  WorkingGraph graph_;
  WitnessSearch search_;
  std::vector<std::uint32_t> depth_;
  std::vector<double> priority_;
  std::vector<std::uint8_t> contracted_;
  std::vector<CompactNode> neighbours_;
  std::priority_queue<Entry, std::vector<Entry>, std::greater<>> queue_;
};

const HierarchyArc& find_arc(const std::vector<std::uint64_t>& starts, const std::vector<HierarchyArc>& arcs, Rank r,
                             Rank other) {
  const auto first = arcs.begin() + static_cast<std::ptrdiff_t>(starts[r]);
  const auto last = arcs.begin() + static_cast<std::ptrdiff_t>(starts[r + 1]);
  return *std::lower_bound(first, last, other, [](const HierarchyArc& arc, Rank o) { return arc.other < o; });
}

}  // namespace

const HierarchyArc& ContractionHierarchy::up_arc(Rank r, Rank other) const {
  return find_arc(up_starts, up, r, other);
}

const HierarchyArc& ContractionHierarchy::down_arc(Rank r, Rank other) const {
  return find_arc(down_starts, down, r, other);
}

ContractionHierarchy contract_graph(const RoadGraph& graph, const ContractionSettings& settings) {
  NodeOrdering ordering(graph, settings);
  return ordering.run(graph);
}

}  // namespace trekora::routing
