// User grouping and time ordering: the functions that build or check the
// per-user layouts.
#include "bindings/binding.hpp"
#include "core/grouping/run_boundaries.hpp"
#include "core/grouping/time_ordering.hpp"
#include "core/grouping/timestamp_scans.hpp"
#include "core/grouping/user_indices.hpp"

#include <optional>
#include <utility>

namespace trekora::py {

namespace {

// The (first, second) tuple of two UInt64 arrays that take over the vectors.
PyObject* uint64_array_pair(std::vector<std::uint64_t>&& first, std::vector<std::uint64_t>&& second) {
  return tuple_of(owned(vec_to_arrow_object(std::move(first))), owned(vec_to_arrow_object(std::move(second))));
}

// (rows, ends) of a grouping.
PyObject* grouping_result(grouping::GroupedRows&& grouped) {
  // The rows stay in grouped order and the ends are derived from the group ranges, so the two
  // arrays describe one layout.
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
  const ArrowColumn<Element> column = column_view<Element>(std::move(imported));
  return run_boundaries_result(without_gil([&] { return grouping::run_boundaries(column.span()); }));
}

}  // namespace

namespace bodies {

PyObject* time_ordered_user_indices(Args& a) {
  // num_groups is read first, but it is required only when a uid column is given.
  const std::optional<std::uint64_t> num_groups = a.optional<std::uint64_t>(2);
  const TimestampColumn times = a.timestamps(1);
  // A None uid column means a single user, so rows are ordered by time alone.
  if (a.is_none(0)) {
    return grouping_result(without_gil([&] { return grouping::time_ordered_single_user(times.values()); }));
  }
  const auto uids = a.column<std::uint32_t>(0);
  // This refusal comes after the uid column is taken, so a bad uid column is reported first.
  if (!num_groups) refuse_value("num_groups is required when uids are provided");
  return grouping_result(unwrap(
      without_gil([&] { return grouping::group_rows_by_uid_and_time(uids.span(), times.values(), *num_groups); })));
}

PyObject* value_run_boundaries(Args& a) {
  ImportedArray values = a.imported(0);
  // A column with nulls returns None, as does any type not listed below, so callers must accept
  // None as well as a pair of arrays.
  if (values.array->has_nulls()) Py_RETURN_NONE;
  switch (values.type().id) {
    // Signed and unsigned types of the same width share a branch. Runs depend only on the equality
    // of stored bits, so Int8 -1 and UInt8 255, both stored as 0xFF, are read the same way and the
    // boundaries do not change.
    case arrow::TypeId::Int8:
    case arrow::TypeId::UInt8: return run_boundaries_for_type<std::uint8_t>(std::move(values));
    case arrow::TypeId::Int16:
    case arrow::TypeId::UInt16: return run_boundaries_for_type<std::uint16_t>(std::move(values));
    case arrow::TypeId::Int32:
    case arrow::TypeId::UInt32:
    // Date32 is stored as 32 bits, and Date64 and Timestamp as 64 bits, which decides their
    // branches.
    case arrow::TypeId::Date32: return run_boundaries_for_type<std::uint32_t>(std::move(values));
    case arrow::TypeId::Int64:
    case arrow::TypeId::UInt64:
    case arrow::TypeId::Date64:
    case arrow::TypeId::Timestamp: return run_boundaries_for_type<std::uint64_t>(std::move(values));
    default: Py_RETURN_NONE;
  }
}

PyObject* presorted_user_starts_ends(Args& a) {
  const auto uids = a.column<std::uint32_t>(0);
  // Each run of equal uids gives one start and one end, so the uids are expected to be grouped
  // already.
  return run_boundaries_result(without_gil([&] { return grouping::uid_run_boundaries(uids.span()); }));
}

PyObject* coordinates_all_finite(Args& a) {
  const auto latitudes = a.column<double>(0, Nulls::Kept);
  const auto longitudes = a.column<double>(1, Nulls::Kept);
  // Any null in either column answers false without scanning the values. Beyond that, && skips the
  // longitude scan once a latitude is found to be non-finite.
  if (latitudes.has_nulls() || longitudes.has_nulls()) return to_python(false);
  return to_python(
      without_gil([&] { return grouping::all_finite(latitudes.span()) && grouping::all_finite(longitudes.span()); }));
}

PyObject* validate_timestamps_sorted(Args& a) {
  const TimestampColumn times = a.timestamps(0);
  return to_python(without_gil([&] { return grouping::timestamps_sorted(times.values()); }));
}

PyObject* validate_timestamps_within_ends(Args& a) {
  const TimestampColumn times = a.timestamps(0);
  const auto ends = a.column<std::uint64_t>(1);
  return to_python(without_gil([&] { return grouping::timestamps_sorted_within_ends(times.values(), ends.span()); }));
}

PyObject* single_user_indices(Args& a) {
  // Filled with the lock held: the vector is the result's own memory.
  return grouping_result(grouping::single_user_indices(a.scalar<std::uint64_t>(0)));
}

PyObject* indexed_user_indices(Args& a) {
  const auto num_groups = a.scalar<std::uint64_t>(1);
  const auto uids = a.column<std::uint32_t>(0);
  // The kernel derives the ranges from the uids and num_groups, and unwrap turns any failure it
  // reports into an error.
  return grouping_result(unwrap(without_gil([&] { return grouping::indexed_user_indices(uids.span(), num_groups); })));
}

}  // namespace bodies

}  // namespace trekora::py
