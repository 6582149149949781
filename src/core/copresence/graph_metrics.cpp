#include "core/copresence/graph_metrics.hpp"

#include "core/common/allocation.hpp"
#include "core/common/parallel.hpp"

#include <algorithm>
#include <atomic>
#include <bit>
#include <optional>

#include <numkong/sparse.h>
#include <tbb/enumerable_thread_specific.h>

namespace trekora::copresence {

namespace {

// Edges and nodes are handed to the pool in chunks of this many.
constexpr std::size_t kEdgeChunk = 4096;
constexpr std::size_t kNodeChunk = 1024;
// Triangles are found through per-thread tables of node_count flags while
// node_count stays within this many bytes per forward edge, plus a floor.
constexpr std::uint64_t kMarkTableBytesPerEdge = 16;
constexpr std::uint64_t kMarkTableMinBytes = std::uint64_t{1} << 20;
// The adjacency is built in at most this many ranges of node ids.
constexpr std::uint64_t kAdjacencyBuckets = 1024;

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


// Whether no list holds its own node or a value twice (no self loop, no
// repeated edge).
bool is_simple(const Adjacency& adjacency) {
  const std::uint64_t n = adjacency.offsets.size() - 1;
  return !common::parallel_any(common::chunk_count(n, kNodeChunk), [&](std::size_t chunk) {
    const std::uint64_t last = std::min<std::uint64_t>(n, (chunk + 1) * kNodeChunk);
    for (std::uint64_t v = chunk * kNodeChunk; v < last; ++v) {
      const std::span<const std::uint32_t> list = adjacency.list(static_cast<std::uint32_t>(v));
      if (std::binary_search(list.begin(), list.end(), static_cast<std::uint32_t>(v))) return true;
      if (std::adjacent_find(list.begin(), list.end()) != list.end()) return true;
    }
    return false;
  });
}

// d(v) for any edge list: for every entry u of v's list (repeats included),
// the common part of v's and u's lists above u. Costs the sum over nodes of
// k times the neighbours' degrees, so it serves the lists a set kernel
// cannot take as sets; simple graphs count triangles instead.
std::vector<std::uint64_t> neighbour_edges_per_node(const Adjacency& adjacency) {
  const std::uint64_t n = adjacency.offsets.size() - 1;
  std::vector<std::uint64_t> d(n, 0);
  common::parallel_for_chunks(n, kNodeChunk, [&](std::size_t, std::size_t first, std::size_t last) {
    for (std::size_t node = first; node < last; ++node) {
      const std::span<const std::uint32_t> own = adjacency.list(static_cast<std::uint32_t>(node));
      if (own.size() < 2) continue;
      std::uint64_t count = 0;
      for (const std::uint32_t u : own) {
        const auto own_above = std::upper_bound(own.begin(), own.end(), u);
        const std::span<const std::uint32_t> theirs = adjacency.list(u);
        const auto theirs_above = std::upper_bound(theirs.begin(), theirs.end(), u);
        count += sorted_intersection_size({own_above, own.end()}, {theirs_above, theirs.end()});
      }
      d[node] = count;
    }
  });
  return d;
}

// d(v) of a simple graph: the number of triangles through v. Every node
// keeps only its neighbours of higher rank (rank: degree, then id), so each
// triangle is found once, from its lowest-ranked corner through its middle
// one, and credited to all three corners: O(m^1.5) work however skewed the
// degrees, where scanning every neighbour's full list costs the square of a
// hub's degree.
std::vector<std::uint64_t> triangles_per_node(const Adjacency& adjacency) {
  const std::uint64_t n = adjacency.offsets.size() - 1;
  const auto ranks_above = [&](std::uint32_t u, std::uint32_t v) {
    const std::uint64_t ku = adjacency.degree(u);
    const std::uint64_t kv = adjacency.degree(v);
    return ku != kv ? ku > kv : u > v;
  };
  std::vector<std::uint64_t> forward_offsets(n + 1, 0);
  common::parallel_for_chunks(n, kNodeChunk, [&](std::size_t, std::size_t first, std::size_t last) {
    for (std::size_t v = first; v < last; ++v) {
      std::uint64_t count = 0;
      for (const std::uint32_t u : adjacency.list(static_cast<std::uint32_t>(v))) {
        count += ranks_above(u, static_cast<std::uint32_t>(v)) ? 1 : 0;
      }
      forward_offsets[v + 1] = count;
    }
  });
  for (std::uint64_t v = 0; v < n; ++v) forward_offsets[v + 1] += forward_offsets[v];
  std::vector<std::uint32_t> forward(forward_offsets[n]);
  common::parallel_for_chunks(n, kNodeChunk, [&](std::size_t, std::size_t first, std::size_t last) {
    for (std::size_t v = first; v < last; ++v) {
      std::uint64_t at = forward_offsets[v];
      for (const std::uint32_t u : adjacency.list(static_cast<std::uint32_t>(v))) {
        if (ranks_above(u, static_cast<std::uint32_t>(v))) forward[at++] = u;
      }
    }
  });
  const auto forward_list = [&](std::uint32_t v) {
    return std::span<const std::uint32_t>(forward.data() + forward_offsets[v], forward.data() + forward_offsets[v + 1]);
  };
  std::vector<std::uint64_t> d(n, 0);
  // Each corner of a triangle is credited by an atomic add: the tasks of
  // different nodes find triangles that share corners.
  const auto credit = [&](std::uint32_t node, std::uint64_t count) {
    std::atomic_ref(d[node]).fetch_add(count, std::memory_order_relaxed);
  };
  // With a node's forward list marked in a per-thread table of n flags, its
  // triangles are the marked entries of its forward neighbours' lists: one
  // lookup per entry instead of a set intersection per neighbour. The tables
  // cost n bytes per thread, so very sparse graphs over many nodes intersect.
  if (n <= kMarkTableBytesPerEdge * forward.size() + kMarkTableMinBytes) {
    tbb::enumerable_thread_specific<std::vector<std::uint8_t>> tables([n] { return std::vector<std::uint8_t>(n, 0); });
    common::parallel_for(n, kNodeChunk, [&](std::size_t first, std::size_t last) {
      std::vector<std::uint8_t>& marked = tables.local();
      for (std::size_t node = first; node < last; ++node) {
        const auto v = static_cast<std::uint32_t>(node);
        const std::span<const std::uint32_t> own = forward_list(v);
        if (own.size() < 2) continue;
        for (const std::uint32_t w : own) marked[w] = 1;
        std::uint64_t found = 0;
        for (const std::uint32_t u : own) {
          std::uint64_t through_u = 0;
          for (const std::uint32_t w : forward_list(u)) {
            if (marked[w] != 0) {
              ++through_u;
              credit(w, 1);
            }
          }
          if (through_u > 0) credit(u, through_u);
          found += through_u;
        }
        for (const std::uint32_t w : own) marked[w] = 0;
        if (found > 0) credit(v, found);
      }
    });
    return d;
  }
  common::parallel_for_chunks(n, kNodeChunk, [&](std::size_t, std::size_t first, std::size_t last) {
    std::vector<std::uint32_t> common;
    for (std::size_t node = first; node < last; ++node) {
      const auto v = static_cast<std::uint32_t>(node);
      const std::span<const std::uint32_t> own = forward_list(v);
      std::uint64_t found = 0;
      for (const std::uint32_t u : own) {
        const std::span<const std::uint32_t> theirs = forward_list(u);
        if (theirs.empty()) continue;
        common.resize(std::min(own.size(), theirs.size()));
        nk_size_t count = 0;
        nk_sparse_intersect_u32(own.data(), theirs.data(), own.size(), theirs.size(), common.data(), &count);
        if (count == 0) continue;
        found += count;
        credit(u, count);
        for (nk_size_t j = 0; j < count; ++j) credit(common[j], 1);
      }
      if (found > 0) credit(v, found);
    }
  });
  return d;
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
  common::ensure_allocatable(2 * static_cast<std::uint64_t>(m), sizeof(std::uint32_t) + sizeof(std::uint64_t),
                             "the adjacency lists");
  Adjacency adjacency;
  adjacency.offsets.assign(n + 1, 0);
  adjacency.neighbours.resize(2 * m);
  if (m == 0) return adjacency;

  // A parallel counting sort of the 2m (node, neighbour) entries: first by
  // bucket (a range of node ids) into one array, then each bucket on its own
  // into its nodes' lists, where its counters and writes stay in cache.
  const std::uint64_t buckets = std::clamp<std::uint64_t>(n / 512, 1, kAdjacencyBuckets);
  const std::uint64_t nodes_per_bucket = (n + buckets - 1) / buckets;
  const std::size_t chunks = common::chunk_count(m, kEdgeChunk);
  std::vector<std::uint64_t> chunk_counts(chunks * buckets, 0);
  common::parallel_for_chunks(m, kEdgeChunk, [&](std::size_t c, std::size_t first, std::size_t last) {
    std::uint64_t* counts = chunk_counts.data() + c * buckets;
    for (std::size_t i = first; i < last; ++i) {
      ++counts[edges.from[i] / nodes_per_bucket];
      ++counts[edges.to[i] / nodes_per_bucket];
    }
  });
  // Bucket by bucket, chunk by chunk: the start of each (chunk, bucket) run.
  std::vector<std::uint64_t> bucket_starts(buckets + 1, 0);
  std::uint64_t position = 0;
  for (std::uint64_t b = 0; b < buckets; ++b) {
    bucket_starts[b] = position;
    for (std::size_t c = 0; c < chunks; ++c) {
      const std::uint64_t count = chunk_counts[c * buckets + b];
      chunk_counts[c * buckets + b] = position;
      position += count;
    }
  }
  bucket_starts[buckets] = position;
  std::vector<std::uint64_t> entries(2 * m);
  common::parallel_for_chunks(m, kEdgeChunk, [&](std::size_t c, std::size_t first, std::size_t last) {
    std::uint64_t* cursor = chunk_counts.data() + c * buckets;
    for (std::size_t i = first; i < last; ++i) {
      const std::uint32_t a = edges.from[i];
      const std::uint32_t b = edges.to[i];
      entries[cursor[a / nodes_per_bucket]++] = (std::uint64_t{a} << 32) | b;
      entries[cursor[b / nodes_per_bucket]++] = (std::uint64_t{b} << 32) | a;
    }
  });
  common::parallel_for(buckets, 1, [&](std::size_t first_bucket, std::size_t last_bucket) {
    for (std::size_t bucket = first_bucket; bucket < last_bucket; ++bucket) {
      const std::uint64_t first_node = std::min(n, bucket * nodes_per_bucket);
      const std::uint64_t last_node = std::min(n, first_node + nodes_per_bucket);
      const std::uint64_t begin = bucket_starts[bucket];
      const std::uint64_t end = bucket_starts[bucket + 1];
      // Each bucket writes the offsets of its own nodes only.
      std::vector<std::uint64_t> cursor(last_node - first_node, 0);
      for (std::uint64_t e = begin; e < end; ++e) ++cursor[(entries[e] >> 32) - first_node];
      std::uint64_t at = begin;
      for (std::uint64_t v = first_node; v < last_node; ++v) {
        adjacency.offsets[v] = at;
        at += cursor[v - first_node];
        cursor[v - first_node] = adjacency.offsets[v];
      }
      for (std::uint64_t e = begin; e < end; ++e) {
        adjacency.neighbours[cursor[(entries[e] >> 32) - first_node]++] = static_cast<std::uint32_t>(entries[e]);
      }
      // After the fill each cursor stands at its list's end (the next
      // bucket may not have written its first offset yet).
      for (std::uint64_t v = first_node; v < last_node; ++v) {
        std::sort(adjacency.neighbours.begin() + static_cast<std::ptrdiff_t>(adjacency.offsets[v]),
                  adjacency.neighbours.begin() + static_cast<std::ptrdiff_t>(cursor[v - first_node]));
      }
    }
  });
  adjacency.offsets[n] = 2 * m;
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
  const std::vector<std::uint64_t> d =
      is_simple(adjacency) ? triangles_per_node(adjacency) : neighbour_edges_per_node(adjacency);
  std::vector<double> coefficients(edges.node_count, 0.0);
  common::parallel_for_chunks(coefficients.size(), kNodeChunk, [&](std::size_t, std::size_t first, std::size_t last) {
    for (std::size_t node = first; node < last; ++node) {
      const std::uint64_t k = adjacency.degree(static_cast<std::uint32_t>(node));
      if (k >= 2) coefficients[node] = (2.0 * static_cast<double>(d[node])) / static_cast<double>(k * (k - 1));
    }
  });
  return coefficients;
}

}  // namespace trekora::copresence
