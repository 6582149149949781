// Five-minute expansion of staypoint intervals, with and without imputation.
#include "core/preprocessing/expand_trajectory.hpp"
#include "bindings/binding.hpp"

namespace trekora::py::bodies {

namespace {

using preprocessing::ExpandedSlots;
using preprocessing::ImputedRuns;

// Indices and ends (columns i and i + 1) as private copies, checked against
// the interval rows.
grouping::UserRanges checked_users(Args& a, ImportedColumns& columns, std::size_t i, std::uint64_t rows,
                                   std::vector<std::uint64_t>& indices, std::vector<std::uint64_t>& ends) {
  // The copies go into vectors owned by the caller, which keeps them next to the returned ranges
  // for the rest of the call.
  indices = a.index_column(i, columns);
  ends = a.index_column(i + 1, columns);
  // Indices and ends are checked against the interval row count before any ranges are built from
  // them.
  unwrap(grouping::validate_indexed_ranges(rows, indices, ends));
  return grouping::UserRanges::indexed_by(indices, ends);
}

}  // namespace

// Arguments 0 and 1 are int64 interval starts and ends in milliseconds, and 2 and 3 are the user
// indices and ends. The result tuple holds user (NumPy), time_ms (Arrow) and source_row (NumPy).
PyObject* expand_5min_trajectory_batch_indexed(Args& a) {
  auto columns = a.imported_columns(4);
  const auto starts = a.column<std::int64_t>(0, columns);
  const auto ends = a.column<std::int64_t>(1, columns);
  if (starts.length != ends.length) refuse_value("start_timestamps_ms and end_timestamps_ms must have the same length");
  std::vector<std::uint64_t> indices, user_ends;
  const grouping::UserRanges users = checked_users(a, columns, 2, starts.length, indices, user_ends);
  ExpandedSlots slots =
      unwrap(without_gil([&] { return preprocessing::expand_5min_batch(starts.span(), ends.span(), users); }));
  return tuple_of(owned(vec_to_numpy_array(std::move(slots.user))),
                  owned(vec_to_arrow_object(std::move(slots.time_ms))),
                  owned(vec_to_numpy_array(std::move(slots.source_row))));
}

// Argument 2 is a uint32 location code per interval, which moves the user indices and ends to
// arguments 3 and 4.
PyObject* expand_5min_trajectory_with_imputation_batch_indexed(Args& a) {
  auto columns = a.imported_columns(5);
  const auto starts = a.column<std::int64_t>(0, columns);
  const auto ends = a.column<std::int64_t>(1, columns);
  const auto locations = a.column<std::uint32_t>(2, columns);
  if (starts.length != ends.length) refuse_value("start_timestamps_ms and end_timestamps_ms must have the same length");
  // Each interval needs one location code, so all three columns must have the same length.
  if (locations.length != starts.length)
    refuse_value("location_codes must have the same length as start_timestamps_ms");
  std::vector<std::uint64_t> indices, user_ends;
  const grouping::UserRanges users = checked_users(a, columns, 3, starts.length, indices, user_ends);
  ImputedRuns runs = unwrap(without_gil(
      [&] { return preprocessing::impute_5min_batch(starts.span(), ends.span(), locations.span(), users); }));
  // The tuple holds the user-range index per run (NumPy), then run start in ms, location code and
  // run length (Arrow).
  return tuple_of(owned(vec_to_numpy_array(std::move(runs.user_range_idx))),
                  owned(vec_to_arrow_object(std::move(runs.run_start_ms))),
                  owned(vec_to_arrow_object(std::move(runs.location_code))),
                  owned(vec_to_arrow_object(std::move(runs.run_length))));
}

}  // namespace trekora::py::bodies
