// Square displacement: the squared great-circle distance (km²) between two
// points, and its mean over a population after a time lag Δ, each user's
// displacement running from the user's first usable row (time t0) to the
// last row of the leading stretch of usable rows with time ≤ t0 + Δ.
//
// The Haversine here converts each coordinate to radians first:
//   a = sin²((φ2 − φ1)/2) + cos φ1 · cos φ2 · sin²((λ2 − λ1)/2)
//   d = 2·asin(√a) · 6371008.8 / 1000
// a is capped at 1: for nearly antipodal points rounding can lift it just
// above 1, and the half circumference, not NaN, is the distance then.
#pragma once

#include "core/common/refusal.hpp"
#include "core/grouping/user_ranges.hpp"

#include <cstdint>
#include <optional>
#include <span>

namespace trekora::collective {

double square_displacement_km2(double lat0, double lng0, double lat_t, double lng_t) noexcept;

struct DisplacementRows {
  std::span<const double> latitudes;
  std::span<const double> longitudes;
  std::span<const double> seconds;
  std::optional<std::span<const std::uint8_t>> valid;  // absent: no row is null
};

// The mean over the users that have a usable row (valid, with finite
// coordinates and time) of their square displacement after `delta_s`
// seconds; 0.0 when no user counts. Refuses a negative or NaN lag ("delta_s
// must be non-negative"). Users are computed on the shared pool and summed in
// user order, so the result does not depend on its size.
common::Result<double> mean_square_displacement(const DisplacementRows& rows, const grouping::UserRanges& users,
                                                double delta_s);

}  // namespace trekora::collective
