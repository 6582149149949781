// Home location: the location a user was seen at most often during the
// night, or over all its rows when it has no night row.
//
// The night window [start, end) holds the hours start <= h < end when start
// <= end (so (0, 6) is the early morning, and start == end is empty); a
// window that wraps midnight (start > end) holds h >= start or h < end. A
// NaN hour is never a night row. Ties of the count go to the smaller
// latitude, then the smaller longitude, under the IEEE total order, so the
// answer never depends on a hash map's order. A user without counted rows
// has the home (NaN, NaN).
#pragma once

#include "core/common/refusal.hpp"
#include "core/grouping/user_ranges.hpp"
#include "core/measures/frame.hpp"

#include <span>
#include <vector>

namespace trekora::measures {

struct NightWindow {
  double start = 0.0;
  double end = 0.0;

  bool contains(double hour) const {
    if (start <= end) return hour >= start && hour < end;
    return hour >= start || hour < end;
  }
};

struct HomeLocations {
  std::vector<double> latitudes;
  std::vector<double> longitudes;
};

// In parallel over users. Indexed layout: rows valid in the mask with finite
// coordinates and hour; presorted: every row of the range as it is. Repeats
// the length and grouping checks, the hours' length last.
common::Result<HomeLocations> home_locations(const Coordinates& coordinates, std::span<const double> hours,
                                             const grouping::UserRanges& ranges, NightWindow night);

}  // namespace trekora::measures
