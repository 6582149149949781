// Activity counts, transitions and daily percentages.
#include "core/measures/activity.hpp"
#include "bindings/binding.hpp"

#include <vector>

namespace trekora::py {

namespace bodies {

PyObject* activity_counts(Args& a) {
  // Only column 0 is an array; argument 1 is the activity count, read as a scalar.
  auto columns = a.imported_columns(1);
  const auto n_activities = a.scalar<std::uint64_t>(1);
  // The codes are copied into a vector of their own before the GIL is released.
  const std::vector<std::uint32_t> codes = a.column<std::uint32_t>(0, columns).copy();
  return vec_to_arrow_object(unwrap(without_gil([&] { return measures::activity_code_counts(codes, n_activities); })));
}

PyObject* activity_transition_counts(Args& a) {
  auto columns = a.imported_columns(3);
  const auto n_activities = a.scalar<std::uint64_t>(3);
  // Indices and ends come through index_column as owned vectors and give the per-user layout of
  // the codes.
  const std::vector<std::uint64_t> indices = a.index_column(1, columns);
  const std::vector<std::uint64_t> ends = a.index_column(2, columns);
  const std::vector<std::uint32_t> codes = a.column<std::uint32_t>(0, columns).copy();
  return vec_to_arrow_object(
      unwrap(without_gil([&] { return measures::activity_transition_matrix(codes, indices, ends, n_activities); })));
}

PyObject* daily_activity_percentages(Args& a) {
  auto columns = a.imported_columns(4);
  const auto n_activities = a.scalar<std::uint64_t>(4);
  const auto bin_size_minutes = a.scalar<std::uint64_t>(5);
  const std::vector<std::uint32_t> codes = a.column<std::uint32_t>(0, columns).copy();
  const std::vector<std::int64_t> starts = a.column<std::int64_t>(1, columns).copy();
  const std::vector<std::int64_t> ends = a.column<std::int64_t>(2, columns).copy();
  // The validity flags are bit-packed booleans, so they are unpacked to one byte per row for the
  // kernel.
  const std::vector<std::uint8_t> valid = a.column<bool>(3, columns).unpack();
  return vec_to_arrow_object(unwrap(without_gil([&] {
    // The kernel checks the counts and the bin size, and unwrap reports any failure.
    return measures::daily_activity_percentage_matrix(codes, starts, ends, valid, n_activities, bin_size_minutes);
  })));
}

}  // namespace bodies

}  // namespace trekora::py
