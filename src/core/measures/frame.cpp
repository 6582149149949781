/*
 * Implements the frame checks, which return the first refusal found. The coordinate checks always
 * run before any grouping check.
 */
#include "core/measures/frame.hpp"

namespace trekora::measures {

common::Status check_coordinates(const Coordinates& coordinates) {
  if (coordinates.latitudes.size() != coordinates.longitudes.size()) return common::refuse(kCoordinateLengthsDiffer);
  // An empty mask means every row is valid, so only a present mask must match the row count.
  if (coordinates.valid_rows.present() && coordinates.valid_rows.bytes.size() != coordinates.size()) {
    return common::refuse("valid_rows and coordinates must have the same length");
  }
  return {};
}

common::Status check_indexed_frame(const Coordinates& coordinates, const UserRanges& ranges) {
  TREKORA_TRY(check_coordinates(coordinates));
  return grouping::validate_indexed_ranges(coordinates.size(), ranges.indices, ranges.ends);
}

common::Status check_presorted_frame(const Coordinates& coordinates, const UserRanges& ranges) {
  TREKORA_TRY(check_coordinates(coordinates));
  return grouping::validate_presorted_ends(coordinates.size(), ranges.ends);
}

// The layout flag picks the validator, and no coordinate column is consulted here.
common::Status check_grouping(std::uint64_t rows, const UserRanges& ranges) {
  return ranges.indexed ? grouping::validate_indexed_ranges(rows, ranges.indices, ranges.ends)
                        : grouping::validate_presorted_ends(rows, ranges.ends);
}

}  // namespace trekora::measures
