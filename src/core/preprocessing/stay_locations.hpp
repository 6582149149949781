// Stay locations: stretches of a user's points that remain within
// `stop_radius_km` of the stretch's first point for at least
// `minutes_for_a_stop` minutes, without a hole in the data longer than
// `no_data_for_minutes` minutes.
//
// One forward scan per user. A candidate stay starts at a point m; each later
// point p is measured from m (distance d, elapsed e, speed from m). Leaving
// the radius ends the candidate: it becomes a stay when it lasted long
// enough, and the next candidate starts at the point that left. The point
// that ends a stay is not part of it, but its time is the stay's end. With a
// finite `min_speed_kmh`, the trailing points already moving away at that
// speed are cut off: the stay keeps the first L - 1 points, L being the
// offset of the last slow point, and ends at that point's time.
#pragma once

#include "core/preprocessing/trajectory_points.hpp"

#include <cstdint>
#include <span>
#include <vector>

namespace trekora::preprocessing {

struct StayLocation {
  double lat;
  double lon;
  double start_s;
  double end_s;
};

struct StayParameters {
  double stop_radius_km;
  double minutes_for_a_stop;
  double no_data_for_minutes;
  double min_speed_kmh;  // the trailing trim only when finite
  bool include_last;
};

// Scratch of one worker, reused from user to user.
struct StayScratch {
  Track points;  // after repeated rows are dropped
  std::vector<double> speeds;
  std::vector<double> median_lat;
  std::vector<double> median_lon;
};

// The stays of one user's points in time order (times in seconds),
// appended to `out` in emission order. Consecutive rows equal in latitude,
// longitude and time count once.
void detect_stay_locations(std::span<const double> lat, std::span<const double> lon, std::span<const double> t,
                           const StayParameters& parameters, StayScratch& scratch, std::vector<StayLocation>& out);

// Stays of every trajectory, concatenated in trajectory order, with the
// number of the trajectory each belongs to. Rows are skipped or not as
// `unusable` says.
struct StayColumns {
  std::vector<double> lat;
  std::vector<double> lon;
  std::vector<double> start_s;
  std::vector<double> end_s;
  std::vector<std::uint64_t> owner;
};
StayColumns detect_stay_locations_batch(const PointColumns& columns, const Trajectories& trajectories,
                                        Unusable unusable, const StayParameters& parameters);

// Seconds to integer milliseconds, halves away from zero (saturating).
std::vector<std::int64_t> seconds_to_milliseconds(std::span<const double> seconds);

}  // namespace trekora::preprocessing
