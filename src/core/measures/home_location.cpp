/*
 * Finds each user's home as the most visited location among the user's night rows. When the user
 * has no night row, every counted row is used instead. The kernel is templated on a row filter:
 * the indexed layout drops rows that are null or have a non-finite coordinate or hour, while the
 * presorted layout keeps every row. The frame is checked first, then the hours' length, before the
 * output columns are allocated.
 */
#include "core/measures/home_location.hpp"

#include "core/common/allocation.hpp"
#include "core/grouping/for_each_user.hpp"
#include "core/measures/location_counts.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace trekora::measures {

namespace {

template <class Keep>
LocationCount user_home_location(const Coordinates& coordinates, std::span<const double> hours,
                                 const grouping::UserRows& rows, NightWindow night, Keep&& keep) {
  bool any_night = false;
  // This first pass only decides which rows to count. It stops at the first kept night row, so the
  // counting pass below has to run separately.
  for (const std::uint64_t row : rows) {
    if (keep(row) && night.contains(hours[row])) {
      any_night = true;
      break;
    }
  }
  LocationCounts counts(rows.size());
  for_each_row(coordinates, rows, [&](std::uint64_t row) {
    if (keep(row) && (!any_night || night.contains(hours[row]))) {
      counts.add(coordinates.latitudes[row], coordinates.longitudes[row]);
    }
  });
  if (counts.empty()) {
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    return {nan, nan, 0};
  }
  // more_visited puts the most visited location first, ties broken by coordinates, so min_element
  // returns that first entry.
  return *std::min_element(counts.entries().begin(), counts.entries().end(), more_visited);
}

}  // namespace

common::Result<HomeLocations> home_locations(const Coordinates& coordinates, std::span<const double> hours,
                                             const grouping::UserRanges& ranges, NightWindow night) {
  TREKORA_TRY(check_frame(coordinates, ranges));
  if (hours.size() != coordinates.size()) {
    return common::refuse("hours, latitudes, and longitudes must have the same length");
  }

  const std::size_t users = ranges.user_count();
  common::ensure_allocatable(users, 2 * sizeof(double), "one value per user");
  HomeLocations homes{std::vector<double>(users), std::vector<double>(users)};
  auto store = [&](std::size_t u, const LocationCount& home) {
    homes.latitudes[u] = home.latitude;
    homes.longitudes[u] = home.longitude;
  };
  if (ranges.indexed) {
    auto keep = [&](std::uint64_t row) { return coordinates.kept(row) && std::isfinite(hours[row]); };
    grouping::for_each_user(ranges, [&](std::size_t u, const grouping::UserRows& rows) {
      store(u, user_home_location(coordinates, hours, rows, night, keep));
    });
  } else {
    // A presorted row with a NaN hour is still never a night row, because every comparison in
    // contains is false for NaN.
    auto keep = [](std::uint64_t) { return true; };
    grouping::for_each_user(ranges, [&](std::size_t u, const grouping::UserRows& rows) {
      store(u, user_home_location(coordinates, hours, rows, night, keep));
    });
  }
  return homes;
}

}  // namespace trekora::measures
