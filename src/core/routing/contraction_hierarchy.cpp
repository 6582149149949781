#include "core/routing/contraction_hierarchy.hpp"

#include "core/common/cancellation.hpp"
#include "core/common/parallel.hpp"
#include "core/common/zeroed_table.hpp"

#include <tbb/enumerable_thread_specific.h>

#include <algorithm>
#include <functional>
#include <limits>
#include <optional>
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

// The open nodes of a witness search, least (distance, node) first: a 4-ary
// heap, shallower than a binary one, with its children side by side in a
// cache line. Entries are never equal (a node is queued again only at a
// smaller distance), so the order they come out in is that of the keys
// alone, whatever the heap's shape.
class OpenQueue {
 public:
  struct Item {
    std::uint64_t distance;
    CompactNode node;
    friend bool operator<(const Item& a, const Item& b) {
      return a.distance != b.distance ? a.distance < b.distance : a.node < b.node;
    }
  };

  bool empty() const { return items_.empty(); }
  void clear() { items_.clear(); }

  void push(Item item) {
    std::size_t hole = items_.size();
    items_.push_back(item);
    while (hole > 0) {
      const std::size_t parent = (hole - 1) / kArity;
      if (!(item < items_[parent])) break;
      items_[hole] = items_[parent];
      hole = parent;
    }
    items_[hole] = item;
  }

  Item pop() {
    const Item top = items_.front();
    const Item last = items_.back();
    items_.pop_back();
    const std::size_t size = items_.size();
    if (size == 0) return top;
    std::size_t hole = 0;
    for (;;) {
      const std::size_t first = hole * kArity + 1;
      if (first >= size) break;
      const std::size_t end = std::min(first + kArity, size);
      std::size_t least = first;
      for (std::size_t c = first + 1; c < end; ++c) {
        if (items_[c] < items_[least]) least = c;
      }
      if (!(items_[least] < last)) break;
      items_[hole] = items_[least];
      hole = least;
    }
    items_[hole] = last;
    return top;
  }

 private:
  static constexpr std::size_t kArity = 4;
  std::vector<Item> items_;
};

// Bounded Dijkstra searches from one in-neighbour of the node being
// contracted, over the remaining graph without that node. Work arrays are
// version-stamped, so a search costs what it visits, not the graph's size.
class WitnessSearch {
 public:
  explicit WitnessSearch(std::size_t nodes)
      : slots_(nodes, "witness search work arrays") {}

  // Distances from `source` (the in-neighbour of `avoided` reached over an
  // arc of weight `in_weight`) towards the out-neighbours of `avoided`. A
  // target needs no distance beyond its path through `avoided`, so the
  // search ends once its smallest open distance passes that of every target
  // not yet settled, or after `settled_limit` settled nodes.
  void run(const WorkingGraph& graph, CompactNode source, CompactNode avoided, std::uint64_t in_weight,
           std::uint32_t settled_limit, const std::vector<WorkArc>& targets) {
    next_version();
    // Targets by their distance through `avoided`, farthest first.
    targets_.clear();
    for (const WorkArc& target : targets) {
      if (target.other != source) targets_.push_back({add_weights(in_weight, target.weight), target.other});
    }
    std::sort(targets_.begin(), targets_.end(), std::greater<>());
    for (const auto& [through, node] : targets_) slots_[node].target_stamp = version_;
    std::size_t farthest_open = 0;
    heap_.clear();
    reach(source, 0);
    std::uint32_t settled = 0;
    while (farthest_open < targets_.size() && !heap_.empty() && settled < settled_limit) {
      const auto [d, y] = heap_.pop();
      if (d != slots_[y].distance) continue;  // a stale entry
      const std::uint64_t bound = targets_[farthest_open].first;
      if (d > bound) break;
      ++settled;
      if (slots_[y].target_stamp == version_) {
        slots_[y].target_stamp = 0;  // settled
        while (farthest_open < targets_.size() && slots_[targets_[farthest_open].second].target_stamp != version_) {
          ++farthest_open;
        }
      }
      for (const WorkArc& arc : graph.out[y]) {
        if (arc.other == avoided) continue;
        const std::uint64_t candidate = add_weights(d, arc.weight);
        if (candidate > bound) continue;
        const Slot& slot = slots_[arc.other];
        if (slot.stamp != version_ || candidate < slot.distance) reach(arc.other, candidate);
      }
    }
  }

