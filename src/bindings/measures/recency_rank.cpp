// Recency rank of each user's locations. Both functions keep the interpreter
// lock while the users are ranked on the pool; both take nulls in the
// coordinates and skip those rows. The index arrays are taken before the
// coordinate lengths are compared.
#include "core/measures/recency_rank.hpp"
#include "bindings/binding.hpp"
#include "bindings/measures/frame.hpp"
#include "bindings/measures/location_results.hpp"

#include <utility>

namespace trekora::py {

namespace bodies {

PyObject* recency_rank_presorted(Args& a) {
  ImportedColumns columns = a.imported_columns(3);
  CoordinateFrame frame;
  frame.latitudes = a.column<double>(0, columns, Nulls::Kept);
  frame.longitudes = a.column<double>(1, columns, Nulls::Kept);
  frame.ends = a.index_column(2, columns);
  if (frame.latitudes.length != frame.longitudes.length) refuse_value(measures::kCoordinateLengthsDiffer);
  unwrap(grouping::validate_presorted_ends(frame.row_count(), frame.ends));
  frame.valid_rows = coordinate_validity_mask(frame.latitudes, frame.longitudes);
  return ranked_locations_result(unwrap(measures::recency_ranks(frame.coordinates(), frame.ranges())));
}

PyObject* recency_rank_values_indexed(Args& a) {
  ImportedColumns columns = a.imported_columns(4);
  CoordinateFrame frame;
  frame.latitudes = a.column<double>(0, columns, Nulls::Kept);
  frame.longitudes = a.column<double>(1, columns, Nulls::Kept);
  frame.indices = a.index_column(2, columns);
  frame.ends = a.index_column(3, columns);
  frame.indexed = true;
  if (frame.latitudes.length != frame.longitudes.length) refuse_value(measures::kCoordinateLengthsDiffer);
  unwrap(grouping::validate_indexed_ranges(frame.row_count(), frame.indices, frame.ends));
  frame.valid_rows = coordinate_validity_mask(frame.latitudes, frame.longitudes);
  return ranked_locations_result(unwrap(measures::recency_ranks(frame.coordinates(), frame.ranges())));
}

}  // namespace bodies

}  // namespace trekora::py
