/*
 * Binds grouping and scanning helpers: rows ordered by user and time, runs of equal values, and
 * checks on coordinate and timestamp columns. Each body imports and types its Arrow columns with
 * the lock held, runs the core scan inside without_gil, and turns the returned vectors into UInt64
 * Arrow arrays packed in a tuple, or into a Python bool. TimestampColumn keeps the int64 column
 * with its unit. When the column has nulls, it also keeps a copy in which null rows hold
 * grouping::kNullTime. Grouping refusals are raised as ValueError through DeferredError.
 */
#include "bindings/measures/individual/time_ordering.hpp"

#include "bindings/frame/gil.hpp"
#include "core/grouping/run_boundaries.hpp"
#include "core/grouping/time_ordering.hpp"
#include "core/grouping/timestamp_scans.hpp"
#include "core/grouping/user_indices.hpp"

#include <optional>
#include <string>
#include <utility>

namespace trekora::py {

TimestampColumn::TimestampColumn(ArrowColumn<std::int64_t> column, arrow::TimeUnit unit)
    : column_(std::move(column)), unit_(unit) {
  // Without nulls nothing is copied and marked_ stays empty.
  if (!column_.has_nulls()) return;
  with_nulls_marked_ = true;
  marked_.resize(column_.length);
  // Null slots in an Arrow buffer hold unspecified values, so each one is replaced by kNullTime to
  // give the scans a fixed value.
  for (std::uint64_t i = 0; i < column_.length; ++i) marked_[i] = column_.is_valid(i) ? column_[i] : grouping::kNullTime;
}

TimestampColumn extract_timestamps_column(ImportedArray&& imported, std::string_view name) {
  ImportedArray taken = std::move(imported);
  if (taken.type().id != arrow::TypeId::Timestamp) {
    throw DeferredError::value_error("expected timestamp Arrow array for " + std::string(name));
  }
  const arrow::TimeUnit unit = taken.type().unit;
  return TimestampColumn(column_view<std::int64_t>(std::move(taken)), unit);
}

namespace {

PyObject* boolean(bool value) { return Py_NewRef(value ? Py_True : Py_False); }

// The (first, second) tuple of two UInt64 arrays that take over the vectors.
PyObject* uint64_array_pair(std::vector<std::uint64_t>&& first, std::vector<std::uint64_t>&& second) {
  // Ref::steal takes ownership, so if the second conversion or PyTuple_Pack fails, the arrays
  // already made are released. PyTuple_Pack adds its own references, so the tuple is left as the
  // only owner.
  Ref a = Ref::steal(vec_to_arrow_object(std::move(first)));
  Ref b = Ref::steal(vec_to_arrow_object(std::move(second)));
  return check(PyTuple_Pack(2, a.get(), b.get()));
}

// (rows, ends) of a grouping, or its refusal as ValueError.
PyObject* grouping_result(grouping::GroupedRows&& grouped) {
  // The refusal is checked before any result is built.
  if (grouped.error) throw DeferredError::value_error(std::move(*grouped.error));
  // The ends are derived from the grouping's ranges, so the second array has one entry per group.
  std::vector<std::uint64_t> ends = grouping::range_ends(grouped.ranges);
  return uint64_array_pair(std::move(grouped.rows), std::move(ends));
}

PyObject* run_boundaries_result(grouping::RunBoundaries&& runs) {
  return uint64_array_pair(std::move(runs.starts), std::move(runs.ends));
}

// Only the stored integers are compared, so every type is scanned as the
// unsigned integer of its width.
template <class Element>
PyObject* run_boundaries_for_type(ImportedArray&& imported) {
  // Signed and date types are read through the unsigned type of the same width. For example, Int32
  // and Date32 are both scanned as std::uint32_t, which gives the same runs because only equality
  // matters.
  const ArrowColumn<Element> column = column_view<Element>(std::move(imported));
  return run_boundaries_result(without_gil([&] { return grouping::run_boundaries(column.span()); }));
}

}  // namespace

namespace bodies {

PyObject* time_ordered_user_indices(Args& a) {
  // num_groups is read first, but it is only required once uids turn out to be given.
  const std::optional<std::uint64_t> num_groups = a.optional_u64(2);
  const TimestampColumn times = extract_timestamps_column(import_arrow_array(a[1], "timestamps"), "timestamps");
  if (a.is_none(0)) {
    // With no uids, all rows are treated as one user and ordered by time alone.
    return grouping_result(without_gil([&] { return grouping::time_ordered_single_user(times.values()); }));
  }
  const ArrowColumn<std::uint32_t> uids = extract_uint32_column(import_arrow_array(a[0], "uids"), "uids");
  // This check comes after uids is converted, so a bad uids column is reported before a missing
  // num_groups.
  if (!num_groups) throw DeferredError::value_error("num_groups is required when uids are provided");
  return grouping_result(
      without_gil([&] { return grouping::group_rows_by_uid_and_time(uids.span(), times.values(), *num_groups); }));
}

PyObject* value_run_boundaries(Args& a) {
  ImportedArray values = import_arrow_array(a[0], "values");
  // Any null, like any unlisted type, returns None instead of boundaries.
  if (values.array->has_nulls()) Py_RETURN_NONE;
  switch (values.type().id) {
    case arrow::TypeId::Int8:
    case arrow::TypeId::UInt8:
      return run_boundaries_for_type<std::uint8_t>(std::move(values));
    case arrow::TypeId::Int16:
    case arrow::TypeId::UInt16:
      return run_boundaries_for_type<std::uint16_t>(std::move(values));
    case arrow::TypeId::Int32:
    case arrow::TypeId::UInt32:
    case arrow::TypeId::Date32:
      return run_boundaries_for_type<std::uint32_t>(std::move(values));
    case arrow::TypeId::Int64:
    case arrow::TypeId::UInt64:
    case arrow::TypeId::Date64:
    case arrow::TypeId::Timestamp:
      return run_boundaries_for_type<std::uint64_t>(std::move(values));
    default:
      Py_RETURN_NONE;
  }
}

PyObject* presorted_user_starts_ends(Args& a) {
  const ArrowColumn<std::uint32_t> uids = extract_uint32_column(import_arrow_array(a[0], "uids"), "uids");
  return run_boundaries_result(without_gil([&] { return grouping::uid_run_boundaries(uids.span()); }));
}

PyObject* coordinates_all_finite(Args& a) {
  const ArrowColumn<double> latitudes =
      extract_float64_column_nullable(import_arrow_array(a[0], "latitudes"), "latitudes");
  const ArrowColumn<double> longitudes =
      extract_float64_column_nullable(import_arrow_array(a[1], "longitudes"), "longitudes");
  // Any null makes the answer false without scanning the values.
  if (latitudes.has_nulls() || longitudes.has_nulls()) return boolean(false);
  return boolean(without_gil([&] { return grouping::all_finite(latitudes.span()) && grouping::all_finite(longitudes.span()); }));
}

PyObject* validate_timestamps_sorted(Args& a) {
  const TimestampColumn times = extract_timestamps_column(import_arrow_array(a[0], "timestamps"), "timestamps");
  return boolean(without_gil([&] { return grouping::timestamps_sorted(times.values()); }));
}

PyObject* validate_timestamps_within_ends(Args& a) {
  const TimestampColumn times = extract_timestamps_column(import_arrow_array(a[0], "timestamps"), "timestamps");
  const ArrowColumn<std::uint64_t> ends = extract_uint64_column(import_arrow_array(a[1], "ends"), "ends");
  return boolean(without_gil([&] { return grouping::timestamps_sorted_within_ends(times.values(), ends.span()); }));
}

PyObject* single_user_indices(Args& a) {
  // Filled with the lock held: the vector is the result's own memory.
  return grouping_result(trekora::grouping::single_user_indices(a.u64(0)));
}

PyObject* indexed_user_indices(Args& a) {
  const std::uint64_t num_groups = a.u64(1);
  const ArrowColumn<std::uint32_t> uids = extract_uint32_column(import_arrow_array(a[0], "uids"), "uids");
  // num_groups is read before uids is imported, so a bad count is reported first.
  return grouping_result(without_gil([&] { return trekora::grouping::indexed_user_indices(uids.span(), num_groups); }));
}

}  // namespace bodies

}  // namespace trekora::py
