// Five-minute expansion of staypoint intervals, with and without imputation.
#include "bindings/binding.hpp"
#include "core/preprocessing/expand_trajectory.hpp"

namespace trekora::py::bodies {

namespace {

using preprocessing::ExpandedSlots;
using preprocessing::ImputedRuns;

// Indices and ends as private copies, checked against the interval rows.
grouping::UserRanges checked_users(ImportedArray&& indices_column, ImportedArray&& ends_column,
                                   std::uint64_t rows, std::vector<std::uint64_t>& indices,
                                   std::vector<std::uint64_t>& ends) {
  indices = extract_index_array(indices_column);
  ends = extract_index_array(ends_column);
  unwrap(grouping::validate_indexed_ranges(rows, indices, ends));
  return grouping::UserRanges::indexed_by(indices, ends);
}

}  // namespace

PyObject* expand_5min_trajectory_batch_indexed(Args& a) {
  ImportedArray start_column = a.imported(0), end_column = a.imported(1), indices_column = a.imported(2),
                ends_column = a.imported(3);
  const auto starts = extract_column<std::int64_t>(std::move(start_column), a.name(0), Nulls::Refused);
  const auto ends = extract_column<std::int64_t>(std::move(end_column), a.name(1), Nulls::Refused);
  if (starts.length != ends.length) refuse_value("start_timestamps_ms and end_timestamps_ms must have the same length");
  std::vector<std::uint64_t> indices, user_ends;
  const grouping::UserRanges users =
      checked_users(std::move(indices_column), std::move(ends_column), starts.length, indices, user_ends);
  ExpandedSlots slots =
      unwrap(without_gil([&] { return preprocessing::expand_5min_batch(starts.span(), ends.span(), users); }));
  return tuple_of(owned(vec_to_numpy_array(std::move(slots.user))),
                  owned(vec_to_arrow_object(std::move(slots.time_ms))),
                  owned(vec_to_numpy_array(std::move(slots.source_row))));
}

PyObject* expand_5min_trajectory_with_imputation_batch_indexed(Args& a) {
  ImportedArray start_column = a.imported(0), end_column = a.imported(1), location_column = a.imported(2),
                indices_column = a.imported(3), ends_column = a.imported(4);
  const auto starts = extract_column<std::int64_t>(std::move(start_column), a.name(0), Nulls::Refused);
  const auto ends = extract_column<std::int64_t>(std::move(end_column), a.name(1), Nulls::Refused);
  const auto locations = extract_column<std::uint32_t>(std::move(location_column), a.name(2), Nulls::Refused);
  if (starts.length != ends.length) refuse_value("start_timestamps_ms and end_timestamps_ms must have the same length");
  if (locations.length != starts.length) refuse_value("location_codes must have the same length as start_timestamps_ms");
  std::vector<std::uint64_t> indices, user_ends;
  const grouping::UserRanges users =
      checked_users(std::move(indices_column), std::move(ends_column), starts.length, indices, user_ends);
  ImputedRuns runs = unwrap(without_gil(
      [&] { return preprocessing::impute_5min_batch(starts.span(), ends.span(), locations.span(), users); }));
  return tuple_of(owned(vec_to_numpy_array(std::move(runs.user_range_idx))),
                  owned(vec_to_arrow_object(std::move(runs.run_start_ms))),
                  owned(vec_to_arrow_object(std::move(runs.location_code))),
                  owned(vec_to_arrow_object(std::move(runs.run_length))));
}

}  // namespace trekora::py::bodies
