/*
 * Fills a CoordinateFrame from columns a binding has already imported, in a fixed order: the
 * coordinate pair, their length check, then the grouping, and for the indexed layout the row mask.
 * The indexed layout keeps nulls and masks those rows afterwards. The presorted layout refuses
 * nulls, so no mask is built and valid_rows stays empty. row_count reads the latitude length, so
 * the coordinates must be taken before either grouping helper runs its validation.
 */
#include "bindings/measures/frame.hpp"

#include "core/grouping/user_ranges.hpp"

namespace trekora::py {

void take_coordinates(CoordinateFrame& frame, const Args& a, ImportedColumns& columns, std::size_t latitudes,
                      std::size_t longitudes, Nulls nulls) {
  frame.latitudes = a.column<double>(latitudes, columns, nulls);
  frame.longitudes = a.column<double>(longitudes, columns, nulls);
  if (frame.latitudes.length != frame.longitudes.length) refuse_value(measures::kCoordinateLengthsDiffer);
}

void take_indexed_grouping(CoordinateFrame& frame, const Args& a, ImportedColumns& columns, std::size_t indices,
                           std::size_t ends) {
  frame.indices = a.index_column(indices, columns);
  frame.ends = a.index_column(ends, columns);
  frame.indexed = true;
  // Validation uses row_count, so the coordinates must already be in the frame.
  unwrap(grouping::validate_indexed_ranges(frame.row_count(), frame.indices, frame.ends));
}

void take_presorted_grouping(CoordinateFrame& frame, const Args& a, ImportedColumns& columns, std::size_t ends) {
  frame.ends = a.index_column(ends, columns);
  frame.indexed = false;
  unwrap(grouping::validate_presorted_ends(frame.row_count(), frame.ends));
}

CoordinateFrame take_indexed_frame(const Args& a, ImportedColumns& columns, std::size_t latitudes,
                                   std::size_t longitudes, std::size_t indices, std::size_t ends) {
  CoordinateFrame frame;
  take_coordinates(frame, a, columns, latitudes, longitudes, Nulls::Kept);
  take_indexed_grouping(frame, a, columns, indices, ends);
  // The mask is built last, so coordinate and grouping refusals are reported before any mask work.
  frame.valid_rows = coordinate_validity_mask(frame.latitudes, frame.longitudes);
  return frame;
}

CoordinateFrame take_presorted_frame(const Args& a, ImportedColumns& columns, std::size_t latitudes,
                                     std::size_t longitudes, std::size_t ends) {
  CoordinateFrame frame;
  take_coordinates(frame, a, columns, latitudes, longitudes, Nulls::Refused);
  take_presorted_grouping(frame, a, columns, ends);
  return frame;
}

}  // namespace trekora::py
