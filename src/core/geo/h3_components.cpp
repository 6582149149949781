/*
 * Turns per-row H3 cells into density-cluster labels. h3_cluster_labels checks its arguments,
 * converts every point with latlng_to_h3_cells and refuses at the first row without a cell. It
 * then hands each group's rows to h3_connected_component_labels in parallel. Each group writes a
 * disjoint subspan of one labels vector, so groups share only the read-only cells and an error
 * slot guarded by a mutex and an atomic stop flag. Within a group, distinct cells are counted
 * through a hash map, dense ones are renumbered for a union-find built on union_find_root, and
 * components are ranked and written back row by row.
 */
#include "core/geo/h3_components.hpp"

#include "core/common/parallel.hpp"
#include "core/geo/h3_cells.hpp"
#include "core/grouping/user_ranges.hpp"

#include <absl/container/flat_hash_map.h>
#include <h3api.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <limits>
#include <mutex>
#include <stdexcept>
#include <utility>

namespace trekora::geo {

namespace {

// Marks a slot whose cell falls below min_samples and so has no union-find index.
constexpr std::size_t kNotDense = std::numeric_limits<std::size_t>::max();

// One entry per distinct cell of a group, in order of first appearance.
struct CellCount {
  std::uint64_t cell;
  std::uint64_t count;
  std::uint64_t first_row;  // row number in the whole input
};

// root is a union-find index in the dense numbering, not a slot.
struct ComponentCount {
  std::size_t root;
  std::uint64_t count;
  std::uint64_t first_row;
};

}  // namespace

// Two passes: the first climbs to the root, the second repoints each parent on the way. Example:
// parent [0, 0, 1, 2] and node 3 give root 0 and leave parent [0, 0, 0, 0].
std::size_t union_find_root(std::vector<std::size_t>& parent, std::size_t node) {
  std::size_t root = node;
  while (parent[root] != root) root = parent[root];
  while (parent[node] != root) node = std::exchange(parent[node], root);
  return root;
}

common::Status h3_connected_component_labels(std::span<const std::uint64_t> cells, std::uint64_t first_row,
                                             std::uint64_t min_samples, std::span<std::int32_t> labels) {
  // Every row starts unlabelled, which is also the result when no cell is dense.
  std::fill(labels.begin(), labels.end(), -1);

  // 1. Points per distinct cell, and which distinct cell each row is in.
  absl::flat_hash_map<std::uint64_t, std::size_t> slot_of_cell;
  std::vector<CellCount> counts;
  std::vector<std::size_t> slot_of_row(cells.size());
  for (std::size_t r = 0; r < cells.size(); ++r) {
    // A new cell takes the next slot number, so slots follow first appearance. Example: cells A,
    // B, A give slots 0, 1, 0, with A counted 2 at first_row and B counted 1 at first_row + 1.
    auto [it, inserted] = slot_of_cell.try_emplace(cells[r], counts.size());
    if (inserted) {
      counts.push_back({cells[r], 1, first_row + r});
    } else {
      ++counts[it->second].count;
    }
    slot_of_row[r] = it->second;
  }

  // 2. Dense cells, numbered 0..k-1 for the union-find.
  std::vector<std::size_t> dense_of_slot(counts.size(), kNotDense);
  std::vector<std::size_t> slot_of_dense;
  for (std::size_t s = 0; s < counts.size(); ++s) {
    // Example: with min_samples 2, only A above is dense and takes dense index 0, while B keeps
    // kNotDense. With min_samples 1, every cell is dense.
    if (counts[s].count >= min_samples) {
      dense_of_slot[s] = slot_of_dense.size();
      slot_of_dense.push_back(s);
    }
  }
  const std::size_t k = slot_of_dense.size();
  if (k == 0) return {};

  // 3-4. Join every dense cell with its dense grid neighbours. On equal
  // ranks the root of the cell being processed stays the root.
  std::vector<std::size_t> parent(k);
  std::vector<std::uint8_t> rank(k, 0);
  for (std::size_t i = 0; i < k; ++i) parent[i] = i;
  for (std::size_t i = 0; i < k; ++i) {
    const std::uint64_t cell = counts[slot_of_dense[i]].cell;
    // The disk call needs a valid index, so a bad one becomes a refusal instead of reaching H3.
    if (!is_valid_h3_cell(cell)) return common::refuse("internal error: generated an invalid H3 cell");
    H3Index disk[7] = {};  // the cell and its six neighbours; a pentagon leaves one slot empty
    if (gridDisk(cell, 1, disk) != E_SUCCESS) throw std::logic_error("H3 gives the grid disk of every valid cell");
    for (H3Index neighbour : disk) {
      // Skips empty slots, neighbours absent from the group and neighbours that are not dense.
      if (neighbour == H3_NULL) continue;
      const auto found = slot_of_cell.find(neighbour);
      if (found == slot_of_cell.end()) continue;
      const std::size_t j = dense_of_slot[found->second];
      if (j == kNotDense) continue;
      // Roots are looked up afresh for each neighbour, since an earlier union in this loop may
      // have moved the root of i.
      const std::size_t ri = union_find_root(parent, i);
      const std::size_t rj = union_find_root(parent, j);
      // The disk includes the cell itself, whose roots match and end here.
      if (ri == rj) continue;
      // Union by rank: the shallower tree goes under the deeper one, and only a tie raises the
      // surviving root's rank.
      if (rank[rj] <= rank[ri]) {
        parent[rj] = ri;
        if (rank[rj] == rank[ri]) ++rank[ri];
      } else {
        parent[ri] = rj;
      }
    }
  }

  // 5. Points and first row of every component.
  absl::flat_hash_map<std::size_t, std::size_t> component_of_root;
  std::vector<ComponentCount> components;
  // Components appear in order of their lowest dense index. Counts add up, and first_row keeps the
  // minimum over their cells.
  for (std::size_t i = 0; i < k; ++i) {
    const CellCount& c = counts[slot_of_dense[i]];
    const std::size_t root = union_find_root(parent, i);
    auto [it, inserted] = component_of_root.try_emplace(root, components.size());
    if (inserted) {
      components.push_back({root, c.count, c.first_row});
    } else {
      ComponentCount& component = components[it->second];
      component.count += c.count;
      component.first_row = std::min(component.first_row, c.first_row);
    }
  }

  // 6. Largest first; first rows are distinct, so the order is total.
  std::stable_sort(components.begin(), components.end(), [](const ComponentCount& a, const ComponentCount& b) {
    // Example: two components of 5 points first seen at rows 10 and 3 get labels 1 and 0; a larger
    // count always comes first.
    return a.count != b.count ? a.count > b.count : a.first_row < b.first_row;
  });
  std::vector<std::int32_t> label_of_dense(k);
  {
    absl::flat_hash_map<std::size_t, std::int32_t> number_of_root;
    for (std::size_t p = 0; p < components.size(); ++p)
      number_of_root[components[p].root] = static_cast<std::int32_t>(p);
    // Each dense cell reads its label through its root; every root is in the map because
    // components were built from these same roots.
    for (std::size_t i = 0; i < k; ++i) label_of_dense[i] = number_of_root[union_find_root(parent, i)];
  }

  // 7. Every point in a dense cell takes its component's number.
  for (std::size_t r = 0; r < cells.size(); ++r) {
    // Rows in a cell that is not dense keep -1.
    const std::size_t dense = dense_of_slot[slot_of_row[r]];
    if (dense != kNotDense) labels[r] = label_of_dense[dense];
  }
  return {};
}

std::string format_coordinate(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
  char text[400];  // the longest fixed form of a double, a subnormal, has about 330 characters
  const auto written = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed);
  return std::string(text, written.ptr);
}

