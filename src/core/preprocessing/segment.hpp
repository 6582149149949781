// Trajectory segmentation: a segment number for every point of a user's
// time-ordered trajectory, starting at 0 and growing wherever the chosen
// criterion fires (a change of heading, a hole in the observations, a
// stretch outside a speed band, entering or leaving a stay, a change of a
// caller-given bucket).
#pragma once

#include "core/preprocessing/config.hpp"
#include "core/preprocessing/stay_locations.hpp"
#include "core/preprocessing/trajectory_points.hpp"

#include <cstdint>
#include <span>
#include <vector>

namespace trekora::preprocessing {

// Labels of one trajectory (buckets empty, or one per point), written to
// `labels` (one per point).
void segment_range_labels(std::span<const double> lat, std::span<const double> lon, std::span<const double> t,
                          std::span<const std::int64_t> buckets, const SegmentConfig& config,
                          std::span<std::uint32_t> labels, StayScratch& stays);

// The label vector of `row_count` rows; rows of no trajectory keep 0.
// Presorted (`unusable` Kept): rows taken as they are. Indexed (Skipped): a
// row with a null or non-finite value takes the label of the nearest usable
// row before it in its user's order, or 0. `buckets` is empty or indexed by
// row number. Trajectories must not share rows.
std::vector<std::uint32_t> segment_labels(const PointColumns& columns, std::uint64_t row_count,
                                          const Trajectories& trajectories, Unusable unusable,
                                          std::span<const std::int64_t> buckets, const SegmentConfig& config);

}  // namespace trekora::preprocessing
