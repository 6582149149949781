/*
 * Turns an imported Arrow array into a TimestampColumn. The extractor refuses non-Timestamp
 * arrays, keeps the unit and views the data as int64. The constructor copies the values only when
 * the column has nulls, writing grouping::kNullTime into each null row.
 */
#include "bindings/arrow/timestamp_column.hpp"

#include "core/grouping/time_ordering.hpp"

#include <string>
#include <utility>

namespace trekora::py {

TimestampColumn::TimestampColumn(ArrowColumn<std::int64_t> column, arrow::TimeUnit unit)
    : column_(std::move(column)), unit_(unit) {
  // Without nulls nothing is copied, and values() hands out the column's own span.
  if (!column_.has_nulls()) return;
  with_nulls_marked_ = true;
  marked_.resize(column_.length);
  for (std::uint64_t i = 0; i < column_.length; ++i)
    marked_[i] = column_.is_valid(i) ? column_[i] : grouping::kNullTime;
}

TimestampColumn extract_timestamps_column(ImportedArray&& imported, std::string_view name) {
  ImportedArray taken = std::move(imported);
  if (taken.type().id != arrow::TypeId::Timestamp) {
    throw DeferredError::value_error("expected timestamp Arrow array for " + std::string(name));
  }
  const arrow::TimeUnit unit = taken.type().unit;
  return TimestampColumn(column_view<std::int64_t>(std::move(taken)), unit);
}

}  // namespace trekora::py
