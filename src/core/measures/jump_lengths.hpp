// Jump lengths: the great-circle distance in kilometres between consecutive
// rows a user uses (kept rows when indexed, every row when presorted).
//
// The indexed kernels use the scalar Haversine; the presorted ones run the
// vectorised consecutive-pairs kernel over each whole range. That kernel's
// processor variants disagree on a non-finite coordinate, so every jump that
// touches one is set to NaN afterwards, as the scalar kernel gives: the
// result is then the same on every machine.
#pragma once

#include "core/common/refusal.hpp"
#include "core/measures/frame.hpp"

#include <cstdint>
#include <span>
#include <vector>

namespace trekora::measures {

// The jumps of one track given as two sequences: n - 1 values in parallel
// (none for fewer than two points). Lengths are the caller's to compare.
std::vector<double> jump_lengths_km(std::span<const double> latitudes, std::span<const double> longitudes);

// The kilometre jumps of rows [start, end) of a presorted column pair into
// `out` (end - start - 1 values), NaN where an endpoint is not finite.
void consecutive_jumps_km(const Coordinates& coordinates, std::uint64_t start, std::uint64_t end,
                          std::span<double> out);
// The same into a new vector (empty for fewer than two rows).
std::vector<double> consecutive_jumps_km(const Coordinates& coordinates, std::uint64_t start, std::uint64_t end);

// The jumps between one user's consecutive kept rows (indexed layout).
std::vector<double> user_jump_lengths_indexed(const Coordinates& coordinates, const UserRows& rows);

// Every user's jumps, flattened. `profile` writes the three stage timings to
// the standard error stream (after validation succeeded).
common::Result<UserOffsets<double>> jump_lengths_indexed(const Coordinates& coordinates, const UserRanges& ranges,
                                                         bool profile);
common::Result<UserOffsets<double>> jump_lengths_presorted(const Coordinates& coordinates, const UserRanges& ranges);

// Whether the jump-length timing switch is set (any value, even empty).
bool jump_lengths_profiling_requested();

}  // namespace trekora::measures
