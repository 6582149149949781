// Great-circle distance between latitude/longitude points (degrees) on a
// sphere of radius 6371008.8 m, the mean Earth radius every measure uses.
//
//   a     = sin²(Δφ/2) + cos φ1 · cos φ2 · sin²(Δλ/2)
//   d_km  = (2 · asin(√a)) · 6371008.8 / 1000
//
// The order of operations below is part of the contract: distances computed
// here and by any kernel that repeats the order agree bit for bit. a is
// clamped to [0, 1]: for (nearly) antipodal points rounding can push it just
// above 1, and the half-circumference is then the answer, not NaN. A NaN
// coordinate still gives NaN. No range check is made on the coordinates.
//
// The consecutive-pairs path runs NumKong's vectorised Haversine kernel
// (radians in, metres on its own 6335439 m sphere) and rescales to the same
// 6371.0088 km sphere; it agrees with the scalar kernel to rounding only.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <span>
#include <vector>

namespace trekora::geo {

inline constexpr double kDegreesToRadians = 0.017453292519943295;  // pi/180 as a double
inline constexpr double kEarthRadiusM = 6371008.8;
inline constexpr double kMetresPerKilometre = 1000.0;
// Sphere radius built into the vectorised kernel.
inline constexpr double kSimdSphereRadiusM = 6335439.0;
// 6371.0088 / 6335439: SIMD-kernel metres to kilometres on the Earth sphere.
inline constexpr double kSimdMetresToEarthKm = 0.001005614417564434;

// The same with cos(lat1 * pi/180) and cos(lat2 * pi/180) given: for callers
// that measure one point against many and keep the cosines of their points.
inline double haversine_distance_km_with_cosines(double lat1, double lon1, double cos_lat1, double lat2, double lon2,
                                                 double cos_lat2) noexcept {
#if defined(__clang__)
#pragma clang fp contract(off)  // keep the two products and the sum separately rounded
#endif
  const double dlat = (lat2 - lat1) * kDegreesToRadians;
  const double dlon = (lon2 - lon1) * kDegreesToRadians;
  const double s1 = std::sin(dlat * 0.5);
  const double s2 = std::sin(dlon * 0.5);
  const double c = cos_lat1 * cos_lat2;
  const double a = std::clamp(s1 * s1 + c * (s2 * s2), 0.0, 1.0);  // NaN passes through
  const double angle = std::asin(std::sqrt(a));
  return (angle + angle) * kEarthRadiusM / kMetresPerKilometre;
}

// The central angle (radians) between two points given in radians, with the
// cosines of their latitudes: 2 · asin(√a), a = sin²((φ1 − φ2)/2) +
// cos φ1 · cos φ2 · sin²((λ1 − λ2)/2), clamped as above. For callers that
// convert every point once and scale by a sphere radius of their own.
inline double central_angle_from_radians(double phi1, double lambda1, double cos_phi1, double phi2, double lambda2,
                                         double cos_phi2) noexcept {
#if defined(__clang__)
#pragma clang fp contract(off)
#endif
  const double s1 = std::sin((phi1 - phi2) * 0.5);
  const double s2 = std::sin((lambda1 - lambda2) * 0.5);
  const double c = cos_phi1 * cos_phi2;
  const double a = std::clamp(s1 * s1 + c * (s2 * s2), 0.0, 1.0);
  const double angle = std::asin(std::sqrt(a));
  return angle + angle;
}

inline double haversine_distance_km(double lat1, double lon1, double lat2, double lon2) noexcept {
  return haversine_distance_km_with_cosines(lat1, lon1, std::cos(lat1 * kDegreesToRadians), lat2, lon2,
                                            std::cos(lat2 * kDegreesToRadians));
}

// Element i of the metre batch: the kilometre value times 1000 (not the angle
// times the radius in metres; the two can differ in the last bit). Every
// slice must hold index i; a shorter one is a broken invariant of the caller.
double haversine_pair_m(std::span<const double> lat1, std::span<const double> lng1, std::span<const double> lat2,
                        std::span<const double> lng2, std::size_t i);

// Metres between (lat1[i], lng1[i]) and (lat2[i], lng2[i]) for every i, in
// parallel over i on the shared pool. The caller checks that the four
// slices have the same length.
std::vector<double> haversine_m_batch(std::span<const double> lat1, std::span<const double> lng1,
                                      std::span<const double> lat2, std::span<const double> lng2);

// Kilometres between rows start+j and start+j+1 of one track [start, end),
// written to out[j]; out must hold exactly end - start - 1 values (none when
// the track has fewer than two rows). Vectorised, see the file comment.
void simd_consecutive_haversine_km(std::span<const double> lats, std::span<const double> lngs, std::size_t start,
                                   std::size_t end, std::span<double> out);

// As above, into a new vector (empty, unallocated, for fewer than two rows).
std::vector<double> consecutive_haversine_km(std::span<const double> lats, std::span<const double> lngs,
                                             std::size_t start, std::size_t end);

}  // namespace trekora::geo
