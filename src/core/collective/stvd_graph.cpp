/*
 * Builds a sparse bipartite graph of candidate pairs between two space-time point sets. The cost
 * of a pair combines great-circle metres with a chord on a circle of time. Both sets are indexed
 * by H3 cell. Each point on each side gathers the other side's points from a growing disk of cells
 * and keeps the cheapest; when the disk holds none, it falls back to the nearest occupied cell.
 * The two sides' edges are merged, sorted and deduplicated by (a, b). They are then written as a
 * row view grouped by A point and a column view grouped by B point, with partners ascending in
 * both.
 */
#include "core/collective/stvd_graph.hpp"

#include "core/common/allocation.hpp"
#include "core/common/parallel.hpp"
#include "core/geo/h3_cells.hpp"

#include <absl/container/flat_hash_map.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

namespace trekora::collective {

namespace {

constexpr double kDegToRad = 0.017453292519943295;
constexpr double kTwoPi = 6.283185307179586;
constexpr double kEarthRadiusM = 6371008.8;

using CellPointIndex = absl::flat_hash_map<std::uint64_t, std::vector<std::uint32_t>>;

// `points` is borrowed and must outlive the set. `cells` maps a cell to its point indices in input
// order. `occupied` lists the map's keys in the map's iteration order.
struct IndexedSet {
  const SpaceTimePoints* points;
  std::vector<double> theta;
  std::vector<double> cos_lat;  // cos(φ · π/180), the same double the cost formula takes
  CellPointIndex cells;
  std::vector<std::uint64_t> occupied;
};

IndexedSet index_points_by_cell(const SpaceTimePoints& points, double period, std::uint8_t resolution) {
  IndexedSet set{&points, std::vector<double>(points.lat.size()), std::vector<double>(points.lat.size()), {}, {}};
  for (std::size_t i = 0; i < points.lat.size(); ++i) {
    set.theta[i] = time_angle(points.time[i], period);
    set.cos_lat[i] = std::cos(points.lat[i] * kDegToRad);
    const std::uint64_t cell = geo::latlng_to_h3_cell(points.lat[i], points.lng[i], resolution);
    // A point with no valid cell is never found by the other side's cell searches, but it still
    // searches on its own behalf.
    if (cell == geo::INVALID_H3_CELL) continue;
    set.cells[cell].push_back(static_cast<std::uint32_t>(i));
  }
  set.occupied.reserve(set.cells.size());
  for (const auto& entry : set.cells) set.occupied.push_back(entry.first);
  return set;
}

// Great-circle kilometres as the fallback ranks cells; h clamped like the
// cost, so a cell is never unrankable.
double haversine_km(double lat_q, double lng_q, double lat_j, double lng_j) {
  const double dlat = (lat_j - lat_q) * kDegToRad;
  const double dlng = (lng_j - lng_q) * kDegToRad;
  const double s1 = std::sin(dlat / 2);
  const double s2 = std::sin(dlng / 2);
  const double h =
      std::clamp(s1 * s1 + (std::cos(lat_q * kDegToRad) * std::cos(lat_j * kDegToRad)) * (s2 * s2), 0.0, 1.0);
  return 2 * std::asin(std::sqrt(h)) * kEarthRadiusM / 1000;
}

float space_time_cost_with_cosines(double lat_q, double lng_q, double cos_q, double theta_q, double lat_j, double lng_j,
                                   double cos_j, double theta_j, double time_radius) {
  const double dlat = (lat_j - lat_q) * kDegToRad;
  const double dlng = (lng_j - lng_q) * kDegToRad;
  const double s1 = std::sin(dlat / 2);
  const double s2 = std::sin(dlng / 2);
  const double h = std::clamp(s1 * s1 + (cos_q * cos_j) * (s2 * s2), 0.0, 1.0);
  // Kilometres times 1000 gives the distance in metres.
  const double d_m = ((2 * std::asin(std::sqrt(h)) * kEarthRadiusM) / 1000) * 1000;
  // The smaller arc between the two time angles: θ = 0.1 and 6.2 give δ = 6.1, so smaller = 2π -
  // 6.1 ≈ 0.18.
  const double delta = std::fmod(std::fabs(theta_q - theta_j), kTwoPi);
  const double smaller = std::min(delta, kTwoPi - delta);
  // Chord length on a circle of radius time_radius; opposite times (smaller = π) give
  // 2·time_radius.
  const double chord = (2 * time_radius) * std::sin(smaller * 0.5);
  // Space and time distances combine as the legs of a right triangle.
  return static_cast<float>(std::sqrt(d_m * d_m + chord * chord));
}

struct Candidate {
  std::uint32_t index;
  float cost;
};

// The cheapest `max_candidates` (every cost is a number). Which of equally
// costly candidates survive is free, and the edges are sorted by index
// afterwards, so a selection serves instead of a full sort.
void keep_cheapest(std::vector<Candidate>& candidates, std::uint64_t max_candidates) {
  // nth_element puts the max_candidates-th cheapest at cut - 1 with every cheaper one before it,
  // so truncating keeps exactly the cheapest.
  if (candidates.size() <= max_candidates) return;
  const auto cut = candidates.begin() + static_cast<std::ptrdiff_t>(max_candidates);
  std::nth_element(candidates.begin(), cut - 1, candidates.end(),
                   [](const Candidate& x, const Candidate& y) { return x.cost < y.cost; });
  candidates.resize(max_candidates);
}

std::vector<Candidate> find_stvd_candidates(double lat, double lng, double theta, const IndexedSet& other,
                                            double time_radius, const StvdGraphConfig& config) {
  const SpaceTimePoints& points = *other.points;
  const double cos_lat = std::cos(lat * kDegToRad);
  std::vector<Candidate> candidates;
  auto add_cell_points = [&](const std::vector<std::uint32_t>& members) {
    for (const std::uint32_t j : members) {
      candidates.push_back({j, space_time_cost_with_cosines(lat, lng, cos_lat, theta, points.lat[j], points.lng[j],
                                                            other.cos_lat[j], other.theta[j], time_radius)});
    }
  };
  const std::uint64_t cell = geo::latlng_to_h3_cell(lat, lng, config.resolution);
  if (cell != geo::INVALID_H3_CELL) {
    // The disk radius starts at least at 1 and doubles, capped at max_rings; for example, initial
    // 1 and max 6 scan radii 1, 2, 4, 6. Each round clears the list and rescans the whole disk.
    std::uint32_t k = std::max<std::uint32_t>(config.initial_rings, 1);
    while (true) {
      candidates.clear();
      for (const std::uint64_t near : geo::h3_grid_disk(cell, static_cast<int>(k))) {
        if (auto found = other.cells.find(near); found != other.cells.end()) add_cell_points(found->second);
      }
      if (candidates.size() >= config.min_candidates || k >= config.max_rings) break;
      k = std::min(2 * k, config.max_rings);
    }
  }
  if (!candidates.empty()) {
    keep_cheapest(candidates, config.max_candidates);
    return candidates;
  }
  // Nothing within reach: the points of the nearest occupied cell.
  if (other.occupied.empty()) return candidates;
  // With one occupied cell, no distance is computed. Cells that are not valid rank at infinity, so
  // if every cell ranks there, the first occupied cell is kept.
  std::uint64_t best = other.occupied.front();
  if (other.occupied.size() > 1) {
    double best_km = std::numeric_limits<double>::infinity();
    for (const std::uint64_t occupied : other.occupied) {
      double km = std::numeric_limits<double>::infinity();
      if (geo::is_valid_h3_cell(occupied)) {
        const geo::LatLngDegrees centre = geo::h3_cell_center(occupied);
        km = haversine_km(lat, lng, centre.lat, centre.lng);
      }
      if (km < best_km) {
        best_km = km;
        best = occupied;
      }
    }
  }
  // `at` cannot miss, because every occupied key comes from `cells`.
  add_cell_points(other.cells.at(best));
  keep_cheapest(candidates, config.max_candidates);
  return candidates;
}

struct Edge {
  // a always indexes set A and b set B, whichever side found the pair.
  std::uint32_t a;
  std::uint32_t b;
  float cost;
};

// Offsets and entries of one view from edges sorted by (owner, partner).
template <class Owner, class Partner>
void fill_view(const std::vector<Edge>& edges, std::size_t owners, Owner owner, Partner partner,
               std::vector<std::uint32_t>& offsets, std::vector<GraphEntry>& entries) {
  // Counts each owner's edges one slot ahead, then takes a prefix sum. For owners {0, 0, 2} out of
  // 3, the counts [0,2,0,1] become [0,2,2,3]. The entries are copied in edge order, which is why
  // the edges must already be sorted by owner.
  offsets.assign(owners + 1, 0);
  for (const Edge& edge : edges) ++offsets[owner(edge) + 1];
  for (std::size_t i = 0; i < owners; ++i) offsets[i + 1] += offsets[i];
  entries.resize(edges.size());
  for (std::size_t k = 0; k < edges.size(); ++k) entries[k] = {partner(edges[k]), edges[k].cost};
}

// One side's searches, in parallel over its points, joined in point order.
std::vector<Edge> search_side(const IndexedSet& from, const IndexedSet& other, bool from_is_a, double time_radius,
                              const StvdGraphConfig& config) {
  const SpaceTimePoints& points = *from.points;
  const std::size_t n = points.lat.size();
  // One list per point; each task writes only its own points' slots.
  std::vector<std::vector<Candidate>> found(n);
  common::parallel_for(n, 64, [&](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) {
      found[i] = find_stvd_candidates(points.lat[i], points.lng[i], from.theta[i], other, time_radius, config);
    }
  });
  std::size_t total = 0;
  for (const auto& list : found) total += list.size();
  std::vector<Edge> edges;
  edges.reserve(total);
  for (std::size_t i = 0; i < n; ++i) {
    for (const Candidate& c : found[i]) {
      const auto self = static_cast<std::uint32_t>(i);
      // The orientation is normalised here, so edges from both sides can be merged and sorted
      // together.
      edges.push_back(from_is_a ? Edge{self, c.index, c.cost} : Edge{c.index, self, c.cost});
    }
    // Each list is freed once copied, so the lists and the edges are not both held in full.
    std::vector<Candidate>().swap(found[i]);
  }
  return edges;
}

}  // namespace

