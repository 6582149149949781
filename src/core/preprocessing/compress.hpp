// Trajectory compression: runs of consecutive points that stay within
// `spatial_radius_km` of the run's first point collapse into one group. A
// point farther than the radius from the current group's first point starts
// the next group (a NaN distance never does), so the groups cover a
// trajectory's points exactly, in order. A group's representative is its
// first row with the median latitude and median longitude of its points.
#pragma once

#include "core/preprocessing/trajectory_points.hpp"

#include <cstdint>
#include <span>
#include <vector>

namespace trekora::preprocessing {

// The groups of one trajectory as half-open intervals of point positions,
// shifted by `offset`.
std::vector<RowRange> compress_range_groups(std::span<const double> lat, std::span<const double> lon,
                                            std::uint64_t offset, double spatial_radius_km);

struct Representatives {
  std::vector<std::uint64_t> rows;
  std::vector<double> lat;
  std::vector<double> lon;
};

// One representative per group of every trajectory, in trajectory order.
// Rows with a null or non-finite coordinate are left out before grouping, so
// they neither start nor split a group.
Representatives compress_representatives(const PointColumns& columns, const Trajectories& trajectories,
                                         double spatial_radius_km);

}  // namespace trekora::preprocessing
