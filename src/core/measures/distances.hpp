// Distances travelled per user, in kilometres: the total of the jumps
// (0.0 below two rows), the longest jump (NaN below two rows), and the
// farthest row from a reference point of the user (0.0 without rows).
//
// Maxima skip NaN distances (maxNum). In the presorted forms, where a
// non-finite coordinate reaches the kernel, a user whose every jump is NaN
// has no longest jump: NaN, like a user with fewer than two rows.
#pragma once

#include "core/common/refusal.hpp"
#include "core/measures/frame.hpp"

#include <span>
#include <vector>

namespace trekora::measures {

// One user, indexed layout: jumps between consecutive kept rows, scalar
// Haversine.
double user_total_distance_indexed(const Coordinates& coordinates, const UserRows& rows);
double user_maximum_distance_indexed(const Coordinates& coordinates, const UserRows& rows);

// One user, presorted layout: the jumps of the whole range through the
// vectorised kernel.
double user_total_distance_presorted(const Coordinates& coordinates, RowRange range);
double user_maximum_distance_presorted(const Coordinates& coordinates, RowRange range);

common::Result<std::vector<double>> total_distance_indexed(const Coordinates& coordinates, const UserRanges& ranges);
common::Result<std::vector<double>> total_distance_presorted(const Coordinates& coordinates, const UserRanges& ranges);
common::Result<std::vector<double>> maximum_distance_indexed(const Coordinates& coordinates, const UserRanges& ranges);
common::Result<std::vector<double>> maximum_distance_presorted(const Coordinates& coordinates,
                                                               const UserRanges& ranges);

// One reference point per user (the user's home).
struct ReferencePoints {
  std::span<const double> latitudes;
  std::span<const double> longitudes;
};

// The farthest of the user's rows from its reference point; rows invalid in
// the mask are skipped, no finiteness test (a NaN distance counts for
// nothing). 0.0 for a user without usable rows.
double user_max_distance_from_point(const ReferencePoints& homes, const Coordinates& coordinates, std::size_t user,
                                    const UserRows& rows);

// Both layouts; the ranges' layout decides which checks are repeated.
common::Result<std::vector<double>> max_distance_from_point(const ReferencePoints& homes,
                                                            const Coordinates& coordinates, const UserRanges& ranges);

}  // namespace trekora::measures