common::Result<std::vector<std::int32_t>> h3_cluster_labels(std::span<const double> latitudes,
                                                            std::span<const double> longitudes,
                                                            std::span<const std::uint64_t> group_ends,
                                                            std::uint8_t resolution, std::uint64_t min_samples) {
  const std::size_t n = latitudes.size();
  if (longitudes.size() != n) return common::refuse("latitude and longitude arrays must have the same length");
  if (min_samples == 0) return common::refuse("min_samples must be at least 1");
  constexpr const char* kBadEnds = "group_ends must be sorted and end at the coordinate length";
  TREKORA_TRY(grouping::validate_covering_ends(group_ends, n, {kBadEnds, kBadEnds}));

  const std::vector<std::uint64_t> cells = latlng_to_h3_cells(latitudes, longitudes, resolution);
  // Any non-finite coordinate refuses the whole call, and only the first such row is named.
  if (auto bad = std::find(cells.begin(), cells.end(), INVALID_H3_CELL); bad != cells.end()) {
    const auto row = static_cast<std::size_t>(bad - cells.begin());
    return common::refuse("invalid latitude/longitude at row " + std::to_string(row) + ": (" +
                          format_coordinate(latitudes[row]) + ", " + format_coordinate(longitudes[row]) + ")");
  }

  std::vector<std::int32_t> labels(n);
  std::atomic<bool> stop{false};
  std::mutex error_mutex;
  common::Status first_error;
  // Grain 1 lets each group be scheduled on its own.
  common::parallel_for(group_ends.size(), 1, [&](std::size_t first_group, std::size_t last_group) {
    for (std::size_t g = first_group; g < last_group; ++g) {
      // A stop seen here skips the rest of this chunk's groups; groups already under way elsewhere
      // still finish.
      if (stop.load(std::memory_order_relaxed)) return;
      // Groups are contiguous: group g runs from the previous end to its own, and start is also
      // the group's first row in the whole input.
      const std::size_t start = g == 0 ? 0 : group_ends[g - 1];
      const std::size_t length = group_ends[g] - start;
      common::Status status = h3_connected_component_labels(std::span(cells).subspan(start, length), start, min_samples,
                                                            std::span(labels).subspan(start, length));
      if (!status.ok()) {
        std::lock_guard lock(error_mutex);
        // Only the first error to take the lock is kept, and which group that is depends on
        // scheduling.
        if (first_error.ok()) first_error = std::move(status);
        stop.store(true, std::memory_order_relaxed);
        return;
      }
    }
  });
  // Labels from groups that finished are discarded on any error.
  if (!first_error.ok()) return std::move(first_error).refusal();
  return labels;
}

}  // namespace trekora::geo
