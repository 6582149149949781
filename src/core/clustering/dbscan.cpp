// The labels follow from three relations, each found with parallel ball
// queries over one k-d tree, instead of a breadth-first walk:
//   1. core rows: at least `min_points` neighbours (a query stops as soon as
//      it has seen that many);
//   2. clusters: the connected components of the core rows under the
//      neighbour relation, joined in a concurrent union-find whose root is
//      always the smallest row of its set. Numbering the roots in row order
//      numbers the clusters as the scan would, since the scan starts each
//      cluster at its first core row;
//   3. border rows: the scan gives a non-core row the first cluster that
//      reaches it, which is the smallest cluster number among its core
//      neighbours.
// The neighbour relation is symmetric (the squared differences are the same
// either way round), so each relation is the same whoever finds it first,
// and the labels do not depend on the pool size.
//
// Dense clusters make most of a query's neighbours lie in tree cells that are
// wholly inside the ball: such a cell is taken at once (its row count, its
// smallest cluster number, or one union with a cell whose core rows are
// known to be joined already) instead of row by row.

#include "core/clustering/dbscan.hpp"
#include "core/common/cancellation.hpp"

#include "core/common/parallel.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <numeric>

namespace trekora::clustering {

namespace {

// A k-d tree over the rows: each inner node splits its rows at the median of
// the dimension of widest spread; leaves hold up to 16 rows. The rows are
// copied in tree order, so that a leaf is read as one block, and every node
// keeps the bounding box of its rows.
class KdTree {
 public:
  KdTree(std::span<const float> rows, std::size_t dims, float r2) : dims_(dims), r2_(r2) {
    const std::size_t n = dims == 0 ? 0 : rows.size() / dims;
    order_.resize(n);
    std::iota(order_.begin(), order_.end(), std::size_t{0});
    if (n > 0) build(rows, 0, n);
    points_.resize(n * dims);
    for (std::size_t k = 0; k < n; ++k) {
      std::copy_n(rows.data() + order_[k] * dims, dims, points_.data() + k * dims);
    }
    boxes_.resize(nodes_.size() * 2 * dims);
    for (std::size_t index = nodes_.size(); index-- > 0;) bound(index);
    // The box bounds are exact up to double rounding, a row's distance is a
    // single-precision sum: a cell is skipped only when its nearest corner
    // exceeds r2 by more than any rounding of that sum could make up, and
    // taken whole only when its farthest corner is short of r2 by as much.
    const double slack = 1.0 + 4.0 * static_cast<double>(dims + 2) * 0x1.0p-24;
    outside_ = static_cast<double>(r2) * slack;
    inside_ = static_cast<double>(r2) / slack;
  }

  struct Node {
    std::size_t begin = 0;  // positions [begin, end) in tree order
    std::size_t end = 0;
    std::size_t left = 0;  // both 0 in a leaf (the root is never a child)
    std::size_t right = 0;
    bool leaf() const { return left == 0; }
  };

  std::size_t row_count() const { return order_.size(); }
  std::size_t node_count() const { return nodes_.size(); }
  const Node& node(std::size_t index) const { return nodes_[index]; }
  // The row number at a position in tree order.
  std::size_t row_at(std::size_t position) const { return order_[position]; }
  const float* point_at(std::size_t position) const { return points_.data() + position * dims_; }

  // What one query asks of the tree: the rows within the radius of a row.
  // A cell the query has no use for (`skip(node)`) is passed over before any
  // distance is taken; a cell that lies wholly inside is handed over whole
  // (`whole(node)`); in a cell that the sphere cuts each row within the
  // radius is visited (`single(position)`), after which `leave(node)` is
  // told. `whole` and `single` return false to end the query.
  template <class Query>
  void for_each_neighbour(std::size_t position, Query& query) const {
    if (!nodes_.empty()) search(0, point_at(position), query);
  }

 private:
  static constexpr std::size_t kLeafSize = 16;

  float squared_distance(const float* a, const float* b) const {
    float sum = 0.0f;
    for (std::size_t d = 0; d < dims_; ++d) {
      const float diff = a[d] - b[d];
      sum += diff * diff;
    }
    return sum;
  }

  const float* low(std::size_t index) const { return boxes_.data() + index * 2 * dims_; }
  const float* high(std::size_t index) const { return low(index) + dims_; }

