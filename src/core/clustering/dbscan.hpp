// DBSCAN over single-precision rows under Euclidean distance, with a k-d
// tree for the neighbourhoods.
//
// Neighbourhood of a row: every row (itself included) whose squared distance,
// summed in single precision over the dimensions in order, is <= tol².
// A core row has at least `min_points` neighbours. Rows are scanned in index
// order; an unassigned core row starts the next cluster (numbered from 0),
// which grows breadth-first through core rows; a non-core row joins the first
// cluster that reaches it; rows in no cluster are noise (-1). These labels
// are found without the scan, by parallel queries (dbscan.cpp), and are the
// same for any thread count.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace trekora::clustering {

// `rows` holds row_count x dims values, row-major, all finite; tol > 0.
std::vector<std::int64_t> dbscan_labels(std::span<const float> rows, std::size_t dims, float tolerance,
                                        std::uint64_t min_points);

}  // namespace trekora::clustering
