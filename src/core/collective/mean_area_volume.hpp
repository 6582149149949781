// Space-time visitation density: for every area and 10-minute slot of the
// day, the mean number of distinct users present, averaged over the week.
//
// Stays are cut into UTC-aligned 10-minute slots (the slot holding the end
// included). value(area, minute) =
//   (1/7) Σ_weekday [Σ_observed day of that weekday  users(area, day, minute)]
//                   / (observed days of that weekday in the area)
// where a day is observed for the area when any of its slots has a record.
// Dates are proleptic Gregorian, in UTC.
#pragma once

#include "core/common/refusal.hpp"

#include <cstdint>
#include <span>
#include <vector>

namespace trekora::collective {

struct Stays {
  std::span<const std::uint32_t> area;
  std::span<const std::uint32_t> user;
  std::span<const std::int64_t> start_us;
  std::span<const std::int64_t> end_us;
  std::span<const std::uint8_t> valid_rows;  // empty: every row is valid
};

struct DensityRows {
  std::vector<std::uint32_t> area;
  std::vector<std::uint32_t> minute;
  std::vector<double> value;
};

// UTC calendar of a day count since 1970-01-01.
struct CivilDate {
  std::int64_t year;
  unsigned month;  // 1..12
  unsigned day;    // 1..31
};
CivilDate civil_from_days(std::int64_t days);
// Monday 0 .. Sunday 6.
unsigned weekday_from_days(std::int64_t days);

common::Result<DensityRows> mean_area_volume(const Stays& stays);

}  // namespace trekora::collective
