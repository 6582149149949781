// The trajectory filter: a keep flag for every GPS point, from a speed pass
// and an optional loop pass over each user's points in time order.
//
// Speed pass: a point is dropped when it shares its time with the last kept
// point, or when reaching it from that point needs more than
// `max_speed_kmh`; a kept point becomes the reference, a dropped one never
// does. Loop pass (`include_loops`): from each kept anchor, a window of up
// to `max_loop` later kept points; when the window's farthest point is
// followed by one back within `ratio_max` of that distance, and the points
// before the return were travelled faster than `speed_kmh` on average, the
// farthest point is an out-and-back excursion and is dropped.
#pragma once

#include "core/preprocessing/config.hpp"
#include "core/preprocessing/trajectory_points.hpp"

#include <cstdint>
#include <span>
#include <vector>

namespace trekora::preprocessing {

// Keep flags of one trajectory's points (1 keep, 0 drop), written to `keep`
// (same length as the track).
void filter_track(const Track& track, const FilterConfig& config, std::span<std::uint8_t> keep);

// The keep mask of `row_count` rows: every trajectory's rows get their
// flags; a row left out for a null or non-finite value is dropped; rows of
// no trajectory stay kept. Trajectories must not share rows.
std::vector<std::uint8_t> filter_keep_mask(const PointColumns& columns, std::uint64_t row_count,
                                           const Trajectories& trajectories, const FilterConfig& config);

}  // namespace trekora::preprocessing
