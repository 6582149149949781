// Radius of gyration and k-radius of gyration of every user.
#include "core/measures/radius_of_gyration.hpp"
#include "bindings/measures/frame.hpp"
#include "core/measures/k_radius_of_gyration.hpp"

namespace trekora::py::bodies {

namespace {

// Turns the result into a two-item tuple: the per-user radii first, then the has_rows array. Both
// vectors are moved out of `result`.
PyObject* radius_result(measures::RadiusOfGyration&& result) {
  return tuple_of(owned(per_user_values(std::move(result.radius))), owned(has_rows_array(std::move(result.has_rows))));
}

// A (latitude, longitude) item: a tuple of exactly two numbers.
measures::LatLng convert_lat_lng(PyObject* object) {
  // The type is checked before the size, so a non-tuple (a two-item list, say) gets a type error
  // rather than a size error.
  if (!PyTuple_Check(object)) throw DeferredError::type_error(cast_message(object, "PyTuple"));
  expect_tuple_size(object, 2);
  // PyTuple_GET_ITEM does no bounds check; reading items 0 and 1 relies on expect_tuple_size
  // having passed just above.
  const double latitude = to_f64(PyTuple_GET_ITEM(object, 0));
  const double longitude = to_f64(PyTuple_GET_ITEM(object, 1));
  return {latitude, longitude};
}

}  // namespace

// Reads coordinates from positions 0 and 1 and the indexed grouping from 2 and 3. The frame is
// built, and so validated, before the measure runs without the interpreter lock.
PyObject* radius_of_gyration_indexed(Args& a) {
  ImportedColumns columns = a.imported_columns(4);
  const CoordinateFrame frame = take_indexed_frame(a, columns, 0, 1, 2, 3);
  // The lambda captures `frame` by reference. This holds because the run returns before `frame`
  // goes out of scope.
  return radius_result(run_user_measure_without_gil(
      [&] { return measures::radius_of_gyration_indexed(frame.coordinates(), frame.ranges()); }));
}

PyObject* radius_of_gyration_presorted(Args& a) {
  ImportedColumns columns = a.imported_columns(3);
  const CoordinateFrame frame = take_presorted_frame(a, columns, 0, 1, 2);
  return radius_result(run_user_measure_without_gil(
      [&] { return measures::radius_of_gyration_presorted(frame.coordinates(), frame.ranges()); }));
}

// Reads plain Python sequences, not columns. The measure is called directly rather than through a
// lock-releasing or pool wrapper, so it runs on the calling thread.
PyObject* k_radius_of_gyration_km(Args& a) {
  const std::vector<measures::LatLng> coords =
      a.convert(0, [](PyObject* object) { return sequence_to_vector<measures::LatLng>(object, convert_lat_lng); });
  const std::vector<std::uint64_t> visit_counts = a.sequence<std::uint64_t>(1);
  const std::uint64_t k = a.scalar<std::uint64_t>(2);
  return to_python(unwrap(measures::k_radius_of_gyration_km(coords, visit_counts, k)));
}

// Five columns come first, then k at position 5. Coordinates and times keep their nulls, and the
// grouping arrays are at 3 and 4.
PyObject* k_radius_of_gyration_indexed(Args& a) {
  ImportedColumns columns = a.imported_columns(5);
  const std::uint64_t k = a.scalar<std::uint64_t>(5);
  CoordinateFrame frame;
  take_coordinates(frame, a, columns, 0, 1, Nulls::Kept);
  const auto timestamps_ms = a.column<std::int64_t>(2, columns, Nulls::Kept);
  // Times must match the coordinate row count before grouping is taken, so the grouping is checked
  // against one agreed length.
  if (timestamps_ms.length != frame.row_count()) {
    refuse_value("latitudes, longitudes, and time values must have the same length");
  }
  take_indexed_grouping(frame, a, columns, 3, 4);
  // Rows with a null time are masked out: no placeholder value is ever read.
  frame.valid_rows = coordinate_time_validity_mask(frame.latitudes, frame.longitudes, timestamps_ms);
  return per_user_values(run_user_measure_without_gil([&] {
    return measures::k_radius_of_gyration({frame.coordinates(), timestamps_ms.span()}, frame.ranges(), k);
  }));
}

PyObject* k_radius_of_gyration_presorted(Args& a) {
  ImportedColumns columns = a.imported_columns(4);
  const std::uint64_t k = a.scalar<std::uint64_t>(4);
  CoordinateFrame frame;
  // Here nulls are refused at import, so no validity mask is built and `frame.valid_rows` keeps
  // its default.
  take_coordinates(frame, a, columns, 0, 1, Nulls::Refused);
  const auto timestamps_ms = a.column<std::int64_t>(2, columns, Nulls::Refused);
  if (timestamps_ms.length != frame.row_count()) {
    refuse_value("latitudes, longitudes, and time values must have the same length");
  }
  take_presorted_grouping(frame, a, columns, 3);
  return per_user_values(run_user_measure_without_gil([&] {
    return measures::k_radius_of_gyration({frame.coordinates(), timestamps_ms.span()}, frame.ranges(), k);
  }));
}

}  // namespace trekora::py::bodies
