#include "core/models/social_graph.hpp"

#include "core/common/allocation.hpp"
#include "core/common/parallel.hpp"
#include "core/common/rng.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

namespace trekora::models {

namespace {

// Nodes per task of the per-node loops.
constexpr std::size_t kNodeGrain = 256;
// An edge list's entries are bucketed into at most this many blocks of
// consecutive nodes, in chunks of at least this many pairs.
constexpr std::uint64_t kMaxBlocks = 256;
constexpr std::size_t kPairChunk = std::size_t{1} << 15;

// A node number as read from a column: a negative one is node 0.
std::uint64_t node_number(std::int64_t value) { return value < 0 ? 0 : static_cast<std::uint64_t>(value); }

// `neighbor_starts` of zero-degree nodes.
SocialGraphCsr empty_graph(std::uint64_t n_nodes) {
  SocialGraphCsr graph;
  graph.neighbor_starts.assign(n_nodes + 1, 0);
  return graph;
}

// Degrees (at [i + 1]) into running ends, in place; returns the total.
std::uint64_t running_ends(std::vector<std::int64_t>& starts) {
  for (std::size_t i = 1; i < starts.size(); ++i) starts[i] += starts[i - 1];
  return static_cast<std::uint64_t>(starts.back());
}

}  // namespace

SocialGraphCsr social_graph_edges_to_csr(std::span<const std::int64_t> srcs, std::span<const std::int64_t> dsts,
                                         std::uint64_t n_nodes) {
  common::ensure_allocatable(n_nodes, 3 * sizeof(std::int64_t), "the nodes of the graph");
  SocialGraphCsr graph = empty_graph(n_nodes);
  if (n_nodes == 0) return graph;
  auto& starts = graph.neighbor_starts;
  const std::size_t pairs = std::min(srcs.size(), dsts.size());
  const auto kept = [n_nodes](std::uint64_t s, std::uint64_t d) { return s < n_nodes && d < n_nodes && s != d; };

  // Every kept pair is two entries (node, other), one at each end. The
  // entries are first moved into blocks of consecutive nodes (a stable
  // bucketing, chunks of pairs in order), so that each block's lists are
  // then built within a small range of memory, the blocks on the pool.
  const unsigned block_bits = static_cast<unsigned>(std::bit_width((n_nodes - 1) / kMaxBlocks));
  const std::uint64_t blocks = ((n_nodes - 1) >> block_bits) + 1;
  const std::size_t chunk_len = std::max<std::size_t>(pairs / (4 * common::thread_count()) + 1, kPairChunk);
  const std::size_t chunks = common::chunk_count(pairs, chunk_len);
  // counts[c * blocks + b]: entries of chunk c in block b, then where they go.
  std::vector<std::uint64_t> counts(chunks * blocks, 0);
  common::parallel_for_chunks(pairs, chunk_len, [&](std::size_t c, std::size_t begin, std::size_t end) {
    std::uint64_t* count = counts.data() + c * blocks;
    for (std::size_t k = begin; k < end; ++k) {
      const std::uint64_t s = node_number(srcs[k]);
      const std::uint64_t d = node_number(dsts[k]);
      if (!kept(s, d)) continue;
      ++count[s >> block_bits];
      ++count[d >> block_bits];
    }
  });
  const std::vector<std::uint64_t> block_start = common::bucket_run_starts(counts, chunks, blocks);
  const std::uint64_t total = block_start[blocks];
  common::ensure_allocatable(total, sizeof(std::uint64_t) + sizeof(std::uint32_t) + sizeof(std::int64_t),
                             "the neighbour lists");
  std::vector<std::uint64_t> other(total, 0);
  std::vector<std::uint32_t> local(total, 0);  // the node, less its block's first node
  common::parallel_for_chunks(pairs, chunk_len, [&](std::size_t c, std::size_t begin, std::size_t end) {
    std::uint64_t* next = counts.data() + c * blocks;
    // The columns are read again: a pair that changed since it was counted
    // must not write past its chunk's run of the block.
    const std::uint64_t* limit = c + 1 < chunks ? counts.data() + (c + 1) * blocks : nullptr;
    const auto place = [&](std::uint64_t node, std::uint64_t to) {
      const std::uint64_t b = node >> block_bits;
      const std::uint64_t run_end = limit != nullptr ? limit[b] : block_start[b + 1];
      if (next[b] >= run_end) return;
      other[next[b]] = to;
      local[next[b]] = static_cast<std::uint32_t>(node - (b << block_bits));
      ++next[b];
    };
    for (std::size_t k = begin; k < end; ++k) {
      const std::uint64_t s = node_number(srcs[k]);
      const std::uint64_t d = node_number(dsts[k]);
      if (!kept(s, d)) continue;
      place(s, d);
      place(d, s);
    }
  });
  std::vector<std::uint64_t>().swap(counts);

  // Per block: degrees, lists in entry order, each sorted and cleared of
  // repeats; `kept_count[node]` is what remains of a list.
  graph.neighbors.resize(total);
  std::vector<std::int64_t> kept_count(n_nodes, 0);
  const std::uint64_t block_nodes = std::uint64_t{1} << block_bits;
  common::parallel_for(blocks, 1, [&](std::size_t first, std::size_t last) {
    std::vector<std::uint64_t> cursor;
    for (std::size_t b = first; b < last; ++b) {
      const std::uint64_t node0 = b << block_bits;
      const std::uint64_t size = std::min(block_nodes, n_nodes - node0);
      cursor.assign(size + 1, 0);
      for (std::uint64_t e = block_start[b]; e < block_start[b + 1]; ++e) ++cursor[local[e] + 1];
      for (std::uint64_t i = 0; i < size; ++i) cursor[i + 1] += cursor[i];
      std::int64_t* lists = graph.neighbors.data() + block_start[b];
      for (std::uint64_t i = 0; i < size; ++i) starts[node0 + i] = static_cast<std::int64_t>(block_start[b] + cursor[i]);
      for (std::uint64_t e = block_start[b]; e < block_start[b + 1]; ++e) {
        lists[cursor[local[e]]++] = static_cast<std::int64_t>(other[e]);
      }
      for (std::uint64_t i = 0; i < size; ++i) {
        std::int64_t* begin = graph.neighbors.data() + starts[node0 + i];
        std::int64_t* end = lists + cursor[i];
        std::sort(begin, end);
        kept_count[node0 + i] = std::unique(begin, end) - begin;
      }
    }
  });
  std::vector<std::uint64_t>().swap(other);
  std::vector<std::uint32_t>().swap(local);

  // Close the gaps the repeats left.
  std::int64_t at = 0;
  auto& neighbors = graph.neighbors;
  for (std::uint64_t i = 0; i < n_nodes; ++i) {
    const std::int64_t begin = starts[i];
    if (at != begin) {
      std::move(neighbors.begin() + begin, neighbors.begin() + begin + kept_count[i], neighbors.begin() + at);
    }
    starts[i] = at;
    at += kept_count[i];
  }
  starts[n_nodes] = at;
  neighbors.resize(static_cast<std::size_t>(at));
  return graph;
}

UnitSquarePoints random_unit_square_points(std::uint64_t n_nodes, std::uint64_t seed) {
  common::ensure_allocatable(n_nodes, 2 * sizeof(double), "the points of the graph");
  common::Xoshiro256pp generator = common::Xoshiro256pp::from_seed(seed);
  UnitSquarePoints points;
  points.x.resize(n_nodes);
  points.y.resize(n_nodes);
  // uniform_f64_52 is below 1.0 by construction: one output per coordinate.
  for (double& x : points.x) x = generator.uniform_f64_52();
  for (double& y : points.y) y = generator.uniform_f64_52();
  return points;
}

namespace {

// The points bucketed into g x g cells of the unit square, each cell's
// points contiguous (in node order) in `x`, `y`, `node`.
struct CellGrid {
  std::uint64_t g = 1;
  std::vector<std::uint64_t> cell_start;  // g*g + 1
  std::vector<double> x;
  std::vector<double> y;
  std::vector<std::uint64_t> node;

