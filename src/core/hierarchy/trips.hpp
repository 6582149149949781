// The trip hierarchy: trips from staypoint/tripleg timelines, tours from
// trips, and tripleg lengths from segmented GPS points.
//
// Every input is one table of rows in which each user's rows are adjacent
// and in time order (a user "run"); nothing is sorted here, and every value
// restarts at the first row of a run.
#pragma once

#include "core/common/refusal.hpp"

#include <cstdint>
#include <limits>
#include <span>
#include <vector>

namespace trekora::hierarchy {

// Stands for a missing activity staypoint or location: an ordinary value.
inline constexpr std::int64_t kMissingId = std::numeric_limits<std::int64_t>::min();

struct TimelineColumns {
  std::span<const std::uint32_t> uid_codes;
  std::span<const std::uint8_t> kind_codes;  // 0 staypoint, 1 tripleg
  std::span<const std::uint8_t> activity;    // one byte per row
  std::span<const std::int64_t> staypoint_ids;
  std::span<const std::int64_t> tripleg_ids;
  std::span<const std::int64_t> started_at_us;
  std::span<const std::int64_t> finished_at_us;
};

struct Trips {
  std::vector<std::uint32_t> user;
  std::vector<std::int64_t> started_us;
  std::vector<std::int64_t> finished_us;
  std::vector<std::int64_t> origin_staypoint;
  std::vector<std::int64_t> destination_staypoint;
  std::vector<std::uint64_t> tripleg_offsets;  // trips + 1 entries, from 0
  std::vector<std::int64_t> tripleg_ids;
};

// A trip is the triplegs of one user between two consecutive activity
// staypoints (the key (user, activities before the row)); trips come in the
// order their first tripleg appears.
common::Result<Trips> build_trips_from_timeline(const TimelineColumns& timeline);

struct TripColumns {
  std::span<const std::uint32_t> uid_codes;
  std::span<const std::int64_t> trip_ids;
  std::span<const std::int64_t> started_at_us;
  std::span<const std::int64_t> finished_at_us;
  std::span<const std::int64_t> origin_location_ids;
  std::span<const std::int64_t> destination_location_ids;
};

struct Tours {
  std::vector<std::uint32_t> user;
  std::vector<std::int64_t> started_us;
  std::vector<std::int64_t> finished_us;
  std::vector<std::int64_t> origin_location;
  std::vector<std::uint64_t> trip_offsets;  // tours + 1 entries, from 0
  std::vector<std::int64_t> trip_ids;
};

// A tour opens at a trip leaving a known location and closes at the first
// trip, from that one on within the run, that arrives back there.
common::Result<Tours> build_tours_from_trips(const TripColumns& trips);

struct PointColumns {
  std::span<const std::uint32_t> uid_codes;
  std::span<const std::int64_t> segment_ids;
  std::span<const std::uint8_t> is_stop;  // one byte per row
  std::span<const double> latitudes;
  std::span<const double> longitudes;
};

struct SegmentLengths {
  std::vector<std::uint32_t> user;
  std::vector<std::int64_t> segment;
  std::vector<double> length_km;
};

// Every step between adjacent points of one user credited to one segment
// (a step into a stop belongs to the segment it leaves), summed per (user,
// segment) in row order; rows sorted by user, then segment id (signed).
common::Result<SegmentLengths> tripleg_lengths_attributed(const PointColumns& points);

}  // namespace trekora::hierarchy