  std::size_t build(std::span<const float> rows, std::size_t begin, std::size_t end) {
    const std::size_t index = nodes_.size();
    nodes_.push_back(Node{begin, end});
    if (end - begin <= kLeafSize) return index;
    const auto row = [&](std::size_t r) { return rows.data() + r * dims_; };
    std::size_t dim = 0;
    float widest = -1.0f;
    for (std::size_t d = 0; d < dims_; ++d) {
      float lo = row(order_[begin])[d];
      float hi = lo;
      for (std::size_t i = begin + 1; i < end; ++i) {
        const float v = row(order_[i])[d];
        lo = std::min(lo, v);
        hi = std::max(hi, v);
      }
      if (hi - lo > widest) {
        widest = hi - lo;
        dim = d;
      }
    }
    // All rows equal: nothing to split, keep them in one leaf.
    if (!(widest > 0.0f)) return index;
    const std::size_t mid = begin + (end - begin) / 2;
    std::nth_element(order_.begin() + static_cast<std::ptrdiff_t>(begin),
                     order_.begin() + static_cast<std::ptrdiff_t>(mid),
                     order_.begin() + static_cast<std::ptrdiff_t>(end),
                     [&](std::size_t a, std::size_t b) { return row(a)[dim] < row(b)[dim]; });
    const std::size_t left = build(rows, begin, mid);
    const std::size_t right = build(rows, mid, end);
    nodes_[index].left = left;
    nodes_[index].right = right;
    return index;
  }

  // The box of a node from its rows (a leaf) or its children's boxes, which
  // have higher indices and are bounded first.
  void bound(std::size_t index) {
    const Node& node = nodes_[index];
    float* lo = boxes_.data() + index * 2 * dims_;
    float* hi = lo + dims_;
    if (node.leaf()) {
      std::copy_n(point_at(node.begin), dims_, lo);
      std::copy_n(point_at(node.begin), dims_, hi);
      for (std::size_t k = node.begin + 1; k < node.end; ++k) {
        for (std::size_t d = 0; d < dims_; ++d) {
          lo[d] = std::min(lo[d], point_at(k)[d]);
          hi[d] = std::max(hi[d], point_at(k)[d]);
        }
      }
      return;
    }
    for (std::size_t d = 0; d < dims_; ++d) {
      lo[d] = std::min(low(node.left)[d], low(node.right)[d]);
      hi[d] = std::max(high(node.left)[d], high(node.right)[d]);
    }
  }

  template <class Query>
  bool search(std::size_t index, const float* query, Query& visitor) const {
    if (visitor.skip(index)) return true;
    const Node& node = nodes_[index];
    const float* lo = low(index);
    const float* hi = high(index);
    // Most cells a query meets lie outside its reach: their farthest corner
    // is not worth a pass.
    double nearest = 0.0;
    for (std::size_t d = 0; d < dims_; ++d) {
      const double x = query[d];
      const double gap = std::max({static_cast<double>(lo[d]) - x, x - static_cast<double>(hi[d]), 0.0});
      nearest += gap * gap;
    }
    if (nearest > outside_) return true;
    double farthest = 0.0;
    for (std::size_t d = 0; d < dims_; ++d) {
      const double x = query[d];
      const double reach = std::max(std::abs(static_cast<double>(lo[d]) - x), std::abs(x - static_cast<double>(hi[d])));
      farthest += reach * reach;
    }
    if (farthest <= inside_) return visitor.whole(index);
    if (node.leaf()) {
      for (std::size_t k = node.begin; k < node.end; ++k) {
        if (squared_distance(query, point_at(k)) <= r2_ && !visitor.single(k)) return false;
      }
    } else if (!search(node.left, query, visitor) || !search(node.right, query, visitor)) {
      return false;
    }
    visitor.leave(index);
    return true;
  }

  std::size_t dims_;
  float r2_;
  double outside_ = 0.0;
  double inside_ = 0.0;
  std::vector<std::size_t> order_;
  std::vector<float> points_;
  std::vector<Node> nodes_;
  std::vector<float> boxes_;  // per node: dims lows, then dims highs
};

// Disjoint sets of rows joined from many threads at once. A set's root is
// its smallest row: a union links the larger root under the smaller, so the
// roots, and what they stand for, do not depend on the order of the unions.
class ConcurrentUnionFind {
 public:
  explicit ConcurrentUnionFind(std::size_t n) : parent_(n) {
    for (std::size_t i = 0; i < n; ++i) parent_[i].store(i, std::memory_order_relaxed);
  }

