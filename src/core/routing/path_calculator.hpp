// Shortest paths on a contraction hierarchy (see contraction_hierarchy.hpp).
//
// A query runs two Dijkstra searches that only climb in rank, forward from
// the origin and backward from the destination, alternating between them.
// Each node reached by both offers a path; a search stops once its smallest
// open distance is no better than the best path offered. A node whose
// distance can be beaten through a higher-ranked node already reached is
// "stalled": its own arcs cannot lead to a shortest path and are not
// followed. The path is then the forward chain to the meeting node and the
// backward chain from it, each hierarchy arc unpacked into road edges.
//
// One calculator serves one thread at a time. Its per-node arrays carry the
// number of the query that last wrote them, so starting a query clears
// nothing and a query costs what it visits.
#pragma once

#include "core/common/zeroed_table.hpp"
#include "core/routing/contraction_hierarchy.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

namespace trekora::routing {

class PathCalculator {
 public:
  explicit PathCalculator(const ContractionHierarchy& hierarchy);

  // The weight of a shortest path source -> target (two distinct nodes of
  // the hierarchy), or nothing when there is none. When `edges` is given it
  // receives the road edges of that path, in path order.
  std::optional<std::uint64_t> shortest_path(CompactNode source, CompactNode target, std::vector<EdgeIndex>* edges);

 private:
  struct Search {
    Search(std::size_t nodes);
    // One slot per node: what a search reads together, in one cache line.
    struct Slot {
      std::uint64_t distance;
      Rank parent;
      std::uint32_t stamp;  // the query that last reached the node
    };
    common::ZeroedTable<Slot> slots;
    std::vector<std::pair<std::uint64_t, Rank>> heap;
  };

  void next_version();
  bool reached(const Search& search, Rank r) const { return search.slots[r].stamp == version_; }
  void reach(Search& search, Rank r, std::uint64_t d, Rank parent);
  // Settles the next node of `search`, given the other direction.
  void settle_one(Search& search, const Search& other, bool forward, std::uint64_t& best, Rank& meeting);

  const ContractionHierarchy& hierarchy_;
  Search forward_;
  Search backward_;
  std::uint32_t version_ = 0;
  std::vector<std::pair<Rank, Rank>> chain_;  // (tail, head) arcs of a path
  std::vector<std::pair<Rank, Rank>> pending_;
};

}  // namespace trekora::routing