  std::uint64_t column(double v) const {
    return std::min<std::uint64_t>(g - 1, static_cast<std::uint64_t>(v * static_cast<double>(g)));
  }
};

CellGrid bucket_points(const UnitSquarePoints& points, double rr) {
  const std::size_t n = points.x.size();
  CellGrid grid;
  // Cells wider than the radius by a relative 2^-20, far above the rounding
  // of the distance test, so a pair that passes lies in neighbouring cells;
  // at most about 2n cells.
  const double width = std::sqrt(rr) * (1.0 + 0x1.0p-20);
  const auto most = static_cast<std::uint64_t>(std::sqrt(2.0 * static_cast<double>(n))) + 1;
  if (width > 0.0 && width < 1.0) {
    grid.g = std::clamp<std::uint64_t>(static_cast<std::uint64_t>(std::floor(1.0 / width)), 1, most);
  } else if (width == 0.0) {
    grid.g = most;
  }
  const std::uint64_t cells = grid.g * grid.g;
  grid.cell_start.assign(cells + 1, 0);
  std::vector<std::uint64_t> cell_of(n);
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint64_t cell = grid.column(points.y[i]) * grid.g + grid.column(points.x[i]);
    cell_of[i] = cell;
    ++grid.cell_start[cell + 1];
  }
  for (std::uint64_t c = 0; c < cells; ++c) grid.cell_start[c + 1] += grid.cell_start[c];
  std::vector<std::uint64_t> cursor(grid.cell_start.begin(), grid.cell_start.end() - 1);
  grid.x.resize(n);
  grid.y.resize(n);
  grid.node.resize(n);
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint64_t at = cursor[cell_of[i]]++;
    grid.x[at] = points.x[i];
    grid.y[at] = points.y[i];
    grid.node[at] = i;
  }
  return grid;
}

