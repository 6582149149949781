// Timestamp columns of any unit, as the time kernels read them.
#pragma once

#include "bindings/arrow/adapters.hpp"

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace trekora::py {

// A Timestamp column of any unit as signed 64-bit values since the epoch.
// Without nulls the values are the column's own; with nulls they are a copy
// in which every null row holds the smallest 64-bit value, the null marker
// of the time kernels.
class TimestampColumn {
 public:
  TimestampColumn(ArrowColumn<std::int64_t> column, arrow::TimeUnit unit);

  arrow::TimeUnit unit() const { return unit_; }
  std::span<const std::int64_t> values() const { return with_nulls_marked_ ? std::span(marked_) : column_.span(); }
  std::uint64_t size() const { return column_.length; }
  const ValidityBits& validity() const { return column_.validity; }

 private:
  ArrowColumn<std::int64_t> column_;
  arrow::TimeUnit unit_;
  bool with_nulls_marked_ = false;
  std::vector<std::int64_t> marked_;
};

// Any Timestamp array, else "expected timestamp Arrow array for {name}".
// Takes over `imported`.
TimestampColumn extract_timestamps_column(ImportedArray&& imported, std::string_view name);

}  // namespace trekora::py
