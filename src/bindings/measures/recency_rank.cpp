// Recency rank of each user's locations. Both functions keep the interpreter
// lock while the users are ranked on the pool; both take nulls in the
// coordinates and skip those rows.
#include "bindings/binding.hpp"
#include "bindings/measures/location_results.hpp"
#include "bindings/measures/placeholder_frame.hpp"
#include "core/measures/recency_rank.hpp"

#include <utility>

namespace trekora::py {

namespace bodies {

PyObject* recency_rank_presorted(Args& a) {
  ImportedArray latitudes = a.imported(0);
  ImportedArray longitudes = a.imported(1);
  ImportedArray ends_column = a.imported(2);
  TakenCoordinates coordinates;
  coordinates.latitudes = extract_float64_column_nullable(std::move(latitudes), a.name(0));
  coordinates.longitudes = extract_float64_column_nullable(std::move(longitudes), a.name(1));
  const IndexArray ends = extract_index_array(ends_column);
  check_same_length(coordinates.latitudes.length, coordinates.longitudes.length);
  check_presorted_ends(coordinates.latitudes.length, ends);
  coordinates.valid = coordinate_validity_mask(coordinates.latitudes, coordinates.longitudes);
  return ranked_locations_result(
      unwrap(measures::recency_ranks(coordinates.view(), grouping::UserRanges::presorted(ends))));
}

PyObject* recency_rank_values_indexed(Args& a) {
  ImportedArray latitudes = a.imported(0);
  ImportedArray longitudes = a.imported(1);
  ImportedArray indices_column = a.imported(2);
  ImportedArray ends_column = a.imported(3);
  TakenCoordinates coordinates;
  coordinates.latitudes = extract_float64_column_nullable(std::move(latitudes), a.name(0));
  coordinates.longitudes = extract_float64_column_nullable(std::move(longitudes), a.name(1));
  const IndexArray indices = extract_index_array(indices_column);
  const IndexArray ends = extract_index_array(ends_column);
  check_same_length(coordinates.latitudes.length, coordinates.longitudes.length);
  check_indexed_ranges(coordinates.latitudes.length, indices, ends);
  coordinates.valid = coordinate_validity_mask(coordinates.latitudes, coordinates.longitudes);
  return ranked_locations_result(
      unwrap(measures::recency_ranks(coordinates.view(), grouping::UserRanges::indexed_by(indices, ends))));
}

}  // namespace bodies

}  // namespace trekora::py
