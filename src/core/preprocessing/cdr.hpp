// Call-detail-record helpers: trips between consecutive records, stays at
// one venue, and travel times from great-circle distances.
#pragma once

#include "core/common/refusal.hpp"
#include "core/grouping/user_ranges.hpp"

#include <cstdint>
#include <span>
#include <vector>

namespace trekora::preprocessing {

struct RowPairs {
  std::vector<std::uint64_t> origins;
  std::vector<std::uint64_t> destinations;
};

// (k, k+1) for every row k of a group, its last row excepted, whose record
// has a departure time.
RowPairs cdr_trip_indices(std::span<const std::uint8_t> has_departure, std::span<const grouping::RowRange> groups);

struct VenueStays {
  std::vector<std::uint64_t> start_rows;
  std::vector<std::uint64_t> end_rows;  // exclusive
  std::vector<double> leave_times_s;
  std::vector<bool> has_leave;
};

// Maximal runs of one venue per group; a stay is left halfway between its
// last record and the next stay's first, the group's last stay never.
VenueStays cdr_visitation_stays(std::span<const std::int64_t> venues, std::span<const double> times_s,
                                std::span<const grouping::RowRange> groups);

// Minutes for each origin-destination pair: circuity · distance / speed · 60.
common::Result<std::vector<double>> cdr_approx_travel_minutes(std::span<const double> origin_lats,
                                                              std::span<const double> origin_lons,
                                                              std::span<const double> destination_lats,
                                                              std::span<const double> destination_lons,
                                                              double avg_speed_kmh, double circuity);

}  // namespace trekora::preprocessing
