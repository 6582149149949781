// Outlier removal: a keep flag for every GPS point of a user's time-ordered
// trajectory, from one of four detectors.
//
//   hampel        a Hampel filter on the arrival speeds: a point whose speed
//                 lies more than n_sigma * 1.4826 * MAD from its window's
//                 median is dropped;
//   greedy        each step judged against the raw predecessor;
//   smart_greedy  the longest chain of points whose every step is plausible;
//   zheng         cut at implausible steps, pieces of at most min_seg_size
//                 points dropped.
// A step a -> b is plausible when t_b > t_a and its speed is at most
// `max_speed_kmh`.
#pragma once

#include "core/preprocessing/config.hpp"
#include "core/preprocessing/trajectory_points.hpp"

#include <cstdint>
#include <span>
#include <vector>

namespace trekora::preprocessing {

// Keep flags of one trajectory's points (1 keep), one per point.
void outlier_range_mask(std::span<const double> lat, std::span<const double> lon, std::span<const double> t,
                        const OutlierConfig& config, std::span<std::uint8_t> keep);

// The keep mask of `row_count` rows; rows of no trajectory stay kept.
// Presorted (Kept): rows taken as they are. Indexed (Skipped): rows with a
// null or non-finite value are dropped and left out. Trajectories must not
// share rows.
std::vector<std::uint8_t> outlier_keep_mask(const PointColumns& columns, std::uint64_t row_count,
                                            const Trajectories& trajectories, Unusable unusable,
                                            const OutlierConfig& config);

}  // namespace trekora::preprocessing
