// The contraction hierarchy against plain Dijkstra, and its independence
// from the pool size.
//
// Run with `--stats FILE` it instead prepares the graph stored in FILE (four
// little-endian int64 columns from, to, weight, then a float64 length
// column, each preceded by its int64 row count) and prints the preparation
// time, the shortcut count and a fingerprint of the hierarchy, for
// benchmarks/bench_routing.py and for checking that a faster preparation
// still yields the same hierarchy.
#include "core/common/parallel.hpp"
#include "core/routing/contraction_hierarchy.hpp"
#include "core/routing/path_calculator.hpp"
#include "core/routing/road_graph.hpp"
#include "native/check.hpp"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <queue>
#include <random>
#include <string>
#include <vector>

using namespace trekora;
using namespace trekora::testing;

namespace {

constexpr std::uint64_t kInf = std::numeric_limits<std::uint64_t>::max();

struct Rows {
  std::vector<std::uint64_t> from, to, weight;
  std::vector<double> length;
  routing::EdgeRows view() const { return {from, to, weight, length}; }
};

// Plain Dijkstra over the reduced graph's compact nodes.
std::vector<std::uint64_t> dijkstra(const routing::RoadGraph& g, routing::CompactNode source) {
  std::vector<std::uint64_t> dist(g.compact_count, kInf);
  using Item = std::pair<std::uint64_t, routing::CompactNode>;
  std::priority_queue<Item, std::vector<Item>, std::greater<>> heap;
  dist[source] = 0;
  heap.emplace(0, source);
  while (!heap.empty()) {
    const auto [d, u] = heap.top();
    heap.pop();
    if (d != dist[u]) continue;
    for (std::uint64_t e = g.edge_starts[u]; e < g.edge_starts[u + 1]; ++e) {
      const std::uint64_t nd = d + g.edge_weights[e];
      if (nd < dist[g.edge_heads[e]]) {
        dist[g.edge_heads[e]] = nd;
        heap.emplace(nd, g.edge_heads[e]);
      }
    }
  }
  return dist;
}

Rows random_rows(std::mt19937_64& rng, std::uint64_t nodes, std::size_t count, std::uint64_t max_weight) {
  Rows rows;
  for (std::size_t i = 0; i < count; ++i) {
    rows.from.push_back(rng() % nodes);
    rows.to.push_back(rng() % nodes);
    rows.weight.push_back(rng() % max_weight);
    rows.length.push_back(1.0);
  }
  return rows;
}

// A grid with two-way streets of random weights, some of them one-way.
Rows grid_rows(std::mt19937_64& rng, std::uint64_t side, std::uint64_t max_weight) {
  Rows rows;
  const auto add = [&](std::uint64_t a, std::uint64_t b) {
    const std::uint64_t w = 1 + rng() % max_weight;
    const unsigned kind = rng() % 8;
    if (kind != 0) rows.from.push_back(a), rows.to.push_back(b), rows.weight.push_back(w), rows.length.push_back(1.0);
    if (kind != 1) rows.from.push_back(b), rows.to.push_back(a), rows.weight.push_back(w), rows.length.push_back(1.0);
  };
  for (std::uint64_t r = 0; r < side; ++r) {
    for (std::uint64_t c = 0; c < side; ++c) {
      if (c + 1 < side) add(r * side + c, r * side + c + 1);
      if (r + 1 < side) add(r * side + c, (r + 1) * side + c);
    }
  }
  return rows;
}

// Every pair's hierarchy answer equals Dijkstra's, and every returned path
// is a chain of graph edges of that weight from source to target.
void check_against_dijkstra(const Rows& rows, const char* what) {
  const routing::RoadGraph g = routing::reduce_edge_rows(rows.view()).value();
  const routing::ContractionHierarchy h = routing::contract_graph(g);
  routing::PathCalculator calculator(h);
  std::vector<routing::EdgeIndex> edges;
  int wrong = 0;
  for (routing::CompactNode s = 0; s < g.compact_count; ++s) {
    const std::vector<std::uint64_t> dist = dijkstra(g, s);
    for (routing::CompactNode t = 0; t < g.compact_count; ++t) {
      if (s == t) continue;
      const auto got = calculator.shortest_path(s, t, &edges);
      if (dist[t] == kInf) {
        wrong += got.has_value() ? 1 : 0;
        continue;
      }
      if (!got || *got != dist[t]) {
        ++wrong;
        continue;
      }
      std::uint64_t sum = 0;
      routing::CompactNode at = s;
      for (const routing::EdgeIndex e : edges) {
        wrong += g.edge_tails[e] != at ? 1 : 0;
        at = g.edge_heads[e];
        sum += g.edge_weights[e];
      }
      wrong += (at != t || sum != dist[t]) ? 1 : 0;
    }
  }
  if (wrong != 0) std::printf("  %d wrong answers\n", wrong);
  check(wrong == 0, what);
}

void test_queries_equal_dijkstra() {
  std::mt19937_64 rng(42);
  for (int round = 0; round < 20; ++round) {
    check_against_dijkstra(random_rows(rng, 60, 150, round % 2 == 0 ? 5 : 1000), "random graph");
  }
  // Unit weights: many equally short paths.
  check_against_dijkstra(grid_rows(rng, 14, 1), "grid, unit weights");
  check_against_dijkstra(grid_rows(rng, 20, 100), "grid, random weights");
}

bool same_hierarchy(const routing::ContractionHierarchy& a, const routing::ContractionHierarchy& b) {
  const auto same_arcs = [](const std::vector<routing::HierarchyArc>& x, const std::vector<routing::HierarchyArc>& y) {
    if (x.size() != y.size()) return false;
    for (std::size_t i = 0; i < x.size(); ++i) {
      if (x[i].weight != y[i].weight || x[i].other != y[i].other || x[i].link != y[i].link) return false;
    }
    return true;
  };
  return a.rank_of == b.rank_of && a.up_starts == b.up_starts && a.down_starts == b.down_starts &&
         same_arcs(a.up, b.up) && same_arcs(a.down, b.down);
}

void test_same_hierarchy_at_any_pool_size() {
  std::mt19937_64 rng(7);
  const Rows rows = grid_rows(rng, 60, 50);
  const routing::RoadGraph g = routing::reduce_edge_rows(rows.view()).value();
  const auto one = common::run_in_dedicated_pool(1, [&] { return routing::contract_graph(g); });
  const auto four = common::run_in_dedicated_pool(4, [&] { return routing::contract_graph(g); });
  const auto eight = common::run_in_dedicated_pool(8, [&] { return routing::contract_graph(g); });
  check(same_hierarchy(one, four) && same_hierarchy(one, eight), "the hierarchy does not depend on the pool size");
}

// A fingerprint of the whole hierarchy (order, arcs, links, weights), so that
// a change meant only to make preparation faster can be checked to leave the
// hierarchy exactly as it was.
std::uint64_t fingerprint(const routing::ContractionHierarchy& h) {
  std::uint64_t hash = 1469598103934665603ULL;
  const auto mix = [&](std::uint64_t value) {
    for (int byte = 0; byte < 8; ++byte) {
      hash ^= (value >> (8 * byte)) & 0xFF;
      hash *= 1099511628211ULL;
    }
  };
  for (const auto r : h.rank_of) mix(r);
  for (const auto* arcs : {&h.up, &h.down}) {
    for (const auto& arc : *arcs) {
      mix(arc.weight);
      mix(arc.other);
      mix(arc.link);
    }
  }
  for (const auto start : h.up_starts) mix(start);
  for (const auto start : h.down_starts) mix(start);
  return hash;
}

int print_stats(const char* path) {
  std::FILE* file = std::fopen(path, "rb");
  if (file == nullptr) return 2;
  const auto read_column = [&](auto& values) {
    std::int64_t count = 0;
    if (std::fread(&count, sizeof count, 1, file) != 1) return false;
    values.resize(static_cast<std::size_t>(count));
    return std::fread(values.data(), sizeof(values[0]), values.size(), file) == values.size();
  };
  Rows rows;
  const bool ok = read_column(rows.from) && read_column(rows.to) && read_column(rows.weight) && read_column(rows.length);
  std::fclose(file);
  if (!ok) return 2;
  const auto start = std::chrono::steady_clock::now();
  const routing::RoadGraph g = routing::reduce_edge_rows(rows.view()).value();
  const routing::ContractionHierarchy h = routing::contract_graph(g);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("nodes %u edges %zu shortcuts %llu preparation_s %.3f hierarchy_hash %016llx\n", g.compact_count,
              g.edge_count(), static_cast<unsigned long long>(h.shortcut_count), seconds,
              static_cast<unsigned long long>(fingerprint(h)));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--stats") == 0) return print_stats(argv[2]);
  test_queries_equal_dijkstra();
  test_same_hierarchy_at_any_pool_size();
  return finish();
}
