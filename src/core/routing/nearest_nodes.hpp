// Snapping points to the nearest reference point on the sphere.
//
// References with finite coordinates become unit vectors
//     (cos φ cos λ, cos φ sin λ, sin φ),
// and a three-dimensional k-d tree over them answers each query with the
// reference of the smallest squared chord distance, which orders points as
// the great-circle distance does (and needs no care at the antimeridian).
// The tree is fixed by the points alone: each level splits on axis
// depth mod 3 at the element of rank len/2 under the order (IEEE total order
// of the coordinate, then row), found by selection. Squared distances are
// fma(dx, dx, fma(dy, dy, dz * dz)); of equally near references the lower
// row wins. A subtree beyond the splitting plane is skipped only when the
// plane is strictly farther than the best so far: the squared distance of a
// point there is at least the rounded square of its difference on the axis,
// itself at least that of the plane, so nothing skipped could win or tie, and
// the search returns the least (squared distance, row) of the whole set,
// whatever the shape of the tree. The reported distance is the Haversine
// distance in metres to the chosen reference (core/geo/haversine.hpp).
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace trekora::routing {

struct UnitSpherePoint {
  double x;
  double y;
  double z;
  std::uint64_t index;
};

UnitSpherePoint unit_sphere_point(double lat_deg, double lng_deg, std::uint64_t index);

// A tree over the finite rows of the reference columns (read up to the
// shorter one's length), one point per distinct vector: its lowest row.
// Large sets build their subtrees on the pool; the order makes every split
// unique, so the tree is the same either way.
class UnitSphereKdTree {
 public:
  UnitSphereKdTree(std::span<const double> lats, std::span<const double> lngs);

  bool empty() const { return points_.empty(); }
  // The row of the nearest reference to the unit vector `query`.
  std::uint64_t nearest(const UnitSpherePoint& query) const;

 private:
  void keep_lowest_row_of_each_vector();
  // The node of [first, last) at `depth` is its middle element.
  void build(std::size_t first, std::size_t last, unsigned depth);
  std::vector<UnitSpherePoint> points_;
};

struct NearestNodes {
  std::vector<std::int64_t> index;  // a reference row, or -1
  std::vector<double> distance_m;   // +inf without a candidate
};

// Every query (up to the shorter query column's length), in parallel; no
// threshold applied.
NearestNodes nearest_nodes(std::span<const double> query_lat, std::span<const double> query_lng,
                           std::span<const double> reference_lat, std::span<const double> reference_lng);

// Matches farther than `max_distance_m` lose their index (a NaN threshold
// drops them all); distances stay.
void apply_distance_threshold(NearestNodes& nearest, double max_distance_m);

}  // namespace trekora::routing
