// Density labels on the H3 grid, group by group.
//
// Within a group of consecutive rows, a cell holding at least min_samples of
// the group's points is dense; dense cells that are grid neighbours (H3 grid
// disk of radius 1) join into connected components through a union-find with
// union by rank and path compression. A non-dense cell never bridges two
// dense ones. Components are numbered from 0 by decreasing point count, ties
// broken by the earlier first point, so the numbering does not depend on any
// map's iteration order. A point in a dense cell gets its component's
// number, any other point -1.
#pragma once

#include "core/common/refusal.hpp"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace trekora::geo {

// Finds the root of `node`, pointing every entry on the way straight at it.
std::size_t union_find_root(std::vector<std::size_t>& parent, std::size_t node);

// Labels of one group whose first row is `first_row` (a row number of the
// whole input, used to order components of equal size), written to
// `labels` (as long as `cells`). Fails only on a cell that is not a valid
// index, which cells made from finite points never are.
common::Status h3_connected_component_labels(std::span<const std::uint64_t> cells, std::uint64_t first_row,
                                             std::uint64_t min_samples, std::span<std::int32_t> labels);

// The whole computation over all groups: the argument checks that need the
// data ("latitude and longitude arrays must have the same length",
// "min_samples must be at least 1", "group_ends must be sorted and end at the
// coordinate length", "invalid latitude/longitude at row {}: ({}, {})"), the
// cells at `resolution` (at most 15), and the labels of every group in
// parallel over groups. `group_ends` are cumulative exclusive ends that must
// finish exactly at the row count.
common::Result<std::vector<std::int32_t>> h3_cluster_labels(std::span<const double> latitudes,
                                                            std::span<const double> longitudes,
                                                            std::span<const std::uint64_t> group_ends,
                                                            std::uint8_t resolution, std::uint64_t min_samples);

// A coordinate as the message above shows it: the shortest decimal that
// reads back to the same value, without exponent or forced fraction
// (45 for 45.0), and NaN, inf, -inf.
std::string format_coordinate(double value);

}  // namespace trekora::geo
