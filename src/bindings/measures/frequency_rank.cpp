// Frequency rank and location frequency of each user's locations. The four
// functions keep the interpreter lock while the users are counted on the
// pool; all take nulls in the coordinates and skip those rows. `ends` is
// taken before `indices`, both before the coordinate lengths are compared.
#include "core/measures/frequency_rank.hpp"
#include "bindings/binding.hpp"
#include "bindings/measures/frame.hpp"
#include "bindings/measures/location_results.hpp"

#include <optional>
#include <utility>

namespace trekora::py {

namespace {

// The columns are already imported; `indices` is absent for the presorted forms.
CoordinateFrame take_frequency_frame(const Args& a, ImportedColumns& columns, std::optional<std::size_t> indices,
                                     std::size_t ends) {
  CoordinateFrame frame;
  frame.latitudes = a.column<double>(0, columns, Nulls::Kept);
  frame.longitudes = a.column<double>(1, columns, Nulls::Kept);
  frame.ends = a.index_column(ends, columns);
  if (indices) {
    frame.indices = a.index_column(*indices, columns);
    frame.indexed = true;
  }
  if (frame.latitudes.length != frame.longitudes.length) refuse_value(measures::kCoordinateLengthsDiffer);
  unwrap(measures::check_grouping(frame.row_count(), frame.ranges()));
  frame.valid_rows = coordinate_validity_mask(frame.latitudes, frame.longitudes);
  return frame;
}

}  // namespace

namespace bodies {

PyObject* frequency_rank_indexed(Args& a) {
  ImportedColumns columns = a.imported_columns(4);
  const CoordinateFrame frame = take_frequency_frame(a, columns, 2, 3);
  return ranked_locations_result(unwrap(measures::frequency_ranks(frame.coordinates(), frame.ranges())));
}

PyObject* frequency_rank_presorted(Args& a) {
  ImportedColumns columns = a.imported_columns(3);
  const CoordinateFrame frame = take_frequency_frame(a, columns, std::nullopt, 2);
  return ranked_locations_result(unwrap(measures::frequency_ranks(frame.coordinates(), frame.ranges())));
}

PyObject* location_frequency_values_indexed(Args& a) {
  ImportedColumns columns = a.imported_columns(4);
  const bool normalize = a.scalar<bool>(4);
  const CoordinateFrame frame = take_frequency_frame(a, columns, 2, 3);
  return location_frequency_result(
      unwrap(measures::location_frequencies(frame.coordinates(), frame.ranges(), normalize)));
}

PyObject* location_frequency_presorted(Args& a) {
  ImportedColumns columns = a.imported_columns(3);
  const bool normalize = a.scalar<bool>(3);
  const CoordinateFrame frame = take_frequency_frame(a, columns, std::nullopt, 2);
  return location_frequency_result(
      unwrap(measures::location_frequencies(frame.coordinates(), frame.ranges(), normalize)));
}

}  // namespace bodies

}  // namespace trekora::py
