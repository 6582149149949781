// Where was each user at each of a list of query times?
//
// The same queries are answered for every user from the user's observations
// (ascending times, as the grouping contract orders them): inside the
// observed span [t_0, t_last] the answer is the nearest observation in time
// (ties to the earlier) or the straight line between the two observations
// around the query (longitudes the short way round, wrapped into
// [-180, 180]); outside the span, and for a NaN query, there is no answer.
#pragma once

#include "core/grouping/user_ranges.hpp"
#include "core/trajectory/points.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace trekora::trajectory {

enum class InterpolateAtMethod : std::uint8_t { Linear, Nearest };

std::optional<InterpolateAtMethod> interpolate_at_method_from_name(std::string_view name);

// User-major answers: user k's answer to query j is at k * Q + j. Not found:
// NaN, NaN and a 0 flag.
struct PositionsAt {
  std::vector<double> latitudes;
  std::vector<double> longitudes;
  std::vector<std::uint8_t> found;
};

// One user's answers, written to the Q slots starting at `out`.
void interpolate_at_range(const UserPoints& points, std::span<const double> query_times_s, InterpolateAtMethod method,
                          double* out_latitudes, double* out_longitudes, std::uint8_t* out_found);

// Every user of `ranges` in parallel.
PositionsAt interpolate_at(const grouping::UserRanges& ranges, const TrackColumns& columns,
                           std::span<const double> query_times_s, InterpolateAtMethod method);

}  // namespace trekora::trajectory
