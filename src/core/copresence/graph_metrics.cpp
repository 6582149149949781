#include "core/copresence/graph_metrics.hpp"

#include "core/common/allocation.hpp"
#include "core/common/parallel.hpp"

#include <algorithm>
#include <atomic>
#include <bit>
#include <optional>
#include <type_traits>
#include <utility>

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


// Below these sizes a loop runs on the calling thread, where the pool's
// hand-off and the atomic updates of shared counters cost more than they
// save: passes over the edges that count into per-node slots (tasks bounce
// the counters' cache lines between them), and the triangle search (by
// forward edges).
constexpr std::size_t kSerialCountingBelow = std::size_t{1} << 19;
constexpr std::size_t kSerialTrianglesBelow = std::size_t{1} << 16;

// Whether a loop of `work` items goes to the pool.
bool on_pool(std::size_t work, std::size_t serial_below) {
  return work >= serial_below && common::thread_count() > 1;
}

// fn(first, last, concurrent) over ranges that cover [0, n) of at most
// `grain` items, on the pool or on the calling thread; `concurrent` is
// std::true_type when other ranges may run at the same time (shared counters
// then need atomic updates), else std::false_type. Cancellation is polled
// per range either way.
template <class Fn>
void for_ranges(std::size_t n, std::size_t grain, bool pool, Fn&& fn) {
  if (!pool) {
    for (std::size_t first = 0; first < n; first += grain) {
      common::throw_if_cancelled();
      fn(first, std::min(n, first + grain), std::false_type{});
    }
    return;
  }
  common::parallel_for(n, grain, [&](std::size_t first, std::size_t last) { fn(first, last, std::true_type{}); });
}

// slot += value. On the pool, where other ranges may add to the same slot,
// as an atomic add and only for a non-zero value (most values are 0); on one
// thread without a branch.
template <class Concurrent>
void credit(std::uint64_t& slot, std::uint64_t value, Concurrent) {
  if constexpr (Concurrent::value) {
    if (value != 0) std::atomic_ref(slot).fetch_add(value, std::memory_order_relaxed);
  } else {
    slot += value;
  }
}

// Compressed rows built from the edges: each edge i yields one or two
// entries (node, value) through entries_of(i, put), put(node, value), and
// row v of the result holds the values of v's entries. On one thread a
// counting sort straight into the rows (no cursor array: offsets[v + 1]
// counts v's entries, then holds v's start, and after the fill its end,
// which is where v + 1's row starts). On the pool, per-chunk counters would
// bounce between tasks, so the entries go first by bucket (a range of node
// ids) into one array, then each bucket on its own into its nodes' rows,
// where its counters and writes stay in cache. each_row(row) then runs on
// every row, while it is still in cache; the order of values within a row it
// sees is not defined.
struct Rows {
  std::vector<std::uint64_t> offsets;
  std::vector<std::uint32_t> values;
};