  std::size_t find(std::size_t x) {
    for (;;) {
      std::size_t p = parent_[x].load(std::memory_order_relaxed);
      if (p == x) return x;
      const std::size_t grandparent = parent_[p].load(std::memory_order_relaxed);
      // Halving: x skips to its grandparent, which is still in its set.
      if (grandparent != p) parent_[x].compare_exchange_weak(p, grandparent, std::memory_order_relaxed);
      x = grandparent;
    }
  }

  void unite(std::size_t a, std::size_t b) {
    for (;;) {
      a = find(a);
      b = find(b);
      if (a == b) return;
      if (a > b) std::swap(a, b);
      std::size_t expected = b;
      if (parent_[b].compare_exchange_strong(expected, a, std::memory_order_relaxed)) return;
    }
  }

 private:
  std::vector<std::atomic<std::size_t>> parent_;
};

// The core rows joined into clusters. A cell is marked once all its core
// rows are known to be in one set, which stays so for good (sets only
// merge): a query then passes over a marked cell already in its own set,
// and joins any other marked cell through the first core row it meets there.
class CoreComponents {
 public:
  CoreComponents(const KdTree& tree, const std::vector<std::uint8_t>& core)
      : tree_(tree), core_(core), none_(tree.row_count()), first_core_(tree.node_count(), none_),
        marked_(tree.node_count()), sets_(tree.row_count()) {
    for (std::size_t index = tree.node_count(); index-- > 0;) {
      const auto& node = tree.node(index);
      if (!node.leaf()) {
        first_core_[index] = std::min(first_core_[node.left], first_core_[node.right]);
        continue;
      }
      for (std::size_t k = node.begin; k < node.end && first_core_[index] == none_; ++k) {
        if (core[k]) first_core_[index] = k;
      }
    }
  }

  // Joins the core row at `position` with every core row within its radius.
  void join_neighbours(std::size_t position) {
    Query query{*this, tree_.row_at(position)};
    tree_.for_each_neighbour(position, query);
  }

  // The root of a row's set: the smallest row of its set.
  std::size_t root(std::size_t row) { return sets_.find(row); }

 private:
  struct Query {
    CoreComponents& c;
    std::size_t row;

    bool skip(std::size_t index) {
      return !c.has_core(index) || (c.marked(index) && c.set_of(index) == c.sets_.find(row));
    }
    bool whole(std::size_t index) {
      if (c.marked(index)) {
        c.sets_.unite(row, c.tree_.row_at(c.first_core_[index]));
        return true;
      }
      const auto& node = c.tree_.node(index);
      for (std::size_t j = node.begin; j < node.end; ++j) {
        if (c.core_[j]) c.sets_.unite(row, c.tree_.row_at(j));
      }
      c.mark(index);
      return true;
    }
    bool single(std::size_t j) {
      if (c.core_[j]) c.sets_.unite(row, c.tree_.row_at(j));
      return true;
    }
    // A cell just searched is marked if its core rows now share one set.
    void leave(std::size_t index) {
      if (c.marked(index)) return;
      const auto& node = c.tree_.node(index);
      const std::size_t set = c.set_of(index);
      bool one_set = true;
      if (node.leaf()) {
        for (std::size_t j = node.begin; j < node.end && one_set; ++j) {
          one_set = !c.core_[j] || c.sets_.find(c.tree_.row_at(j)) == set;
        }
      } else {
        for (const std::size_t child : {node.left, node.right}) {
          one_set = one_set && (!c.has_core(child) || (c.marked(child) && c.set_of(child) == set));
        }
      }
      if (one_set) c.mark(index);
    }
  };

  bool has_core(std::size_t index) const { return first_core_[index] != none_; }
  bool marked(std::size_t index) const { return marked_[index].load(std::memory_order_acquire) != 0; }
  void mark(std::size_t index) { marked_[index].store(1, std::memory_order_release); }
  std::size_t set_of(std::size_t index) { return sets_.find(tree_.row_at(first_core_[index])); }

