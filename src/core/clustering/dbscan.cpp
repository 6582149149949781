#include "core/clustering/dbscan.hpp"
#include "core/common/cancellation.hpp"

#include "core/common/parallel.hpp"

#include <algorithm>
#include <deque>
#include <numeric>

namespace trekora::clustering {

namespace {

// A k-d tree over row numbers: each inner node splits its rows at the
// median of the dimension of widest spread; leaves hold up to 16 rows.
class KdTree {
 public:
  KdTree(std::span<const float> rows, std::size_t dims) : rows_(rows), dims_(dims) {
    const std::size_t n = dims == 0 ? 0 : rows.size() / dims;
    order_.resize(n);
    std::iota(order_.begin(), order_.end(), std::size_t{0});
    if (n > 0) root_ = build(0, n);
  }

  // visit(row) for every row within the radius of `query` (r2 = tol²).
  template <class Visit>
  void for_each_neighbour(const float* query, float r2, Visit&& visit) const {
    if (order_.empty()) return;
    std::vector<double> gaps(dims_, 0.0);
    // The box bound is exact up to double rounding, the rows' distances are
    // single-precision sums; a cell is skipped only when its bound exceeds
    // r2 by more than any rounding of those sums could make up.
    const double slack = 1.0 + 4.0 * static_cast<double>(dims_ + 2) * 0x1.0p-24;
    search(root_, query, r2, static_cast<double>(r2) * slack, 0.0, gaps, visit);
  }

  float squared_distance(const float* a, const float* b) const {
    float sum = 0.0f;
    for (std::size_t d = 0; d < dims_; ++d) {
      const float diff = a[d] - b[d];
      sum += diff * diff;
    }
    return sum;
  }

  const float* row(std::size_t r) const { return rows_.data() + r * dims_; }

 private:
  static constexpr std::size_t kLeafSize = 16;

  struct Node {
    std::size_t begin = 0;
    std::size_t end = 0;  // rows order_[begin, end) in a leaf
    std::size_t dim = 0;
    float split = 0.0f;  // rows left of `mid` have value <= split, right >= split
    std::size_t mid = 0;
    std::int64_t left = -1;  // -1 in a leaf
    std::int64_t right = -1;
  };

  std::size_t build(std::size_t begin, std::size_t end) {
    const std::size_t index = nodes_.size();
    nodes_.push_back(Node{begin, end});
    if (end - begin <= kLeafSize) return index;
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
    const float split = row(order_[mid])[dim];
    const std::int64_t left = static_cast<std::int64_t>(build(begin, mid));
    const std::int64_t right = static_cast<std::int64_t>(build(mid, end));
    Node& node = nodes_[index];
    node.dim = dim;
    node.split = split;
    node.mid = mid;
    node.left = left;
    node.right = right;
    return index;
  }

  template <class Visit>
  void search(std::size_t index, const float* query, float r2, double bound, double box, std::vector<double>& gaps,
              Visit& visit) const {
    const Node& node = nodes_[index];
    if (node.left < 0) {
      for (std::size_t i = node.begin; i < node.end; ++i) {
        const std::size_t r = order_[i];
        if (squared_distance(query, row(r)) <= r2) visit(r);
      }
      return;
    }
    // `box` is a lower bound of the squared distance from the query to every
    // row of this cell: the sum over dimensions of the squared gap between
    // the query and the cell's side of each split above it. Rows on the far
    // side of this split are at least |query - split| away in `dim`.
    const double diff = static_cast<double>(query[node.dim]) - static_cast<double>(node.split);
    const bool left_first = diff <= 0.0;
    const std::size_t near = static_cast<std::size_t>(left_first ? node.left : node.right);
    const std::size_t far = static_cast<std::size_t>(left_first ? node.right : node.left);
    search(near, query, r2, bound, box, gaps, visit);
    const double old_gap = gaps[node.dim];
    const double far_box = box - old_gap + diff * diff;
    if (!(far_box > bound)) {
      gaps[node.dim] = diff * diff;
      search(far, query, r2, bound, far_box, gaps, visit);
      gaps[node.dim] = old_gap;
    }
  }

  std::span<const float> rows_;
  std::size_t dims_;
  std::vector<std::size_t> order_;
  std::vector<Node> nodes_;
  std::size_t root_ = 0;
};

}  // namespace

std::vector<std::int64_t> dbscan_labels(std::span<const float> rows, std::size_t dims, float tolerance,
                                        std::uint64_t min_points) {
  const std::size_t n = dims == 0 ? 0 : rows.size() / dims;
  std::vector<std::int64_t> labels(n, -1);
  if (n == 0) return labels;
  const KdTree tree(rows, dims);
  const float r2 = tolerance * tolerance;

  std::vector<std::uint64_t> counts(n, 0);
  common::parallel_for(n, 64, [&](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) {
      tree.for_each_neighbour(tree.row(i), r2, [&](std::size_t) { ++counts[i]; });
    }
  });
  std::vector<std::uint8_t> core(n, 0);
  for (std::size_t i = 0; i < n; ++i) core[i] = counts[i] >= min_points;

  // Only core rows are expanded. Their neighbour lists are listed once, in
  // parallel, when they fit a modest budget; otherwise the expansion asks
  // the tree again for each core row it reaches.
  constexpr std::uint64_t kListBudget = std::uint64_t{1} << 26;
  std::vector<std::uint64_t> offsets(n + 1, 0);
  for (std::size_t i = 0; i < n; ++i) offsets[i + 1] = offsets[i] + (core[i] ? counts[i] : 0);
  const bool listed = offsets[n] <= kListBudget;
  std::vector<std::size_t> neighbours;
  if (listed) {
    neighbours.resize(offsets[n]);
    common::parallel_for(n, 64, [&](std::size_t begin, std::size_t end) {
      for (std::size_t i = begin; i < end; ++i) {
        if (!core[i]) continue;
        std::size_t* out = neighbours.data() + offsets[i];
        tree.for_each_neighbour(tree.row(i), r2, [&](std::size_t r) { *out++ = r; });
      }
    });
  }

  std::vector<std::uint8_t> queued(n, 0);
  std::deque<std::size_t> queue;
  auto enqueue_neighbours = [&](std::size_t of) {
    auto visit = [&](std::size_t r) {
      if (labels[r] == -1 && !queued[r]) {
        queued[r] = 1;
        queue.push_back(r);
      }
    };
    if (listed) {
      for (std::uint64_t k = offsets[of]; k < offsets[of + 1]; ++k) visit(neighbours[k]);
    } else {
      tree.for_each_neighbour(tree.row(of), r2, visit);
    }
  };
  std::int64_t next_cluster = 0;
  for (std::size_t start = 0; start < n; ++start) {
    if ((start & 0xFFFF) == 0) common::throw_if_cancelled();
    if (labels[start] != -1 || !core[start]) continue;
    const std::int64_t cluster = next_cluster++;
    labels[start] = cluster;
    queued[start] = 1;
    enqueue_neighbours(start);
    while (!queue.empty()) {
      const std::size_t r = queue.front();
      queue.pop_front();
      labels[r] = cluster;
      if (!core[r]) continue;
      // A dense cluster makes every expansion a scan of the whole cluster.
      common::throw_if_cancelled();
      enqueue_neighbours(r);
    }
  }
  return labels;
}

}  // namespace trekora::clustering