// Calls point(k) and then visit(l) for every node l != k within the radius
// of k, for every node k whose cell is in [first_cell, last_cell), cell by
// cell: the candidates of neighbouring points are neighbouring in memory.
template <class Point, class Visit>
void for_each_pair_from_cells(const CellGrid& grid, double rr, std::uint64_t first_cell, std::uint64_t last_cell,
                              Point&& point, Visit&& visit) {
  const std::uint64_t g = grid.g;
  for (std::uint64_t cell = first_cell; cell < last_cell; ++cell) {
    const std::uint64_t cx = cell % g;
    const std::uint64_t cy = cell / g;
    const std::uint64_t x_first = cx == 0 ? 0 : cx - 1;
    const std::uint64_t x_last = std::min(cx + 1, g - 1);
    const std::uint64_t y_first = cy == 0 ? 0 : cy - 1;
    const std::uint64_t y_last = std::min(cy + 1, g - 1);
    for (std::uint64_t a = grid.cell_start[cell]; a < grid.cell_start[cell + 1]; ++a) {
      const std::uint64_t k = grid.node[a];
      const double xk = grid.x[a];
      const double yk = grid.y[a];
      point(k);
      for (std::uint64_t row = y_first; row <= y_last; ++row) {
        const std::uint64_t end = grid.cell_start[row * g + x_last + 1];
        for (std::uint64_t at = grid.cell_start[row * g + x_first]; at < end; ++at) {
          const double dx = xk - grid.x[at];
          const double dy = yk - grid.y[at];
          // The core is built without contraction: two products and a sum.
          const double d2 = dx * dx + dy * dy;
          if (d2 <= rr && at != a) visit(k, grid.node[at]);
        }
      }
    }
  }
}

