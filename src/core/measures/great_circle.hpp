// The scalar great-circle distance for walks that meet each point in two
// distances (consecutive jumps) or one point in every distance (a user's
// home): the cosine of a point's latitude is taken once and kept with it.
// The arithmetic is that of geo::haversine_distance_km, operation for
// operation, so the distances agree with it bit for bit.
#pragma once

#include "core/geo/haversine.hpp"

#include <algorithm>
#include <cmath>

namespace trekora::measures {

struct CirclePoint {
  double latitude = 0.0;
  double longitude = 0.0;
  double cos_latitude = 0.0;

  static CirclePoint at(double latitude, double longitude) {
    return {latitude, longitude, std::cos(latitude * geo::kDegreesToRadians)};
  }
};

inline double haversine_distance_km(const CirclePoint& from, const CirclePoint& to) {
  const double dlat = (to.latitude - from.latitude) * geo::kDegreesToRadians;
  const double dlon = (to.longitude - from.longitude) * geo::kDegreesToRadians;
  const double s1 = std::sin(dlat * 0.5);
  const double s2 = std::sin(dlon * 0.5);
  const double c = from.cos_latitude * to.cos_latitude;
  const double a = std::clamp(s1 * s1 + c * (s2 * s2), 0.0, 1.0);
  const double angle = std::asin(std::sqrt(a));
  return (angle + angle) * geo::kEarthRadiusM / geo::kMetresPerKilometre;
}

}  // namespace trekora::measures
