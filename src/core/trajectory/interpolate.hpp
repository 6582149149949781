// Gap filling: one synthetic point in every gap longer than the sampling rate.
//
// A user's observations are walked in order; wherever two consecutive ones
// lie more than `sampling_rate_s` apart, exactly one point is inserted at
// t_prev + rate (one per gap, not a series). Its position comes from the
// configured method:
//   linear        the straight line between the two observations, at
//                 frac = rate / gap of the way;
//   cubic_spline  a natural cubic spline through the user's observations
//                 (knots at strictly increasing times, at least four);
//   kinematic     a cubic motion that leaves the earlier observation with the
//                 previous segment's velocity and reaches the later one with
//                 the gap's mean velocity, kept only under `max_speed_kmh`;
//   random_walk   the linear position moved by a seeded random step of
//                 standard deviation `step_std_km` along a random bearing.
// Every method falls back to the linear position where it has no answer.
// User k draws from Xoshiro256++ seeded with seed + k, so the output depends
// on neither the thread count nor the scheduling.
#pragma once

#include "core/common/refusal.hpp"
#include "core/common/rng.hpp"
#include "core/grouping/user_ranges.hpp"
#include "core/trajectory/config.hpp"
#include "core/trajectory/points.hpp"

#include <cstdint>
#include <span>
#include <vector>

namespace trekora::trajectory {

// One user's (or all users') points: observations and inserted points in
// walking order; times in seconds.
struct InterpolatedTrack {
  std::vector<double> latitudes;
  std::vector<double> longitudes;
  std::vector<double> times_s;
};

// The whole result, flattened user after user: `users[i]` is the position in
// `ends` of the user of point i; times are milliseconds.
struct InterpolatedPoints {
  std::vector<double> latitudes;
  std::vector<double> longitudes;
  std::vector<std::int64_t> times_ms;
  std::vector<std::uint64_t> users;
};

// A sampling rate must be a positive, finite number of seconds: zero would
// fill every gap with a copy of its first observation, and a negative rate
// would insert points before the observation they follow.
common::Status check_sampling_rate(double sampling_rate_s);

// The curvature table (second derivative at each knot) of the natural cubic
// spline through (x_j, y_j); x strictly increasing, at least two knots.
std::vector<double> spline_coefficients(std::span<const double> x, std::span<const double> y);

// The spline on segment s (x_s <= t <= x_{s+1}) at time t.
double spline_evaluate(std::span<const double> x, std::span<const double> y, std::span<const double> curvature,
                       std::size_t s, double t);

// One user's track with its gaps filled; `generator` is the user's own.
InterpolatedTrack interpolate_range(std::span<const double> latitudes, std::span<const double> longitudes,
                                    std::span<const double> times_s, const InterpolationConfig& config,
                                    common::Xoshiro256pp& generator);

// Every user of `ranges`, in parallel, gathered from `columns`, flattened in
// user order. Times are returned as round(t * 1000) ms, halves away from
// zero, saturated to the int64 range (NaN becomes the smallest int64).
InterpolatedPoints interpolate_trajectories(const grouping::UserRanges& ranges, const TrackColumns& columns,
                                            const InterpolationConfig& config);

// Seconds to milliseconds as the results report them.
std::int64_t seconds_to_milliseconds(double seconds);

}  // namespace trekora::trajectory
