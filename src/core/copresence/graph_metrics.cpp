#include "core/copresence/graph_metrics.hpp"

#include "core/common/allocation.hpp"
#include "core/common/parallel.hpp"

#include <algorithm>
#include <bit>
#include <optional>

#include <numkong/sparse.h>

namespace trekora::copresence {

namespace {

// Edges and nodes are handed to the pool in chunks of this many.
constexpr std::size_t kEdgeChunk = 4096;
constexpr std::size_t kNodeChunk = 1024;

// The rows of all hubs together never take more than this many words.
constexpr std::uint64_t kHubRowWordBudget = std::uint64_t{1} << 29;
constexpr std::uint64_t kNoRow = ~std::uint64_t{0};

// Bit rows of the hubs: row_start[v] is the first word of v's row, or kNoRow.
struct HubRows {
  std::uint64_t words = 0;
  std::vector<std::uint64_t> row_start;
  std::vector<std::uint64_t> bits;

  bool has_row(std::uint32_t v) const { return row_start[v] != kNoRow; }
  const std::uint64_t* row(std::uint32_t v) const { return bits.data() + row_start[v]; }
  static bool test(const std::uint64_t* row, std::uint32_t w) { return ((row[w >> 6] >> (w & 63)) & 1U) != 0; }
};

HubRows hub_rows(const Adjacency& adjacency, std::uint64_t node_count) {
  HubRows hubs;
  hubs.words = (node_count + 63) / 64;
  const std::uint64_t threshold = std::max<std::uint64_t>(64, 2 * hubs.words);
  common::ensure_allocatable(node_count, sizeof(std::uint64_t), "the hub rows of the graph metrics");
  hubs.row_start.assign(node_count, kNoRow);
  std::uint64_t allotted = 0;
  for (std::uint64_t v = 0; v < node_count; ++v) {
    const auto node = static_cast<std::uint32_t>(v);
    if (adjacency.degree(node) >= threshold && allotted + hubs.words <= kHubRowWordBudget) {
      hubs.row_start[v] = allotted;
      allotted += hubs.words;
    }
  }
  if (allotted == 0) return hubs;
  hubs.bits.assign(allotted, 0);
  for (std::uint64_t v = 0; v < node_count; ++v) {
    if (hubs.row_start[v] == kNoRow) continue;
    std::uint64_t* row = hubs.bits.data() + hubs.row_start[v];
    for (const std::uint32_t w : adjacency.list(static_cast<std::uint32_t>(v))) row[w >> 6] |= std::uint64_t{1} << (w & 63);
  }
  return hubs;
}

// The number of entries of `list` whose bit is set in `row`; repeated entries
// count each time.
std::uint64_t count_in_row(std::span<const std::uint32_t> list, const std::uint64_t* row) {
  std::uint64_t c = 0;
  for (const std::uint32_t w : list) c += HubRows::test(row, w) ? 1 : 0;
  return c;
}

float edge_topological_overlap(const Adjacency& adjacency, const HubRows& hubs, std::uint32_t u, std::uint32_t v) {
  std::uint64_t c = 0;
  const bool u_row = hubs.has_row(u);
  const bool v_row = hubs.has_row(v);
  if (u_row && v_row) {
    const std::uint64_t* a = hubs.row(u);
    const std::uint64_t* b = hubs.row(v);
    for (std::uint64_t w = 0; w < hubs.words; ++w) c += static_cast<std::uint64_t>(std::popcount(a[w] & b[w]));
  } else if (v_row) {
    c = count_in_row(adjacency.list(u), hubs.row(v));
  } else if (u_row) {
    c = count_in_row(adjacency.list(v), hubs.row(u));
  } else {
    c = sorted_intersection_size(adjacency.list(u), adjacency.list(v));
  }
  const std::uint64_t sum = adjacency.degree(u) + adjacency.degree(v);
  if (sum == c) return 0.0F;
  return static_cast<float>(c) / static_cast<float>(sum - c);
}

}  // namespace

std::uint64_t sorted_intersection_size(std::span<const std::uint32_t> a, std::span<const std::uint32_t> b) {
  if (a.empty() || b.empty()) return 0;
  nk_size_t count = 0;
  nk_sparse_intersect_u32(a.data(), b.data(), a.size(), b.size(), nullptr, &count);
  return count;
}

Adjacency csr_adjacency(const EdgeList& edges) {
  const std::uint64_t n = edges.node_count;
  const std::size_t m = edges.from.size();
  common::ensure_allocatable(n + 1, sizeof(std::uint64_t), "the adjacency offsets");
  common::ensure_allocatable(2 * static_cast<std::uint64_t>(m), sizeof(std::uint32_t), "the adjacency lists");
  Adjacency adjacency;
  adjacency.offsets.assign(n + 1, 0);
  for (std::size_t i = 0; i < m; ++i) {
    ++adjacency.offsets[std::uint64_t{edges.from[i]} + 1];
    ++adjacency.offsets[std::uint64_t{edges.to[i]} + 1];
  }
  for (std::uint64_t v = 0; v < n; ++v) adjacency.offsets[v + 1] += adjacency.offsets[v];
  adjacency.neighbours.resize(2 * m);
  std::vector<std::uint64_t> cursor(adjacency.offsets.begin(), adjacency.offsets.end() - (n > 0 ? 1 : 0));
  for (std::size_t i = 0; i < m; ++i) {
    const std::uint32_t a = edges.from[i];
    const std::uint32_t b = edges.to[i];
    adjacency.neighbours[cursor[a]++] = b;
    adjacency.neighbours[cursor[b]++] = a;
  }
  // Lists are independent: sorting them on the pool gives the same adjacency.
  common::parallel_for_chunks(n, kNodeChunk, [&](std::size_t, std::size_t first, std::size_t last) {
    for (std::size_t v = first; v < last; ++v) {
      std::sort(adjacency.neighbours.begin() + static_cast<std::ptrdiff_t>(adjacency.offsets[v]),
                adjacency.neighbours.begin() + static_cast<std::ptrdiff_t>(adjacency.offsets[v + 1]));
    }
  });
  return adjacency;
}

std::vector<float> topological_overlaps(const EdgeList& edges) {
  const Adjacency adjacency = csr_adjacency(edges);
  const HubRows hubs = hub_rows(adjacency, edges.node_count);
  std::vector<float> overlaps(edges.from.size());
  common::parallel_for_chunks(overlaps.size(), kEdgeChunk, [&](std::size_t, std::size_t first, std::size_t last) {
    for (std::size_t i = first; i < last; ++i) {
      overlaps[i] = edge_topological_overlap(adjacency, hubs, edges.from[i], edges.to[i]);
    }
  });
  return overlaps;
}

std::vector<double> local_clustering_coefficients(const EdgeList& edges) {
  const Adjacency adjacency = csr_adjacency(edges);
  std::vector<double> coefficients(edges.node_count, 0.0);
  common::parallel_for_chunks(coefficients.size(), kNodeChunk, [&](std::size_t, std::size_t first, std::size_t last) {
    for (std::size_t node = first; node < last; ++node) {
      const auto v = static_cast<std::uint32_t>(node);
      const std::uint64_t k = adjacency.degree(v);
      if (k < 2) continue;
      const std::span<const std::uint32_t> own = adjacency.list(v);
      std::uint64_t d = 0;
      for (const std::uint32_t u : own) {
        const auto own_above = std::upper_bound(own.begin(), own.end(), u);
        const std::span<const std::uint32_t> theirs = adjacency.list(u);
        const auto theirs_above = std::upper_bound(theirs.begin(), theirs.end(), u);
        d += sorted_intersection_size({own_above, own.end()}, {theirs_above, theirs.end()});
      }
      coefficients[node] = (2.0 * static_cast<double>(d)) / static_cast<double>(k * (k - 1));
    }
  });
  return coefficients;
}

}  // namespace trekora::copresence
