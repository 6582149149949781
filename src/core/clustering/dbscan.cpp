#include "core/clustering/dbscan.hpp"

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
    if (!order_.empty()) search(root_, query, r2, visit);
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
    std::size_t end = 0;      // rows order_[begin, end) in a leaf
    std::size_t dim = 0;
    float split = 0.0f;       // rows left of `mid` have value <= split, right >= split
    std::size_t mid = 0;
    std::int64_t left = -1;   // -1 in a leaf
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
  void search(std::size_t index, const float* query, float r2, Visit& visit) const {
    const Node& node = nodes_[index];
    if (node.left < 0) {
      for (std::size_t i = node.begin; i < node.end; ++i) {
        const std::size_t r = order_[i];
        if (squared_distance(query, row(r)) <= r2) visit(r);
      }
      return;
    }
    // Every row on the far side differs from the query in `dim` by at least
    // |query - split|; rounding is monotone, so when that difference squared
    // already exceeds r2, so does each of those rows' computed distance.
    const float diff = query[node.dim] - node.split;
    const bool left_first = diff <= 0.0f;
    const std::size_t near = static_cast<std::size_t>(left_first ? node.left : node.right);
    const std::size_t far = static_cast<std::size_t>(left_first ? node.right : node.left);
    search(near, query, r2, visit);
    if (diff * diff <= r2) search(far, query, r2, visit);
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

  std::vector<std::uint8_t> core(n, 0);
  common::parallel_for(n, 64, [&](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) {
      std::uint64_t count = 0;
      tree.for_each_neighbour(tree.row(i), r2, [&](std::size_t) { ++count; });
      core[i] = count >= min_points;
    }
  });

  std::vector<std::uint8_t> queued(n, 0);
  std::deque<std::size_t> queue;
  std::int64_t next_cluster = 0;
  for (std::size_t start = 0; start < n; ++start) {
    if (labels[start] != -1 || !core[start]) continue;
    const std::int64_t cluster = next_cluster++;
    labels[start] = cluster;
    queued[start] = 1;
    auto enqueue_neighbours = [&](std::size_t of) {
      tree.for_each_neighbour(tree.row(of), r2, [&](std::size_t r) {
        if (labels[r] == -1 && !queued[r]) {
          queued[r] = 1;
          queue.push_back(r);
        }
      });
    };
    enqueue_neighbours(start);
    while (!queue.empty()) {
      const std::size_t r = queue.front();
      queue.pop_front();
      labels[r] = cluster;
      if (core[r]) enqueue_neighbours(r);
    }
  }
  return labels;
}

}  // namespace trekora::clustering
