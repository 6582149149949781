// The shared Haversine kernel (geo/haversine.hpp) split in two, operation
// for operation, for kernels that compare many pairs:
//   term h = clamp(sin²(Δφ/2) + cos φ1 · cos φ2 · sin²(Δλ/2), 0, 1)
//   km     = 2 · asin(√h) · 6371008.8 / 1000
// with cos φ taken once per point. The distance grows with h, so a search
// for the nearest point can compare terms and take the arc sine only where
// a term does not exceed the best so far; results equal the kernel's bit
// for bit.
#pragma once

#include "core/geo/haversine.hpp"

#include <algorithm>
#include <cmath>
#include <span>
#include <vector>

namespace trekora::trajectory {

inline std::vector<double> cos_latitudes(std::span<const double> latitudes) {
  std::vector<double> out(latitudes.size());
  for (std::size_t i = 0; i < latitudes.size(); ++i) out[i] = std::cos(latitudes[i] * geo::kDegreesToRadians);
  return out;
}

inline double haversine_term(double lat1, double lng1, double cos1, double lat2, double lng2, double cos2) {
  const double dlat = (lat2 - lat1) * geo::kDegreesToRadians;
  const double dlon = (lng2 - lng1) * geo::kDegreesToRadians;
  const double s1 = std::sin(dlat * 0.5);
  const double s2 = std::sin(dlon * 0.5);
  const double c = cos1 * cos2;
  return std::clamp(s1 * s1 + c * (s2 * s2), 0.0, 1.0);  // NaN passes through
}

inline double haversine_term_to_km(double term) {
  const double angle = std::asin(std::sqrt(term));
  return (angle + angle) * geo::kEarthRadiusM / geo::kMetresPerKilometre;
}

}  // namespace trekora::trajectory