  const KdTree& tree_;
  const std::vector<std::uint8_t>& core_;
  std::size_t none_;
  std::vector<std::size_t> first_core_;  // per cell, its first core position (none_ if it has none)
  std::vector<std::atomic<std::uint8_t>> marked_;
  ConcurrentUnionFind sets_;
};

constexpr std::size_t kQueryGrain = 64;
constexpr std::int64_t kNoCluster = std::numeric_limits<std::int64_t>::max();

}  // namespace

std::vector<std::int64_t> dbscan_labels(std::span<const float> rows, std::size_t dims, float tolerance,
                                        std::uint64_t min_points) {
  const std::size_t n = dims == 0 ? 0 : rows.size() / dims;
  std::vector<std::int64_t> labels(n, -1);
  if (n == 0) return labels;
  const KdTree tree(rows, dims, tolerance * tolerance);
  // Everything below is indexed by position in tree order, where a cell's
  // rows are one run; only the labels are by row.
  const std::size_t cells = tree.node_count();

  // 1. Core positions: a query stops once it has seen `min_points` rows. A
  // row that meets only itself is noise, and step 4 need not ask again.
  std::vector<std::uint8_t> core(n, 0);
  std::vector<std::uint8_t> alone(n, 0);
  struct CountQuery {
    const KdTree& tree;
    std::uint64_t min_points;
    std::uint64_t found = 0;
    bool whole(std::size_t index) {
      found += tree.node(index).end - tree.node(index).begin;
      return found < min_points;
    }
    bool skip(std::size_t) { return false; }
    bool single(std::size_t) { return ++found < min_points; }
    void leave(std::size_t) {}
  };
  common::parallel_for(n, kQueryGrain, [&](std::size_t begin, std::size_t end) {
    for (std::size_t k = begin; k < end; ++k) {
      CountQuery query{tree, min_points};
      if (min_points > 0) tree.for_each_neighbour(k, query);
      core[k] = query.found >= min_points;
      alone[k] = min_points > 1 && query.found == 1;
    }
  });

  // 2. Components of the core rows, by row number so that each root is the
  // smallest row of its cluster.
  CoreComponents components(tree, core);
  common::parallel_for(n, kQueryGrain, [&](std::size_t begin, std::size_t end) {
    for (std::size_t k = begin; k < end; ++k) {
      if (core[k]) components.join_neighbours(k);
    }
  });

  // 3. Cluster numbers: the roots in row order, then every core row its root's.
  std::vector<std::uint8_t> core_row(n, 0);
  for (std::size_t k = 0; k < n; ++k) core_row[tree.row_at(k)] = core[k];
  std::int64_t next_cluster = 0;
  for (std::size_t row = 0; row < n; ++row) {
    if ((row & 0xFFFF) == 0) common::throw_if_cancelled();
    if (core_row[row] && components.root(row) == row) labels[row] = next_cluster++;
  }
  common::parallel_for(n, 1024, [&](std::size_t begin, std::size_t end) {
    for (std::size_t row = begin; row < end; ++row) {
      if (!core_row[row]) continue;
      const std::size_t root = components.root(row);
      if (root != row) labels[row] = labels[root];
    }
  });

  // 4. Border rows: the smallest cluster among their core neighbours. A cell
  // whose smallest cluster cannot lower the one found so far is passed over.
  std::vector<std::int64_t> smallest_cluster(cells, kNoCluster);
  for (std::size_t index = cells; index-- > 0;) {
    const auto& node = tree.node(index);
    if (node.leaf()) {
      for (std::size_t k = node.begin; k < node.end; ++k) {
        if (core[k]) smallest_cluster[index] = std::min(smallest_cluster[index], labels[tree.row_at(k)]);
      }
    } else {
      smallest_cluster[index] = std::min(smallest_cluster[node.left], smallest_cluster[node.right]);
    }
  }
  struct BorderQuery {
    const KdTree& tree;
    const std::vector<std::uint8_t>& core;
    const std::vector<std::int64_t>& smallest_cluster;
    const std::vector<std::int64_t>& labels;
    std::int64_t cluster = kNoCluster;
    bool whole(std::size_t index) {
      cluster = std::min(cluster, smallest_cluster[index]);
      return true;
    }
    bool skip(std::size_t index) { return smallest_cluster[index] >= cluster; }
    bool single(std::size_t j) {
      if (core[j]) cluster = std::min(cluster, labels[tree.row_at(j)]);
      return true;
    }
    void leave(std::size_t) {}
  };
  common::parallel_for(n, kQueryGrain, [&](std::size_t begin, std::size_t end) {
    for (std::size_t k = begin; k < end; ++k) {
      if (core[k] || alone[k]) continue;
      BorderQuery query{tree, core, smallest_cluster, labels};
      tree.for_each_neighbour(k, query);
      if (query.cluster != kNoCluster) labels[tree.row_at(k)] = query.cluster;
    }
  });
  return labels;
}

}  // namespace trekora::clustering
