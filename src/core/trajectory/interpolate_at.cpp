/*
 * Answers one list of query times for every user. interpolate_at sizes user-major output columns
 * and hands each user's gathered points to interpolate_at_range, which fills that user's Q slots;
 * for each query, partition_point bisects the ascending observation times and the method either
 * picks an observation or blends the two around the query.
 */
#include "core/trajectory/interpolate_at.hpp"

#include "core/common/allocation.hpp"
#include "core/grouping/for_each_user.hpp"

#include <array>
#include <cmath>
#include <limits>

namespace trekora::trajectory {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The first index whose time is greater than q (a when none), by a
// branch-light bisection; a comparison with NaN counts as false.
std::size_t partition_point(std::span<const double> times, double q) {
  // Reads times[0], so times must be non-empty; the caller skips users without observations. E.g.
  // times 0, 10, 20 and q = 10 end with base = 1, and since t[1] <= 10 the result is 2.
  std::size_t base = 0;
  std::size_t size = times.size();
  while (size > 1) {
    const std::size_t half = size / 2;
    if (times[base + half] <= q) base += half;
    size -= half;
  }
  return times[base] <= q ? base + 1 : base;
}

}  // namespace

std::optional<InterpolateAtMethod> interpolate_at_method_from_name(std::string_view name) {
  if (name == "linear") return InterpolateAtMethod::Linear;
  if (name == "nearest") return InterpolateAtMethod::Nearest;
  return std::nullopt;
}

void interpolate_at_range(const UserPoints& points, std::span<const double> query_times_s, InterpolateAtMethod method,
                          double* out_latitudes, double* out_longitudes, std::uint8_t* out_found) {
  const std::span<const double> t = points.times_s;
  const std::size_t a = t.size();
  for (std::size_t j = 0; j < query_times_s.size(); ++j) {
    const double q = query_times_s[j];
    out_latitudes[j] = kNaN;
    out_longitudes[j] = kNaN;
    out_found[j] = 0;
    // A NaN query has no time, hence no place.
    if (a == 0 || std::isnan(q) || q < t[0] || q > t[a - 1]) continue;
    const std::size_t l = partition_point(t, q);
    std::size_t observation = 0;
    bool interpolated = false;
    if (l == 0) {
      observation = 0;
    } else if (l >= a) {
      observation = a - 1;
    } else if (method == InterpolateAtMethod::Nearest) {
      // The <= sends ties to the earlier observation.
      observation = std::fabs(q - t[l - 1]) <= std::fabs(t[l] - q) ? l - 1 : l;
    } else if (t[l] > t[l - 1]) {
      // E.g. times 0 and 10 with q = 4 give frac 0.4 of the way from the earlier observation.
      const double frac = (q - t[l - 1]) / (t[l] - t[l - 1]);
      out_latitudes[j] = points.latitudes[l - 1] + frac * (points.latitudes[l] - points.latitudes[l - 1]);
      out_longitudes[j] = wrap_longitude(
          points.longitudes[l - 1] + frac * shortest_longitude_step(points.longitudes[l - 1], points.longitudes[l]));
      interpolated = true;
    } else {
      observation = l - 1;
    }
    if (!interpolated) {
      out_latitudes[j] = points.latitudes[observation];
      out_longitudes[j] = points.longitudes[observation];
    }
    out_found[j] = 1;
  }
}

PositionsAt interpolate_at(const grouping::UserRanges& ranges, const TrackColumns& columns,
                           std::span<const double> query_times_s, InterpolateAtMethod method) {
  const std::uint64_t users = ranges.user_count();
  const std::uint64_t queries = query_times_s.size();
  // users * queries saturates to the uint64 maximum on overflow, so the allocation check sees an
  // impossible size instead of a wrapped small one.
  const std::uint64_t total = queries != 0 && users > std::numeric_limits<std::uint64_t>::max() / queries
                                  ? std::numeric_limits<std::uint64_t>::max()
                                  : users * queries;
  common::ensure_allocatable(total, 2 * sizeof(double) + 1, "the answers of every user to every query");
  PositionsAt out;
  out.latitudes.resize(total);
  out.longitudes.resize(total);
  out.found.resize(total);
  grouping::for_each_user(ranges, [&](std::size_t user, const grouping::UserRows& rows) {
    const UserPoints points = gather_user_points(rows, columns);
    // Each user writes only its own Q consecutive slots, so users run in parallel without sharing
    // an output element.
    const std::size_t offset = user * queries;
    interpolate_at_range(points, query_times_s, method, out.latitudes.data() + offset, out.longitudes.data() + offset,
                         out.found.data() + offset);
  });
  return out;
}

}  // namespace trekora::trajectory