// A large radius gives a graph of about n^2 entries, and counting them takes
// as long. Two points in one cell of a grid whose cells' diagonal is within
// the radius (by a relative 2^-20) are surely joined, so the points per cell
// bound the entries from below: a graph that cannot be held is refused
// before the count, and none that can is.
void refuse_lists_beyond_memory(const UnitSquarePoints& points, double rr) {
  const std::size_t n = points.x.size();
  const double cells_per_side = std::ceil(std::sqrt(2.0 / rr) * (1.0 + 0x1.0p-20));
  if (!(cells_per_side * cells_per_side <= 4.0 * static_cast<double>(n))) return;
  const auto g = static_cast<std::uint64_t>(cells_per_side);
  const auto column = [g](double v) {
    return std::min<std::uint64_t>(g - 1, static_cast<std::uint64_t>(v * static_cast<double>(g)));
  };
  std::vector<std::uint64_t> per_cell(g * g, 0);
  for (std::size_t i = 0; i < n; ++i) ++per_cell[column(points.y[i]) * g + column(points.x[i])];
  std::uint64_t surely = 0;
  for (const std::uint64_t count : per_cell) {
    const std::uint64_t pairs = count * (count - (count > 0 ? 1 : 0));
    surely = pairs > std::numeric_limits<std::uint64_t>::max() - surely ? std::numeric_limits<std::uint64_t>::max()
                                                                         : surely + pairs;
  }
  common::ensure_allocatable(surely, sizeof(std::int64_t), "the neighbour lists");
}

SocialGraphCsr complete_graph(std::uint64_t n) {
  if (n - 1 > std::numeric_limits<std::uint64_t>::max() / n) {
    common::ensure_allocatable(std::numeric_limits<std::uint64_t>::max(), sizeof(std::int64_t), "the neighbour lists");
  }
  common::ensure_allocatable(n * (n - 1), sizeof(std::int64_t), "the neighbour lists");
  SocialGraphCsr graph = empty_graph(n);
  for (std::uint64_t i = 0; i < n; ++i) graph.neighbor_starts[i + 1] = static_cast<std::int64_t>((i + 1) * (n - 1));
  graph.neighbors.resize(n * (n - 1));
  common::parallel_for(n, 16, [&](std::size_t first, std::size_t last) {
    for (std::size_t i = first; i < last; ++i) {
      std::int64_t* out = graph.neighbors.data() + graph.neighbor_starts[i];
      for (std::uint64_t j = 0; j < n; ++j) {
        if (j != i) *out++ = static_cast<std::int64_t>(j);
      }
    }
  });
  return graph;
}

}  // namespace

SocialGraphCsr social_graph_random_geometric(std::uint64_t n_nodes, std::uint64_t seed, double radius) {
  if (n_nodes == 0) return empty_graph(0);
  common::ensure_allocatable(n_nodes, 9 * sizeof(std::uint64_t), "the nodes of the graph");
  const UnitSquarePoints points = random_unit_square_points(n_nodes, seed);
  const double rr = radius * radius;
  if (std::isnan(rr)) return empty_graph(n_nodes);
  // Coordinates lie in [0, 1): every squared distance is at most 2.
  if (rr >= 2.0) return complete_graph(n_nodes);
  refuse_lists_beyond_memory(points, rr);

  const CellGrid grid = bucket_points(points, rr);
  SocialGraphCsr graph = empty_graph(n_nodes);
  auto& starts = graph.neighbor_starts;
  const std::uint64_t cells = grid.g * grid.g;
  // Each point is handled by the task of its cell: its count, its list.
  const std::size_t cell_grain = std::max<std::uint64_t>(1, cells * kNodeGrain / n_nodes);
  common::parallel_for(cells, cell_grain, [&](std::size_t first, std::size_t last) {
    for_each_pair_from_cells(
        grid, rr, first, last, [](std::uint64_t) {},
        [&](std::uint64_t k, std::uint64_t) { ++starts[k + 1]; });
  });
  const std::uint64_t total = running_ends(starts);
  common::ensure_allocatable(total, sizeof(std::int64_t), "the neighbour lists");
  graph.neighbors.resize(total);
  common::parallel_for(cells, cell_grain, [&](std::size_t first, std::size_t last) {
    std::int64_t* out = nullptr;
    std::uint64_t current = 0;
    const auto close = [&] {
      if (out != nullptr) std::sort(graph.neighbors.data() + starts[current], out);
    };
    for_each_pair_from_cells(
        grid, rr, first, last,
        [&](std::uint64_t k) {
          close();
          current = k;
          out = graph.neighbors.data() + starts[k];
        },
        [&](std::uint64_t, std::uint64_t l) { *out++ = static_cast<std::int64_t>(l); });
    close();
  });
  return graph;
}

}  // namespace trekora::models