double time_angle(double t, double period) {
  // fmod keeps the sign of t, so a negative remainder is shifted up: t = -1, period = 24 gives r =
  // 23 and an angle of 23/24·2π.
  double r = std::fmod(t, period);
  if (r < 0) r += period;
  return r / period * kTwoPi;
}

float space_time_cost(double lat_q, double lng_q, double theta_q, double lat_j, double lng_j, double theta_j,
                      double time_radius) {
  return space_time_cost_with_cosines(lat_q, lng_q, std::cos(lat_q * kDegToRad), theta_q, lat_j, lng_j,
                                      std::cos(lat_j * kDegToRad), theta_j, time_radius);
}

StvdCandidateGraph build_stvd_candidate_graph(const SpaceTimePoints& a, const SpaceTimePoints& b, double alpha,
                                              double period, const StvdGraphConfig& config) {
  // The time circle has circumference α·period; for α = 1 and period = 24, the radius is about
  // 3.82.
  const double time_radius = alpha * period / kTwoPi;
  const IndexedSet index_a = index_points_by_cell(a, period, config.resolution);
  const IndexedSet index_b = index_points_by_cell(b, period, config.resolution);

  std::vector<Edge> edges = search_side(index_a, index_b, true, time_radius, config);
  std::vector<Edge> from_b = search_side(index_b, index_a, false, time_radius, config);
  edges.insert(edges.end(), from_b.begin(), from_b.end());
  std::vector<Edge>().swap(from_b);
  // Offsets are stored as uint32, so the edge count must fit in one.
  if (edges.size() >= std::numeric_limits<std::uint32_t>::max()) {
    throw common::AllocationFailure("the candidate graph has more than 2^32 - 1 edges");
  }
  common::parallel_sort(edges.begin(), edges.end(),
                        [](const Edge& x, const Edge& y) { return x.a != y.a ? x.a < y.a : x.b < y.b; });
  // A pair found by both A's search and B's search appears twice; only one copy survives.
  edges.erase(
      std::unique(edges.begin(), edges.end(), [](const Edge& x, const Edge& y) { return x.a == y.a && x.b == y.b; }),
      edges.end());

  StvdCandidateGraph graph;
  fill_view(
      edges, a.lat.size(), [](const Edge& e) { return e.a; }, [](const Edge& e) { return e.b; }, graph.row_offsets,
      graph.row_entries);
  // The edges are re-sorted by (b, a), so the column view is grouped by B point with A partners
  // ascending.
  common::parallel_sort(edges.begin(), edges.end(),
                        [](const Edge& x, const Edge& y) { return x.b != y.b ? x.b < y.b : x.a < y.a; });
  fill_view(
      edges, b.lat.size(), [](const Edge& e) { return e.b; }, [](const Edge& e) { return e.a; }, graph.col_offsets,
      graph.col_entries);
  return graph;
}

}  // namespace trekora::collective
