// Staypoints reduced to one row per (user, H3 cell): how many staypoints the
// user has there, on how many distinct UTC days, and the coordinates of the
// pair's first staypoint (the one with the smallest row number), which stand
// for the pair instead of an average that could fall between two places.
//
// Rows whose latitude or longitude is not finite take no part at all.
#pragma once

#include "core/common/refusal.hpp"

#include <cstdint>
#include <span>
#include <vector>

namespace trekora::collective {

struct StaypointColumns {
  std::span<const std::uint32_t> user_codes;
  std::span<const std::uint64_t> h3_cells;
  std::span<const std::int64_t> timestamps_ms;
  std::span<const double> latitudes;
  std::span<const double> longitudes;
};

// One entry per pair, sorted by (user code, cell).
struct VisitationCells {
  std::vector<std::uint32_t> user_codes;
  std::vector<std::uint64_t> h3_cells;
  std::vector<std::uint64_t> n_staypoints;
  std::vector<double> f;  // distinct UTC days
  std::vector<double> loc_lat;
  std::vector<double> loc_lng;
};

// The UTC day of a millisecond time: floor(t / 86400000), towards −∞.
std::int64_t utc_day_of_ms(std::int64_t t) noexcept;

// Refuses columns of unequal lengths ("all visitation-cell columns must have
// the same length"). Runs on the shared pool; the result does not depend on
// its size.
common::Result<VisitationCells> aggregate_visitation_cells(const StaypointColumns& rows);

}  // namespace trekora::collective
