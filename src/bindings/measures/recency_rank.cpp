// Recency rank of each user's locations. Both functions keep the interpreter
// lock while the users are ranked on the pool; both take nulls in the
// coordinates and skip those rows. The index arrays are taken before the
// coordinate lengths are compared.
#include "bindings/binding.hpp"
#include "bindings/measures/frame.hpp"
#include "bindings/measures/location_results.hpp"
#include "core/measures/recency_rank.hpp"

#include <utility>

namespace trekora::py {

namespace bodies {

PyObject* recency_rank_presorted(Args& a) {
  ImportedColumns columns(a, {0, 1, 2});
  CoordinateFrame frame;
  frame.latitudes = columns.column<double>(0, Nulls::Kept);
  frame.longitudes = columns.column<double>(1, Nulls::Kept);
  frame.ends = columns.index_column(2);
  if (frame.latitudes.length != frame.longitudes.length) refuse_value(measures::kCoordinateLengthsDiffer);
  unwrap(grouping::validate_presorted_ends(frame.row_count(), frame.ends));
  frame.valid_rows = coordinate_validity_mask(frame.latitudes, frame.longitudes);
  return ranked_locations_result(unwrap(measures::recency_ranks(frame.coordinates(), frame.ranges())));
}

PyObject* recency_rank_values_indexed(Args& a) {
  ImportedColumns columns(a, {0, 1, 2, 3});
  CoordinateFrame frame;
  frame.latitudes = columns.column<double>(0, Nulls::Kept);
  frame.longitudes = columns.column<double>(1, Nulls::Kept);
  frame.indices = columns.index_column(2);
  frame.ends = columns.index_column(3);
  frame.indexed = true;
  if (frame.latitudes.length != frame.longitudes.length) refuse_value(measures::kCoordinateLengthsDiffer);
  unwrap(grouping::validate_indexed_ranges(frame.row_count(), frame.indices, frame.ends));
  frame.valid_rows = coordinate_validity_mask(frame.latitudes, frame.longitudes);
  return ranked_locations_result(unwrap(measures::recency_ranks(frame.coordinates(), frame.ranges())));
}

}  // namespace bodies

}  // namespace trekora::py
