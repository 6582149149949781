// The sparse candidate graph of the space-time earth mover's distance.
//
// Two weighted sets of space-time points A and B are compared on a sparse
// bipartite graph instead of a dense cost matrix: every point is linked to
// its cheapest nearby points of the other set, nearness decided on the H3
// grid at resolution 8 by growing grid disks (2, 4, 8, 16, 32 rings) around
// the point's cell, and the union of the links is the edge set. A point with
// nothing within 32 rings is linked to the points of the nearest occupied
// cell. The cost of a pair is
//   cost = sqrt(d_m² + chord²),  chord = 2 R_t sin(δ/2),  R_t = alpha P / 2π
// where d_m is the great-circle distance in metres and δ the angle between
// the two times placed on a circle of period P; so alpha converts time units
// into metres for small time differences.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace trekora::collective {

struct SpaceTimePoints {
  std::span<const double> lat;
  std::span<const double> lng;
  std::span<const double> time;
};

struct StvdGraphConfig {
  std::uint64_t min_candidates = 8;
  std::uint64_t max_candidates = 64;
  std::uint32_t initial_rings = 2;
  std::uint32_t max_rings = 32;
  std::uint8_t resolution = 8;
};

struct GraphEntry {
  std::uint32_t partner;
  float cost;
};

// Both views of one edge set: rows over A (partners in B, ascending) and
// columns over B (partners in A, ascending). Every row and column has at
// least one entry when the other set is not empty.
struct StvdCandidateGraph {
  std::vector<std::uint32_t> row_offsets;
  std::vector<GraphEntry> row_entries;
  std::vector<std::uint32_t> col_offsets;
  std::vector<GraphEntry> col_entries;
};

// The space-time cost of two points, in float64 before its final rounding.
// The haversine term is clamped to [0, 1], so (nearly) antipodal points cost
// half the circumference instead of NaN: costs are always numbers.
float space_time_cost(double lat_q, double lng_q, double theta_q, double lat_j, double lng_j, double theta_j,
                      double time_radius);

// The angle of time t on the circle of period P, in [0, 2π).
double time_angle(double t, double period);

// Points are finite; sets hold fewer than 2^32 points.
StvdCandidateGraph build_stvd_candidate_graph(const SpaceTimePoints& a, const SpaceTimePoints& b, double alpha,
                                              double period, const StvdGraphConfig& config);

}  // namespace trekora::collective
