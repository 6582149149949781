#include "bindings/measures/frame.hpp"

#include "core/grouping/user_ranges.hpp"

namespace trekora::py {

void take_coordinates(CoordinateFrame& frame, ImportedColumns& columns, std::size_t latitudes, std::size_t longitudes,
                      Nulls nulls) {
  frame.latitudes = columns.column<double>(latitudes, nulls);
  frame.longitudes = columns.column<double>(longitudes, nulls);
  if (frame.latitudes.length != frame.longitudes.length) refuse_value(measures::kCoordinateLengthsDiffer);
}

void take_indexed_grouping(CoordinateFrame& frame, ImportedColumns& columns, std::size_t indices, std::size_t ends) {
  frame.indices = columns.index_column(indices);
  frame.ends = columns.index_column(ends);
  frame.indexed = true;
  unwrap(grouping::validate_indexed_ranges(frame.row_count(), frame.indices, frame.ends));
}

void take_presorted_grouping(CoordinateFrame& frame, ImportedColumns& columns, std::size_t ends) {
  frame.ends = columns.index_column(ends);
  frame.indexed = false;
  unwrap(grouping::validate_presorted_ends(frame.row_count(), frame.ends));
}

CoordinateFrame take_indexed_frame(ImportedColumns& columns, std::size_t latitudes, std::size_t longitudes,
                                   std::size_t indices, std::size_t ends) {
  CoordinateFrame frame;
  take_coordinates(frame, columns, latitudes, longitudes, Nulls::Kept);
  take_indexed_grouping(frame, columns, indices, ends);
  frame.valid_rows = coordinate_validity_mask(frame.latitudes, frame.longitudes);
  return frame;
}

CoordinateFrame take_presorted_frame(ImportedColumns& columns, std::size_t latitudes, std::size_t longitudes,
                                     std::size_t ends) {
  CoordinateFrame frame;
  take_coordinates(frame, columns, latitudes, longitudes, Nulls::Refused);
  take_presorted_grouping(frame, columns, ends);
  return frame;
}

}  // namespace trekora::py