  // Scratch for the caller's list of targets.
  std::vector<WorkArc>& open_targets() { return open_targets_; }

  // The shortest distance found to `node` by the last search (an upper
  // bound on the true one), kUnreached when it was not reached.
  std::uint64_t distance(CompactNode node) const {
    return slots_[node].stamp == version_ ? slots_[node].distance : kUnreached;
  }

 private:
  void next_version() {
    if (++version_ == 0) {  // wrapped: forget every stamp
      std::fill(slots_.begin(), slots_.end(), Slot{});
      version_ = 1;
    }
  }
  void reach(CompactNode node, std::uint64_t d) {
    slots_[node].stamp = version_;
    slots_[node].distance = d;
    heap_.push({d, node});
  }

  // One slot per node, all it needs in one cache line.
  struct Slot {
    std::uint64_t distance;
    std::uint32_t stamp;         // the search that last reached the node
    std::uint32_t target_stamp;  // the search it is an open target of
  };
  common::ZeroedTable<Slot> slots_;
  std::uint32_t version_ = 0;
  OpenQueue heap_;
  std::vector<std::pair<std::uint64_t, CompactNode>> targets_;
  std::vector<WorkArc> open_targets_;
};

// The shortcuts that contracting `v` now would need between its in-neighbour
// number `incoming` and its out-neighbours (appended to `shortcuts` when
// given); returns their number.
std::uint32_t shortcuts_from(const WorkingGraph& graph, CompactNode v, std::size_t incoming, std::uint32_t settled_limit,
                             WitnessSearch& search, std::vector<Shortcut>* shortcuts) {
  const auto& outgoing = graph.out[v];
  const WorkArc& in_arc = graph.in[v][incoming];
  const CompactNode u = in_arc.other;
  const auto& from_u = graph.out[u];
  // The arc u -> x itself, when it is no longer than the path through v, is
  // a witness the search would find first thing; such targets are left out
  // of it, which changes no other answer (the search settles the same nodes
  // in the same order) but lets it stop sooner.
  const auto direct_arc = [&](CompactNode x) -> const WorkArc* {
    for (const WorkArc& existing : from_u) {
      if (existing.other == x) return &existing;
    }
    return nullptr;
  };
  std::vector<WorkArc>& open = search.open_targets();
  open.clear();
  for (const WorkArc& arc : outgoing) {
    if (arc.other == u) continue;
    const WorkArc* direct = direct_arc(arc.other);
    if (direct == nullptr || direct->weight > add_weights(in_arc.weight, arc.weight)) open.push_back(arc);
  }
  if (open.empty()) return 0;
  search.run(graph, u, v, in_arc.weight, settled_limit, open);
  std::uint32_t count = 0;
  for (const WorkArc& arc : open) {
    const std::uint64_t through_v = add_weights(in_arc.weight, arc.weight);
    const std::uint64_t witness = search.distance(arc.other);
    if (witness != kUnreached && witness <= through_v) continue;
    // A shortcut that lowers an existing arc adds no edge.
    count += direct_arc(arc.other) == nullptr ? 1 : 0;
    if (shortcuts != nullptr) shortcuts->push_back({u, arc.other, through_v});
  }
  return count;
}

// The same over all in-neighbours of `v`.
std::uint32_t plan_contraction(const WorkingGraph& graph, CompactNode v, std::uint32_t settled_limit,
                               WitnessSearch& search) {
  if (graph.out[v].empty()) return 0;
  std::uint32_t count = 0;
  for (std::size_t i = 0; i < graph.in[v].size(); ++i) count += shortcuts_from(graph, v, i, settled_limit, search, nullptr);
  return count;
}

