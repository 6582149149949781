// Uncorrelated entropy of each user's visits over its locations.
#include "bindings/binding.hpp"
#include "bindings/measures/placeholder_frame.hpp"
#include "core/measures/entropy.hpp"

#include <utility>

namespace trekora::py {

namespace bodies {

PyObject* uncorrelated_entropy_indexed(Args& a) {
  ImportedArray latitudes = a.imported(0);
  ImportedArray longitudes = a.imported(1);
  ImportedArray indices_column = a.imported(2);
  ImportedArray ends_column = a.imported(3);
  const bool normalize = a.scalar<bool>(4);
  TakenCoordinates coordinates;
  coordinates.latitudes = extract_float64_column_nullable(std::move(latitudes), a.name(0));
  coordinates.longitudes = extract_float64_column_nullable(std::move(longitudes), a.name(1));
  check_same_length(coordinates.latitudes.length, coordinates.longitudes.length);
  const IndexArray indices = extract_index_array(indices_column);
  const IndexArray ends = extract_index_array(ends_column);
  check_indexed_ranges(coordinates.latitudes.length, indices, ends);
  coordinates.valid = coordinate_validity_mask(coordinates.latitudes, coordinates.longitudes);
  const auto ranges = grouping::UserRanges::indexed_by(indices, ends);
  return vec_to_arrow_object(
      unwrap(without_gil([&] { return measures::uncorrelated_entropies(coordinates.view(), ranges, normalize); })));
}

}  // namespace bodies

}  // namespace trekora::py
