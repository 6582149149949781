// Total, maximum and farthest-from-home distances of every user.
#include "core/measures/distances.hpp"
#include "bindings/measures/frame.hpp"

namespace trekora::py::bodies {

namespace {

// Columns (latitudes, longitudes, indices, ends) through `core`.
template <class Core>
PyObject* indexed_distance(Args& a, Core&& core) {
  ImportedColumns columns = a.imported_columns(4);
  const CoordinateFrame frame = take_indexed_frame(a, columns, 0, 1, 2, 3);
  // The frame is taken while the GIL is held; only core runs without it.
  return per_user_values(run_user_measure_without_gil([&] { return core(frame.coordinates(), frame.ranges()); }));
}

// Columns (latitudes, longitudes, ends) through `core`.
template <class Core>
PyObject* presorted_distance(Args& a, Core&& core) {
  ImportedColumns columns = a.imported_columns(3);
  const CoordinateFrame frame = take_presorted_frame(a, columns, 0, 1, 2);
  return per_user_values(run_user_measure_without_gil([&] { return core(frame.coordinates(), frame.ranges()); }));
}

// The reference points and the row coordinates, named as their messages
// name them.
struct HomesAndRows {
  ArrowColumn<double> home_latitudes;
  ArrowColumn<double> home_longitudes;
  CoordinateFrame frame;

  // These spans point into the home columns, so they are valid only while this struct lives.
  measures::ReferencePoints homes() const { return {home_latitudes.span(), home_longitudes.span()}; }
};

void take_homes_and_rows(HomesAndRows& taken, ImportedColumns& columns) {
  // Home points refuse nulls while row coordinates keep them, because row nulls are later masked
  // out by the validity mask and a home has no such mask.
  taken.home_latitudes = extract_column<double>(std::move(columns.at(0)), "group_latitudes", Nulls::Refused);
  taken.home_longitudes = extract_column<double>(std::move(columns.at(1)), "group_longitudes", Nulls::Refused);
  taken.frame.latitudes = extract_column<double>(std::move(columns.at(2)), "row_latitudes", Nulls::Kept);
  taken.frame.longitudes = extract_column<double>(std::move(columns.at(3)), "row_longitudes", Nulls::Kept);
}

// users is the number of groups, with one home per group. With three ends, for example, both home
// arrays must hold three values.
void check_group_point_lengths(const HomesAndRows& taken, std::size_t users) {
  // The pair lengths are compared first, so mismatched latitudes and longitudes are reported
  // before a wrong home count.
  if (taken.home_latitudes.length != taken.home_longitudes.length ||
      taken.frame.latitudes.length != taken.frame.longitudes.length) {
    refuse_value(measures::kCoordinateLengthsDiffer);
  }
  if (taken.home_latitudes.length != users) refuse_value("group coordinate arrays must match the number of groups");
}

// This is the kernel step shared by both layouts, run without the GIL.
PyObject* max_distance_from_point_result(const HomesAndRows& taken) {
  return per_user_values(run_user_measure_without_gil([&] {
    return measures::max_distance_from_point(taken.homes(), taken.frame.coordinates(), taken.frame.ranges());
  }));
}

}  // namespace

// Each wrapper pairs a core function with the column layout that its name gives.
PyObject* total_distance_indexed(Args& a) { return indexed_distance(a, measures::total_distance_indexed); }
PyObject* total_distance_presorted(Args& a) { return presorted_distance(a, measures::total_distance_presorted); }
PyObject* maximum_distance_indexed(Args& a) { return indexed_distance(a, measures::maximum_distance_indexed); }
PyObject* maximum_distance_presorted(Args& a) { return presorted_distance(a, measures::maximum_distance_presorted); }

PyObject* max_distance_from_point_indexed(Args& a) {
  ImportedColumns columns = a.imported_columns(6);
  HomesAndRows taken;
  // The grouping is taken before the coordinates here.
  taken.frame.indices = a.index_column(4, columns);
  taken.frame.ends = a.index_column(5, columns);
  taken.frame.indexed = true;
  take_homes_and_rows(taken, columns);
  // Lengths are checked before the ranges are validated, so a length error is reported first.
  check_group_point_lengths(taken, taken.frame.ends.size());
  // The ranges are checked against the row count before the mask is built and the kernel reads
  // them.
  unwrap(grouping::validate_indexed_ranges(taken.frame.row_count(), taken.frame.indices, taken.frame.ends));
  taken.frame.valid_rows = coordinate_validity_mask(taken.frame.latitudes, taken.frame.longitudes);
  return max_distance_from_point_result(taken);
}

PyObject* max_distance_from_point_presorted(Args& a) {
  ImportedColumns columns = a.imported_columns(5);
  HomesAndRows taken;
  // Unlike the indexed form, this form takes the rows before the grouping.
  take_homes_and_rows(taken, columns);
  taken.frame.ends = a.index_column(4, columns);
  check_group_point_lengths(taken, taken.frame.ends.size());
  // The ends must fit the row count taken from the coordinate columns.
  unwrap(grouping::validate_presorted_ends(taken.frame.row_count(), taken.frame.ends));
  taken.frame.valid_rows = coordinate_validity_mask(taken.frame.latitudes, taken.frame.longitudes);
  return max_distance_from_point_result(taken);
}

}  // namespace trekora::py::bodies
