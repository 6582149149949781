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
  ImportedArray codes_column = a.imported(0);
  const auto n_activities = a.scalar<std::uint64_t>(1);
  const std::vector<std::uint32_t> codes = copied(extract_uint32_column(std::move(codes_column), a.name(0)));
  return vec_to_arrow_object(
      unwrap(without_gil([&] { return measures::activity_code_counts(codes, n_activities); })));
}

PyObject* activity_transition_counts(Args& a) {
  ImportedArray codes_column = a.imported(0);
  ImportedArray indices_column = a.imported(1);
  ImportedArray ends_column = a.imported(2);
  const auto n_activities = a.scalar<std::uint64_t>(3);
  const IndexArray indices = extract_index_array(indices_column);
  const IndexArray ends = extract_index_array(ends_column);
  const std::vector<std::uint32_t> codes = copied(extract_uint32_column(std::move(codes_column), a.name(0)));
  return vec_to_arrow_object(unwrap(
      without_gil([&] { return measures::activity_transition_matrix(codes, indices, ends, n_activities); })));
}

PyObject* daily_activity_percentages(Args& a) {
  ImportedArray codes_column = a.imported(0);
  ImportedArray start_column = a.imported(1);
  ImportedArray end_column = a.imported(2);
  ImportedArray valid_column = a.imported(3);
  const auto n_activities = a.scalar<std::uint64_t>(4);
  const auto bin_size_minutes = a.scalar<std::uint64_t>(5);
  const std::vector<std::uint32_t> codes = copied(extract_uint32_column(std::move(codes_column), a.name(0)));
  const std::vector<std::int64_t> starts = copied(extract_int64_column(std::move(start_column), a.name(1)));
  const std::vector<std::int64_t> ends = copied(extract_int64_column(std::move(end_column), a.name(2)));
  const std::vector<std::uint8_t> valid = extract_bool_column(std::move(valid_column), a.name(3)).unpack();
  return vec_to_arrow_object(unwrap(without_gil([&] {
    return measures::daily_activity_percentage_matrix(codes, starts, ends, valid, n_activities, bin_size_minutes);
  })));
}

}  // namespace bodies

}  // namespace trekora::py