// One witness search per worker thread, made when first needed.
class WitnessSearches {
 public:
  explicit WitnessSearches(std::size_t nodes) : nodes_(nodes) {}
  WitnessSearch& local() {
    std::optional<WitnessSearch>& search = per_thread_.local();
    if (!search) search.emplace(nodes_);
    return *search;
  }

 private:
  std::size_t nodes_;
  tbb::enumerable_thread_specific<std::optional<WitnessSearch>> per_thread_;
};

// A unit of witness work: node `node`'s in-neighbour number `incoming`.
struct WitnessTask {
  CompactNode node;
  std::uint32_t incoming;
};

// Below this many (in-neighbour, out-neighbour) pairs a batch of witness
// tasks runs on the calling thread: waking the pool would cost more.
constexpr std::uint64_t kParallelWitnessPairs = 16;

class NodeOrdering {
 public:
  NodeOrdering(const RoadGraph& graph, const ContractionSettings& settings)
      : settings_(settings),
        graph_(graph),
        search_(graph.compact_count),
        searches_(graph.compact_count),
        depth_(graph.compact_count, 0),
        priority_(graph.compact_count, 0.0),
        contracted_(graph.compact_count, 0) {}

  ContractionHierarchy run() {
    const std::size_t n = priority_.size();
    initial_priorities();
    for (CompactNode v = 0; v < n; ++v) queue_.push(entry(priority_[v], v));

    std::vector<Rank> rank_of(n);
    std::vector<CompactNode> node_of;
    node_of.reserve(n);
    std::vector<Shortcut> shortcuts;
    while (!queue_.empty()) {
      const CompactNode v = queue_.top().node;
      const double queued = queue_.top().priority;
      queue_.pop();
      if (contracted_[v] || queued != priority_[v]) continue;
      const double fresh = contraction_plan(v, shortcuts);
      drop_stale_tops();
      if (!queue_.empty() && queue_.top() < entry(fresh, v)) {
        priority_[v] = fresh;
        queue_.push(entry(fresh, v));
        continue;
      }
      if ((node_of.size() & 0x3FF) == 0) common::throw_if_cancelled();
      rank_of[v] = static_cast<Rank>(node_of.size());
      node_of.push_back(v);
      contract(v, shortcuts);
    }
    return freeze(std::move(rank_of), std::move(node_of));
  }

 private:
  // Queue entries: equal priorities are taken in a scrambled but fixed order
  // of the nodes, not in id order, which in a grid-like numbering would
  // contract whole rows of neighbours one after another and pile shortcuts
  // on shortcuts.
  struct Entry {
    double priority;
    std::uint32_t tie;
    CompactNode node;
    friend bool operator<(const Entry& a, const Entry& b) {
      return a.priority != b.priority ? a.priority < b.priority : a.tie < b.tie;
    }
    friend bool operator>(const Entry& a, const Entry& b) { return b < a; }
  };
  static Entry entry(double priority, CompactNode node) {
    // An odd multiplier is a bijection of 32-bit values: ties stay total.
    return {priority, node * 0x9E3779B1u, node};
  }

  double priority_from(CompactNode v, std::uint32_t shortcut_count) const {
    const std::size_t removed = graph_.in[v].size() + graph_.out[v].size();
    const double quotient = removed == 0 ? 0.0 : static_cast<double>(shortcut_count) / static_cast<double>(removed);
    return settings_.edge_quotient_factor * quotient + settings_.hierarchy_depth_factor * depth_[v];
  }

  // Runs task(t, search) for t < count, in parallel when `pairs` says the
  // batch is worth it; each task depends on the graph alone.
  template <class Task>
  void run_witness_tasks(std::size_t count, std::uint64_t pairs, Task&& task) {
    if (pairs < kParallelWitnessPairs || count < 2 || common::thread_count() == 1) {
      for (std::size_t t = 0; t < count; ++t) task(t, search_);
      return;
    }
    common::parallel_for(count, 1, [&](std::size_t first, std::size_t last) {
      WitnessSearch& search = searches_.local();
      for (std::size_t t = first; t < last; ++t) task(t, search);
    });
  }

