// Radius of gyration: the root mean square great-circle distance of a user's
// points from their centroid, in kilometres.
//
//   centroid  = (mean latitude, mean longitude), plain means of the degrees
//   d_i       = 2 · asin(√h_i) · 6371.0088,  h_i the haversine term of point
//               i and the centroid, every value converted to radians first
//   radius    = √(Σ d_i² / m)
//
// The centroid is a plain mean on purpose: it is what the field computes, so
// two points either side of the antimeridian have a centroid near longitude 0.
#pragma once

#include "core/common/refusal.hpp"
#include "core/measures/frame.hpp"

#include <cstdint>
#include <vector>

namespace trekora::measures {

// The radius of every user and whether the user contributed any point.
struct RadiusOfGyration {
  std::vector<double> radius;
  std::vector<std::uint8_t> has_rows;  // one byte (0 or 1) per user
};

// The radius over the given rows, all of them used (0.0 for none).
double user_radius_of_gyration(const Coordinates& coordinates, const UserRows& rows);

// Indexed: the kept rows of all users are gathered once, in user order, into
// one flat row list; the radius is then computed per user over its stretch.
common::Result<RadiusOfGyration> radius_of_gyration_indexed(const Coordinates& coordinates, const UserRanges& ranges);

// Presorted: every row of a user's range, unfiltered.
common::Result<RadiusOfGyration> radius_of_gyration_presorted(const Coordinates& coordinates, const UserRanges& ranges);

}  // namespace trekora::measures
