/*
 * Copies one user's rows out of the data columns into parallel vectors, dropping masked or
 * non-finite rows only when keep_only_finite is set. It also supplies the longitude arithmetic on
 * the circle: the short step between two values, a running unwrap of a whole track, and the wrap
 * back into [-180, 180].
 */
#include "core/trajectory/points.hpp"

#include <cmath>

namespace trekora::trajectory {

UserPoints gather_user_points(const grouping::UserRows& rows, const TrackColumns& columns) {
  UserPoints points;
  const std::size_t n = rows.size();
  points.latitudes.reserve(n);
  points.longitudes.reserve(n);
  points.times_s.reserve(n);
  points.rows.reserve(n);
  for (const std::uint64_t row : rows) {
    const double lat = columns.latitudes[row];
    const double lng = columns.longitudes[row];
    const double t = columns.times_s[row];
    if (columns.keep_only_finite) {
      if (columns.valid_rows != nullptr && columns.valid_rows[row] == 0) continue;
      if (!std::isfinite(lat) || !std::isfinite(lng) || !std::isfinite(t)) continue;
    }
    points.latitudes.push_back(lat);
    points.longitudes.push_back(lng);
    points.times_s.push_back(t);
    points.rows.push_back(row);
  }
  return points;
}

double shortest_longitude_step(double from, double to) {
  double step = to - from;
  // Only steps beyond ±180 are folded, so a step of exactly 180 stays. From 179.9 to -179.9 the
  // step -359.8 gives round(-0.999) = -1 and becomes 0.2.
  if (step > 180.0 || step < -180.0) step -= 360.0 * std::round(step / 360.0);
  return step;
}

std::vector<double> unwrap_longitudes(std::span<const double> longitudes) {
  std::vector<double> unwrapped(longitudes.begin(), longitudes.end());
  double offset = 0.0;
  for (std::size_t i = 1; i < unwrapped.size(); ++i) {
    const double step = longitudes[i] - longitudes[i - 1];
    if (step > 180.0 || step < -180.0) offset -= 360.0 * std::round(step / 360.0);
    if (offset != 0.0) unwrapped[i] = longitudes[i] + offset;
  }
  return unwrapped;
}

double wrap_longitude(double longitude) {
  if (!(longitude < -180.0 || longitude > 180.0)) return longitude;
  if (!std::isfinite(longitude)) return longitude;
  // For -190, fmod(-10, 360) = -10, which is lifted to 350, giving 170.
  double wrapped = std::fmod(longitude + 180.0, 360.0);
  if (wrapped < 0.0) wrapped += 360.0;
  return wrapped - 180.0;
}

}  // namespace trekora::trajectory