  // The shortcuts contracting v would add (into `shortcuts`, in in-neighbour
  // order) and v's priority with them.
  double contraction_plan(CompactNode v, std::vector<Shortcut>& shortcuts) {
    shortcuts.clear();
    const std::size_t incoming = graph_.out[v].empty() ? 0 : graph_.in[v].size();
    if (task_shortcuts_.size() < incoming) task_shortcuts_.resize(incoming);
    if (task_counts_.size() < incoming) task_counts_.resize(incoming);
    run_witness_tasks(incoming, incoming * graph_.out[v].size(), [&](std::size_t t, WitnessSearch& search) {
      task_shortcuts_[t].clear();
      task_counts_[t] = shortcuts_from(graph_, v, t, settings_.settled_limit_contraction, search, &task_shortcuts_[t]);
    });
    std::uint32_t added = 0;
    for (std::size_t t = 0; t < incoming; ++t) {
      shortcuts.insert(shortcuts.end(), task_shortcuts_[t].begin(), task_shortcuts_[t].end());
      added += task_counts_[t];
    }
    return priority_from(v, added);
  }

  // New priorities of the neighbours of a contracted node, from the cheaper
  // witness searches.
  void update_neighbour_priorities() {
    tasks_.clear();
    first_task_.clear();
    std::uint64_t pairs = 0;
    for (const CompactNode w : neighbours_) {
      first_task_.push_back(tasks_.size());
      if (graph_.out[w].empty()) continue;
      for (std::size_t i = 0; i < graph_.in[w].size(); ++i) tasks_.push_back({w, static_cast<std::uint32_t>(i)});
      pairs += graph_.in[w].size() * graph_.out[w].size();
    }
    first_task_.push_back(tasks_.size());
    task_counts_.assign(tasks_.size(), 0);
    run_witness_tasks(tasks_.size(), pairs, [&](std::size_t t, WitnessSearch& search) {
      task_counts_[t] = shortcuts_from(graph_, tasks_[t].node, tasks_[t].incoming, settings_.settled_limit_update,
                                       search, nullptr);
    });
    for (std::size_t k = 0; k < neighbours_.size(); ++k) {
      std::uint32_t count = 0;
      for (std::size_t t = first_task_[k]; t < first_task_[k + 1]; ++t) count += task_counts_[t];
      const CompactNode w = neighbours_[k];
      const double updated = priority_from(w, count);
      if (updated != priority_[w]) {
        priority_[w] = updated;
        queue_.push(entry(updated, w));
      }
    }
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
        priority_[v] = priority_from(node, plan_contraction(graph_, node, settings_.settled_limit_contraction, search));
      }
    });
  }

  void drop_stale_tops() {
    while (!queue_.empty()) {
      const Entry& top = queue_.top();
      if (!contracted_[top.node] && top.priority == priority_[top.node]) return;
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
    for (const CompactNode w : neighbours_) depth_[w] = std::max(depth_[w], depth_[v] + 1);
    update_neighbour_priorities();
  }

  // The hierarchy in rank order: each node's frozen lists become its arcs.
  ContractionHierarchy freeze(std::vector<Rank> rank_of, std::vector<CompactNode> node_of) {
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
    return h;
  }

  const ContractionSettings settings_;
  WorkingGraph graph_;
  WitnessSearch search_;  // the calling thread's
  WitnessSearches searches_;
  std::vector<WitnessTask> tasks_;
  std::vector<std::size_t> first_task_;
  std::vector<std::uint32_t> task_counts_;
  std::vector<std::vector<Shortcut>> task_shortcuts_;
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
  return ordering.run();
}

}  // namespace trekora::routing
