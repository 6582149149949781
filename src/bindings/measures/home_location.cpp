// Home location of each user from its night rows.
#include "core/measures/home_location.hpp"
#include "bindings/binding.hpp"
#include "bindings/measures/frame.hpp"

#include <utility>

namespace trekora::py {

namespace {

// The hours are named "times" in their messages.
constexpr const char* kHoursName = "times";

// The coordinates and `hours`, then both length checks.
ArrowColumn<double> take_hours(CoordinateFrame& frame, const Args& a, ImportedColumns& columns, Nulls nulls) {
  frame.latitudes = a.column<double>(0, columns, nulls);
  frame.longitudes = a.column<double>(1, columns, nulls);
  // `hours` goes through extract_column instead of a.column so that its messages use kHoursName
  // rather than the parameter's own name.
  ArrowColumn<double> hours = extract_column<double>(std::move(columns.at(2)), kHoursName, nulls);
  if (frame.latitudes.length != frame.longitudes.length) refuse_value(measures::kCoordinateLengthsDiffer);
  // This check follows the coordinate-pair check, so a latitude and longitude mismatch is reported
  // first. row_count is the latitude length.
  if (frame.row_count() != hours.length) {
    refuse_value("latitudes, longitudes, and time values must have the same length");
  }
  return hours;
}

PyObject* home_result(measures::HomeLocations&& homes) {
  return tuple_of(owned(vec_to_arrow_object(std::move(homes.latitudes))),
                  owned(vec_to_arrow_object(std::move(homes.longitudes))));
}

}  // namespace

namespace bodies {

PyObject* home_location_indexed(Args& a) {
  ImportedColumns columns = a.imported_columns(5);
  // Both night bounds are read before any column is typed. They sit at 5 and 6, just after the
  // five imported columns.
  const measures::NightWindow night{a.scalar<double>(5), a.scalar<double>(6)};
  CoordinateFrame frame;
  // The frame is filled in steps because `hours` sits between the coordinates and the grouping in
  // the check order.
  const ArrowColumn<double> hours = take_hours(frame, a, columns, Nulls::Kept);
  take_indexed_grouping(frame, a, columns, 3, 4);
  // The mask also covers `hours`, so a row with a null hour is excluded just like a row with a
  // null coordinate.
  frame.valid_rows = coordinate_validity_mask(frame.latitudes, frame.longitudes, hours);
  return home_result(run_user_measure_without_gil(
      [&] { return measures::home_locations(frame.coordinates(), hours.span(), frame.ranges(), night); }));
}

PyObject* home_location_presorted(Args& a) {
  ImportedColumns columns = a.imported_columns(4);
  const measures::NightWindow night{a.scalar<double>(4), a.scalar<double>(5)};
  CoordinateFrame frame;
  // Nulls are refused here and no mask is built, so mask() yields an empty RowMask.
  const ArrowColumn<double> hours = take_hours(frame, a, columns, Nulls::Refused);
  take_presorted_grouping(frame, a, columns, 3);
  return home_result(run_user_measure_without_gil(
      [&] { return measures::home_locations(frame.coordinates(), hours.span(), frame.ranges(), night); }));
}

}  // namespace bodies

}  // namespace trekora::py
