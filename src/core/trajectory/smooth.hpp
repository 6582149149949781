// Smoothing: a constant-velocity Kalman filter and a Rauch-Tung-Striebel
// backward pass, per plane axis.
//
// A user's positions are projected onto a local plane in kilometres
// (equirectangular about the user's mean latitude, longitudes unwrapped so a
// track across the antimeridian stays continuous), each axis is filtered on
// its own with state (position, velocity), process noise q = σ_q² of a
// white-acceleration model and measurement variance r = σ_r², then smoothed
// backwards and projected back to degrees (longitudes wrapped into
// [-180, 180]).
#pragma once

#include "core/grouping/user_ranges.hpp"
#include "core/trajectory/config.hpp"
#include "core/trajectory/points.hpp"

#include <span>
#include <vector>

namespace trekora::trajectory {

struct SmoothedTrack {
  std::vector<double> latitudes;
  std::vector<double> longitudes;
};

// The smoothed positions of one axis (km) at times_s; q and r in km².
std::vector<double> kalman_cv_filter(std::span<const double> positions_km, std::span<const double> times_s, double q,
                                     double r);

// One user's smoothed positions, one per input point.
SmoothedTrack smooth_range(std::span<const double> latitudes, std::span<const double> longitudes,
                           std::span<const double> times_s, const SmoothConfig& config);

// Indexed layout: one value per data row (`row_count` rows); rows of no user
// or not kept are NaN; a row listed by several positions holds the value of
// the last one in user order.
SmoothedTrack smooth_trajectories_by_row(const grouping::UserRanges& ranges, const TrackColumns& columns,
                                         std::uint64_t row_count, const SmoothConfig& config);

// Presorted layout: the rows from 0 to the last end, in order.
SmoothedTrack smooth_trajectories_in_order(const grouping::UserRanges& ranges, const TrackColumns& columns,
                                           const SmoothConfig& config);

}  // namespace trekora::trajectory
