// k-radius of gyration: the radius of gyration over a user's k most visited
// locations, each weighted by its visits.
//
//   C        = Σ c_i over the selected locations
//   centroid = (Σ lat_i · c_i / C, Σ lng_i · c_i / C), in degrees
//   radius   = √(Σ c_i · d_i² / C),  d_i the Haversine distance (km) from
//              location i to the centroid
//
// Locations are told apart by `LocationKey`. They are ranked by visits,
// most first; among equal visits the earlier first visit wins (times in the
// IEEE total order), then the smaller first row, so the order is total.
#pragma once

#include "core/common/refusal.hpp"
#include "core/measures/frame.hpp"

#include <cstdint>
#include <span>
#include <vector>

namespace trekora::measures {

struct WeightedLocation {
  double latitude = 0.0;
  double longitude = 0.0;
  std::uint64_t count = 0;
};

// The radius over the first min(k, size) locations (0.0 for none, for k = 0
// or for zero visits in total).
double weighted_radius_of_gyration(std::span<const WeightedLocation> locations, std::uint64_t k);

// One track given as (latitude, longitude) pairs with visit counts: ranked by
// count, equal counts in input order.
struct LatLng {
  double latitude = 0.0;
  double longitude = 0.0;
};
common::Result<double> k_radius_of_gyration_km(std::span<const LatLng> coords,
                                               std::span<const std::uint64_t> visit_counts, std::uint64_t k);

// The per-user form's columns: coordinates (with the mask over coordinates
// and time) and the timestamps in milliseconds.
struct TimedCoordinates {
  Coordinates coordinates;
  std::span<const std::int64_t> timestamps_ms;
};

// One user: its locations from the rows it uses (indexed: valid, finite
// coordinates and time), ranked, the first k weighted.
double user_k_radius_of_gyration(const TimedCoordinates& columns, const UserRows& rows, std::uint64_t k);

// Both layouts; the ranges' layout decides which rows are used.
common::Result<std::vector<double>> k_radius_of_gyration(const TimedCoordinates& columns, const UserRanges& ranges,
                                                         std::uint64_t k);

}  // namespace trekora::measures