template <class EntriesOf, class EachRow>
Rows group_into_rows(std::uint64_t n, std::size_t m, std::uint64_t entries_per_edge, EntriesOf&& entries_of,
                     EachRow&& each_row, const char* what) {
  const std::uint64_t total = entries_per_edge * m;
  common::ensure_allocatable(n + 1, sizeof(std::uint64_t), what);
  Rows rows;
  rows.offsets.assign(n + 1, 0);
  if (!on_pool(m, kSerialCountingBelow)) {
    common::ensure_allocatable(total, sizeof(std::uint32_t), what);
    for_ranges(m, kEdgeChunk, false, [&](std::size_t first, std::size_t last, auto) {
      for (std::size_t i = first; i < last; ++i) entries_of(i, [&](std::uint32_t node, std::uint32_t) { ++rows.offsets[node + 1]; });
    });
    std::uint64_t start = 0;
    for (std::uint64_t v = 0; v < n; ++v) {
      const std::uint64_t count = rows.offsets[v + 1];
      rows.offsets[v + 1] = start;
      start += count;
    }
    rows.values.resize(total);
    for_ranges(m, kEdgeChunk, false, [&](std::size_t first, std::size_t last, auto) {
      for (std::size_t i = first; i < last; ++i) {
        entries_of(i, [&](std::uint32_t node, std::uint32_t value) { rows.values[rows.offsets[node + 1]++] = value; });
      }
    });
    for_ranges(n, kNodeChunk, false, [&](std::size_t first, std::size_t last, auto) {
      for (std::size_t v = first; v < last; ++v) {
        each_row(std::span<std::uint32_t>(rows.values.data() + rows.offsets[v], rows.values.data() + rows.offsets[v + 1]));
      }
    });
    return rows;
  }
  common::ensure_allocatable(total, sizeof(std::uint32_t) + sizeof(std::uint64_t), what);
  const std::uint64_t buckets = std::clamp<std::uint64_t>(n / 512, 1, kAdjacencyBuckets);
  const std::uint64_t nodes_per_bucket = (n + buckets - 1) / buckets;
  const std::size_t chunks = common::chunk_count(m, kEdgeChunk);
  std::vector<std::uint64_t> chunk_counts(chunks * buckets, 0);
  common::parallel_for_chunks(m, kEdgeChunk, [&](std::size_t c, std::size_t first, std::size_t last) {
    std::uint64_t* counts = chunk_counts.data() + c * buckets;
    for (std::size_t i = first; i < last; ++i) {
      entries_of(i, [&](std::uint32_t node, std::uint32_t) { ++counts[node / nodes_per_bucket]; });
    }
  });
  // Bucket by bucket, chunk by chunk: the start of each (chunk, bucket) run.
  const std::vector<std::uint64_t> bucket_starts = common::bucket_run_starts(chunk_counts, chunks, buckets);
  std::vector<std::uint64_t> entries(total);
  common::parallel_for_chunks(m, kEdgeChunk, [&](std::size_t c, std::size_t first, std::size_t last) {
    std::uint64_t* cursor = chunk_counts.data() + c * buckets;
    for (std::size_t i = first; i < last; ++i) {
      entries_of(i, [&](std::uint32_t node, std::uint32_t value) {
        entries[cursor[node / nodes_per_bucket]++] = (std::uint64_t{node} << 32) | value;
      });
    }
  });
  rows.values.resize(total);
  common::parallel_for(buckets, 1, [&](std::size_t first_bucket, std::size_t last_bucket) {
    for (std::size_t bucket = first_bucket; bucket < last_bucket; ++bucket) {
      const std::uint64_t first_node = std::min(n, bucket * nodes_per_bucket);
      const std::uint64_t last_node = std::min(n, first_node + nodes_per_bucket);
      const std::uint64_t begin = bucket_starts[bucket];
      const std::uint64_t end = bucket_starts[bucket + 1];
      // Each bucket writes the offsets of its own nodes only, as the serial
      // fill does: offsets[v + 1] ends as v's end.
      for (std::uint64_t e = begin; e < end; ++e) ++rows.offsets[(entries[e] >> 32) + 1];
      std::uint64_t at = begin;
      for (std::uint64_t v = first_node; v < last_node; ++v) {
        const std::uint64_t count = rows.offsets[v + 1];
        rows.offsets[v + 1] = at;
        at += count;
      }
      for (std::uint64_t e = begin; e < end; ++e) {
        rows.values[rows.offsets[(entries[e] >> 32) + 1]++] = static_cast<std::uint32_t>(entries[e]);
      }
      // The previous bucket may not have written this bucket's first start.
      at = begin;
      for (std::uint64_t v = first_node; v < last_node; ++v) {
        each_row(std::span<std::uint32_t>(rows.values.data() + at, rows.values.data() + rows.offsets[v + 1]));
        at = rows.offsets[v + 1];
      }
    }
  });
  return rows;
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

// The degree of every node (a self loop adds 2), counted from the edges, and
// whether some edge is a self loop.
struct Degrees {
  std::vector<std::uint64_t> of;
  bool self_loop = false;
};

Degrees count_degrees(const EdgeList& edges) {
  common::ensure_allocatable(edges.node_count, sizeof(std::uint64_t), "the node degrees");
  Degrees degrees;
  degrees.of.assign(edges.node_count, 0);
  std::atomic<bool> self_loop{false};
  const bool pool = on_pool(edges.from.size(), kSerialCountingBelow);
  for_ranges(edges.from.size(), kEdgeChunk, pool, [&](std::size_t first, std::size_t last, auto concurrent) {
    bool loop = false;
    for (std::size_t i = first; i < last; ++i) {
      const std::uint32_t a = edges.from[i];
      const std::uint32_t b = edges.to[i];
      loop |= a == b;
      credit(degrees.of[a], 1, concurrent);
      credit(degrees.of[b], 1, concurrent);
    }
    if (loop) self_loop.store(true, std::memory_order_relaxed);
  });
  degrees.self_loop = self_loop.load(std::memory_order_relaxed);
  return degrees;
}

// Every edge listed once, under its lower-ranked end (rank: degree, then id):
// node v's higher-ranked neighbours are targets[offsets[v] .. offsets[v + 1]),
// in no particular order. Every copy of a repeated edge lands in the same list.
struct ForwardLists {
  std::vector<std::uint64_t> offsets;
  std::vector<std::uint32_t> targets;

  std::span<const std::uint32_t> list(std::uint32_t v) const {
    return {targets.data() + offsets[v], targets.data() + offsets[v + 1]};
  }
  std::span<std::uint32_t> list(std::uint32_t v) { return {targets.data() + offsets[v], targets.data() + offsets[v + 1]}; }
};

ForwardLists forward_lists(const EdgeList& edges, const std::vector<std::uint64_t>& degrees) {
  // An edge's ends as (lower-ranked, higher-ranked), rank being degree, then
  // id. Which end ranks lower is a coin toss on most edges, so no branch:
  // the rank as one number, its minimum, and the other end by xor. Degrees
  // beyond 32 bits saturate: every total order finds each triangle once;
  // ranking by degree only keeps the work low.
  const auto by_rank = [&](std::uint32_t a, std::uint32_t b) {
    const auto rank = [&](std::uint32_t v) { return (std::min<std::uint64_t>(degrees[v], 0xFFFFFFFFU) << 32) | v; };
    const auto lower = static_cast<std::uint32_t>(std::min(rank(a), rank(b)));
    return std::pair{lower, a ^ b ^ lower};
  };
  Rows rows = group_into_rows(
      edges.node_count, edges.from.size(), 1,
      [&](std::size_t i, auto&& put) {
        const auto [owner, other] = by_rank(edges.from[i], edges.to[i]);
        put(owner, other);
      },
      [](std::span<std::uint32_t>) {}, "the forward lists");
  return ForwardLists{std::move(rows.offsets), std::move(rows.values)};
}

// d(v) of a graph without self loops: the number of triangles through v, each
// found once, from its lowest-ranked corner through its middle one, and
// credited to all three corners: O(m^1.5) work however skewed the degrees,
// where scanning every neighbour's full list costs the square of a hub's
// degree. No value when some edge is repeated (found as a value twice in one
// forward list): then d is not a triangle count.
std::optional<std::vector<std::uint64_t>> triangles_per_node(const EdgeList& edges,
                                                             const std::vector<std::uint64_t>& degrees) {
  const std::uint64_t n = edges.node_count;
  ForwardLists forward = forward_lists(edges, degrees);
  std::vector<std::uint64_t> d(n, 0);
  std::atomic<bool> repeated{false};
  const bool pool = on_pool(forward.targets.size(), kSerialTrianglesBelow);
  // With a node's forward list marked in a per-thread table of n flags, its
  // triangles are the marked entries of its forward neighbours' lists: one
  // lookup per entry instead of a set intersection per neighbour. The tables
  // cost n bytes per thread, so very sparse graphs over many nodes intersect.
  if (n <= kMarkTableBytesPerEdge * forward.targets.size() + kMarkTableMinBytes) {
    tbb::enumerable_thread_specific<std::vector<std::uint8_t>> tables([n] { return std::vector<std::uint8_t>(n, 0); });
    for_ranges(n, kNodeChunk, pool, [&](std::size_t first, std::size_t last, auto concurrent) {
      // Once a repeat is found the counts are discarded.
      if (repeated.load(std::memory_order_relaxed)) return;
      std::vector<std::uint8_t>& marked = tables.local();
      for (std::size_t node = first; node < last; ++node) {
        const std::span<const std::uint32_t> own = forward.list(static_cast<std::uint32_t>(node));
        if (own.size() < 2) continue;
        bool twice = false;
        for (const std::uint32_t w : own) {
          twice |= marked[w] != 0;
          marked[w] = 1;
        }
        if (twice) {
          for (const std::uint32_t w : own) marked[w] = 0;
          repeated.store(true, std::memory_order_relaxed);
          return;
        }
        std::uint64_t found = 0;
        for (const std::uint32_t u : own) {
          std::uint64_t through_u = 0;
          for (const std::uint32_t w : forward.list(u)) {
            const std::uint64_t hit = marked[w];
            through_u += hit;
            credit(d[w], hit, concurrent);
          }
          credit(d[u], through_u, concurrent);
          found += through_u;
        }
        for (const std::uint32_t w : own) marked[w] = 0;
        credit(d[node], found, concurrent);
      }
    });
  } else {
    // The set kernel wants each list ascending; a repeat then sits next to
    // its copy.
    for_ranges(n, kNodeChunk, pool, [&](std::size_t first, std::size_t last, auto) {
      for (std::size_t node = first; node < last; ++node) {
        const std::span<std::uint32_t> own = forward.list(static_cast<std::uint32_t>(node));
        std::sort(own.begin(), own.end());
        if (std::adjacent_find(own.begin(), own.end()) != own.end()) repeated.store(true, std::memory_order_relaxed);
      }
    });
    if (repeated.load(std::memory_order_relaxed)) return std::nullopt;
    for_ranges(n, kNodeChunk, pool, [&](std::size_t first, std::size_t last, auto concurrent) {
      std::vector<std::uint32_t> common;
      for (std::size_t node = first; node < last; ++node) {
        const std::span<const std::uint32_t> own = std::as_const(forward).list(static_cast<std::uint32_t>(node));
        std::uint64_t found = 0;
        for (const std::uint32_t u : own) {
          const std::span<const std::uint32_t> theirs = std::as_const(forward).list(u);
          if (theirs.empty()) continue;
          common.resize(std::min(own.size(), theirs.size()));
          nk_size_t count = 0;
          nk_sparse_intersect_u32(own.data(), theirs.data(), own.size(), theirs.size(), common.data(), &count);
          if (count == 0) continue;
          found += count;
          credit(d[u], count, concurrent);
          for (nk_size_t j = 0; j < count; ++j) credit(d[common[j]], 1, concurrent);
        }
        credit(d[node], found, concurrent);
      }
    });
  }
  if (repeated.load(std::memory_order_relaxed)) return std::nullopt;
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
  Rows rows = group_into_rows(
      edges.node_count, edges.from.size(), 2,
      [&](std::size_t i, auto&& put) {
        put(edges.from[i], edges.to[i]);
        put(edges.to[i], edges.from[i]);
      },
      [](std::span<std::uint32_t> row) { std::sort(row.begin(), row.end()); }, "the adjacency lists");
  return Adjacency{std::move(rows.offsets), std::move(rows.values)};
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
  // Simple graphs (the usual input) never build the full sorted adjacency:
  // degrees and forward lists come straight from the edges.
  const Degrees degrees = count_degrees(edges);
  std::optional<std::vector<std::uint64_t>> triangles;
  if (!degrees.self_loop) triangles = triangles_per_node(edges, degrees.of);
  const std::vector<std::uint64_t> d =
      triangles ? std::move(*triangles) : neighbour_edges_per_node(csr_adjacency(edges));
  std::vector<double> coefficients(edges.node_count, 0.0);
  for_ranges(coefficients.size(), kNodeChunk, on_pool(edges.from.size(), kSerialTrianglesBelow),
             [&](std::size_t first, std::size_t last, auto) {
    for (std::size_t node = first; node < last; ++node) {
      const std::uint64_t k = degrees.of[node];
      if (k >= 2) coefficients[node] = (2.0 * static_cast<double>(d[node])) / static_cast<double>(k * (k - 1));
    }
  });
  return coefficients;
}

}  // namespace trekora::copresence
