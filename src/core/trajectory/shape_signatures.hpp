// Shape signatures: a trajectory described by how straight it is at every
// scale, independent of where it lies.
//
// For every level N = 1 … depth the trajectory is resampled at N + 1 points
// equally spaced along its arc length (linear interpolation in degrees
// between the surrounding points) and the N great-circle chords between
// consecutive samples are divided by the total arc length L. Level 1 is the
// straightness of the whole path; level N has N values. A signature holds
// depth (depth + 1) / 2 values, level by level.
#pragma once

#include "core/common/refusal.hpp"

#include <cstdint>
#include <span>
#include <vector>

namespace trekora::trajectory {

struct TrackPoints {
  std::vector<double> latitudes;
  std::vector<double> longitudes;
};

// depth (depth + 1) / 2, or a refusal when that overflows 64 bits.
common::Result<std::uint64_t> signature_length(std::uint64_t depth);

// The checks a trajectory passes before its signature is computed, in
// order: equal lengths, at least two points, depth >= 1, a representable
// signature size, finite coordinates (a non-finite one would make the arc
// length NaN and the signature meaningless).
common::Status check_shape_trajectory(std::span<const double> lats, std::span<const double> lngs, std::uint64_t depth,
                                      std::size_t trajectory);

// The signature of one checked trajectory, written to `out`
// (depth (depth + 1) / 2 values).
void shape_signature(std::span<const double> lats, std::span<const double> lngs, std::uint64_t depth,
                     std::span<double> out);

// The signatures of all trajectories, concatenated in input order; the
// first failing trajectory (in input order) is refused.
common::Result<std::vector<double>> shape_signatures(std::span<const TrackPoints> trajectories, std::uint64_t depth);

}  // namespace trekora::trajectory

namespace trekora::trajectory {

// DBSCAN labels (cluster number from 0, or -1 for noise) of the rows of
// `flat_signatures` (`signature_len` values each, length already checked to
// be a multiple), clustered in single precision with tolerance `epsilon`.
// Rows whose values are not finite in single precision have no place in a
// neighbour index and are refused.
common::Result<std::vector<std::int64_t>> cluster_shape_signatures(std::span<const double> flat_signatures,
                                                                   std::uint64_t signature_len, double epsilon,
                                                                   std::uint64_t min_cluster_size);

}  // namespace trekora::trajectory
