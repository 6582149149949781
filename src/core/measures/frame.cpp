#include "core/measures/frame.hpp"

namespace trekora::measures {

namespace {

common::Status from_validation(grouping::ValidationError&& error) {
  if (error) return common::refuse(std::move(*error));
  return {};
}

}  // namespace

common::Status check_coordinates(const Coordinates& coordinates) {
  if (coordinates.latitudes.size() != coordinates.longitudes.size()) return common::refuse(kCoordinateLengthsDiffer);
  if (coordinates.valid_rows.present() && coordinates.valid_rows.bytes.size() != coordinates.size()) {
    return common::refuse("valid_rows and coordinates must have the same length");
  }
  return {};
}

common::Status check_indexed_frame(const Coordinates& coordinates, const UserRanges& ranges) {
  TREKORA_TRY(check_coordinates(coordinates));
  return from_validation(grouping::validate_indexed_ranges(coordinates.size(), ranges.indices, ranges.ends));
}

common::Status check_presorted_frame(const Coordinates& coordinates, const UserRanges& ranges) {
  TREKORA_TRY(check_coordinates(coordinates));
  return from_validation(grouping::validate_presorted_ends(coordinates.size(), ranges.ends));
}

common::Status check_grouping(std::uint64_t rows, const UserRanges& ranges) {
  return from_validation(ranges.indexed ? grouping::validate_indexed_ranges(rows, ranges.indices, ranges.ends)
                                        : grouping::validate_presorted_ends(rows, ranges.ends));
}

}  // namespace trekora::measures
