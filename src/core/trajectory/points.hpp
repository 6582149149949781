// One user's track as the reconstruction kernels read it, and the one place
// that gathers it from the columns.
//
// Both layouts hand a kernel the rows of one user (`UserRows`). In the
// indexed layout the data columns may hold nulls and non-finite values: a
// row is kept only when it is valid in the mask and its latitude, longitude
// and time in seconds are all finite. In the presorted layout nulls were
// refused at the boundary and the rows are taken as they are, so non-finite
// values flow through the formulas.
//
// Longitudes live on a circle. Kernels that interpolate or filter work on
// the unwrapped longitudes of a track (each step taken the short way round,
// so a track from 179.9 to -179.9 crosses 180 rather than 0) and wrap what
// they compute back into [-180, 180].
#pragma once

#include "core/grouping/user_ranges.hpp"

#include <cstdint>
#include <span>
#include <vector>

namespace trekora::trajectory {

// The columns a track is gathered from: degrees, seconds, and an optional
// row mask (one byte per row, 1 = valid; null when no column has a null).
struct TrackColumns {
  std::span<const double> latitudes;
  std::span<const double> longitudes;
  std::span<const double> times_s;
  const std::uint8_t* valid_rows = nullptr;
  // Indexed layout: drop masked and non-finite rows. Presorted: keep all.
  bool keep_only_finite = false;
};

// The kept points of one user in position order, with their row numbers.
struct UserPoints {
  std::vector<double> latitudes;
  std::vector<double> longitudes;
  std::vector<double> times_s;
  std::vector<std::uint64_t> rows;

  std::size_t size() const { return times_s.size(); }
};

UserPoints gather_user_points(const grouping::UserRows& rows, const TrackColumns& columns);

// The longitudes with every step between neighbours taken the short way:
// each value differs from the previous one by at most 180 degrees. The first
// value is kept as it is; NaN steps leave the running offset unchanged.
std::vector<double> unwrap_longitudes(std::span<const double> longitudes);

// A longitude brought back into [-180, 180]; values already there (and NaN)
// are returned unchanged, bit for bit.
double wrap_longitude(double longitude);

// The step from `from` to `to` taken the short way round.
double shortest_longitude_step(double from, double to);

}  // namespace trekora::trajectory
