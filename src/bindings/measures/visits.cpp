// Visits and distinct locations per user. The visit counts keep the
// interpreter lock and run on the calling thread; the location counts
// release it and spread the users over the pool.
#include "core/measures/visits.hpp"
#include "bindings/binding.hpp"
#include "bindings/measures/frame.hpp"

#include <optional>
#include <utility>

namespace trekora::py {

namespace bodies {

PyObject* number_of_visits_indexed(Args& a) {
  const auto n_values = a.scalar<std::uint64_t>(0);
  ImportedArray indices_column = a.imported(1);
  ImportedArray ends_column = a.imported(2);
  std::optional<NumpyColumn<bool>> valid_rows;
  std::span<const bool> valid_values;
  if (!a.is_none(3)) {
    valid_rows = borrow_numpy_array<bool>(a[3], a.name(3));
    valid_values = valid_rows->values();
  }
  const IndexArray indices = extract_index_array(indices_column);
  const IndexArray ends = extract_index_array(ends_column);
  const auto ranges = grouping::UserRanges::indexed_by(indices, ends);
  if (!valid_rows) return vec_to_numpy_array(unwrap(measures::number_of_visits(n_values, ranges)));
  // NumPy booleans are one byte each; read as bytes, any non-zero is true.
  const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(valid_values.data()),
                                            valid_values.size());
  return vec_to_numpy_array(unwrap(measures::number_of_visits_masked(n_values, ranges, bytes)));
}

PyObject* number_of_visits_presorted(Args& a) {
  const auto n_values = a.scalar<std::uint64_t>(0);
  const IndexArray ends = a.index_column(1);
  return vec_to_numpy_array(unwrap(measures::number_of_visits(n_values, grouping::UserRanges::presorted(ends))));
}

PyObject* number_of_locations_indexed(Args& a) {
  ImportedColumns columns = a.imported_columns(4);
  const CoordinateFrame frame = take_indexed_frame(a, columns, 0, 1, 2, 3);
  return vec_to_arrow_object(
      run_user_measure_without_gil([&] { return measures::number_of_locations(frame.coordinates(), frame.ranges()); }));
}

PyObject* number_of_locations_presorted(Args& a) {
  ImportedColumns columns = a.imported_columns(3);
  const CoordinateFrame frame = take_presorted_frame(a, columns, 0, 1, 2);
  return vec_to_arrow_object(
      run_user_measure_without_gil([&] { return measures::number_of_locations(frame.coordinates(), frame.ranges()); }));
}

}  // namespace bodies

}  // namespace trekora::py
