// Trajectory simplification: a keep flag for every GPS point of a user's
// time-ordered trajectory, from one of seven rules. The plane rules project
// the trajectory to kilometres by an equirectangular projection around its
// mean latitude (x = lon·k·R·cos(mean·k), y = lat·k·R).
//
//   douglas_peucker      Ramer–Douglas–Peucker on the plane (ε = epsilon_km)
//   top_down_time_ratio  the same split rule, measured to the time-synchronised
//                        position on the chord instead of the chord itself
//   min_distance         keep a point once it is min_distance_km from the last
//   min_time_delta       keep a point once min_time_delta_s after the last
//   max_distance         opening window: break before the first candidate
//                        whose segment from the anchor misses a window point
//   chan_chin, imai_iri  the corridor rules (corridor.hpp)
// Trajectories of one or two points keep every point.
#pragma once

#include "core/preprocessing/config.hpp"
#include "core/preprocessing/corridor.hpp"
#include "core/preprocessing/trajectory_points.hpp"

#include <cstdint>
#include <span>
#include <vector>

namespace trekora::preprocessing {

// The projection of one trajectory's points.
PlanePoints project_to_plane(std::span<const double> lat, std::span<const double> lon);

// Ramer–Douglas–Peucker: ascending kept positions of the plane points; a
// stretch is split at its point farthest from the chord segment (the first
// of equal farthest) when that distance exceeds `epsilon_km`.
std::vector<std::size_t> douglas_peucker_keep(const PlanePoints& points, double epsilon_km);

// Keep flags of one trajectory's points, one per point.
void simplify_range_mask(std::span<const double> lat, std::span<const double> lon, std::span<const double> t,
                         const SimplifyConfig& config, std::span<std::uint8_t> keep);

// Whether `config` can run: chan_chin needs a finite, non-negative
// epsilon_km, else its corridor walk cannot advance.
common::Status check_simplify_config(const SimplifyConfig& config);

// The keep mask of `row_count` rows; rows of no trajectory stay kept.
// Presorted (Kept): rows taken as they are. Indexed (Skipped): rows with a
// null or non-finite value are dropped and left out. Trajectories must not
// share rows.
std::vector<std::uint8_t> simplify_keep_mask(const PointColumns& columns, std::uint64_t row_count,
                                             const Trajectories& trajectories, Unusable unusable,
                                             const SimplifyConfig& config);

}  // namespace trekora::preprocessing
