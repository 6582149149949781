// Activity counts, transitions and daily percentages.
#include "bindings/binding.hpp"
#include "core/measures/activity.hpp"

#include <vector>

namespace trekora::py {

namespace {

// A private copy of a column's values: codes index the result tables.
template <class T>
std::vector<T> copied(const ArrowColumn<T>& column) {
  return {column.values, column.values + column.length};
}

}  // namespace

namespace bodies {

PyObject* activity_counts(Args& a) {
  auto columns = a.imported_columns(1);
  const auto n_activities = a.scalar<std::uint64_t>(1);
  const std::vector<std::uint32_t> codes = copied(a.column<std::uint32_t>(0, columns));
  return vec_to_arrow_object(
      unwrap(without_gil([&] { return measures::activity_code_counts(codes, n_activities); })));
}

PyObject* activity_transition_counts(Args& a) {
  auto columns = a.imported_columns(3);
  const auto n_activities = a.scalar<std::uint64_t>(3);
  const std::vector<std::uint64_t> indices = a.index_column(1, columns);
  const std::vector<std::uint64_t> ends = a.index_column(2, columns);
  const std::vector<std::uint32_t> codes = copied(a.column<std::uint32_t>(0, columns));
  return vec_to_arrow_object(unwrap(
      without_gil([&] { return measures::activity_transition_matrix(codes, indices, ends, n_activities); })));
}

PyObject* daily_activity_percentages(Args& a) {
  auto columns = a.imported_columns(4);
  const auto n_activities = a.scalar<std::uint64_t>(4);
  const auto bin_size_minutes = a.scalar<std::uint64_t>(5);
  const std::vector<std::uint32_t> codes = copied(a.column<std::uint32_t>(0, columns));
  const std::vector<std::int64_t> starts = copied(a.column<std::int64_t>(1, columns));
  const std::vector<std::int64_t> ends = copied(a.column<std::int64_t>(2, columns));
  const std::vector<std::uint8_t> valid = a.column<bool>(3, columns).unpack();
  return vec_to_arrow_object(unwrap(without_gil([&] {
    return measures::daily_activity_percentage_matrix(codes, starts, ends, valid, n_activities, bin_size_minutes);
  })));
}

}  // namespace bodies

}  // namespace trekora::py
