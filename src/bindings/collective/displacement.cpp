// Square displacement of one pair of points and its mean over a population
// after a time lag.
#include "core/collective/displacement.hpp"
#include "bindings/binding.hpp"
#include "core/grouping/user_ranges.hpp"

#include <optional>
#include <span>
#include <utility>

namespace trekora::py::bodies {

// Arguments in order: start latitude, start longitude, then latitude and longitude after the lag.
PyObject* square_displacement_km2(Args& a) {
  const auto lat0 = a.scalar<double>(0);
  const auto lng0 = a.scalar<double>(1);
  const auto lat_t = a.scalar<double>(2);
  const auto lng_t = a.scalar<double>(3);
  return to_python(collective::square_displacement_km2(lat0, lng0, lat_t, lng_t));
}

PyObject* mean_square_displacement_indexed(Args& a) {
  // Arguments 0 to 4 are columns and argument 5 is delta_s, which is read before any column is
  // narrowed.
  auto columns = a.imported_columns(5);
  const auto delta_s = a.scalar<double>(5);
  const auto latitudes = a.column<double>(0, columns, Nulls::Kept);
  const auto longitudes = a.column<double>(1, columns, Nulls::Kept);
  const auto times_ms = a.column<std::int64_t>(2, columns, Nulls::Kept);
  if (latitudes.length != longitudes.length) refuse_value("latitudes and longitudes must have the same length");
  if (times_ms.length != latitudes.length) {
    refuse_value("latitudes, longitudes, and time values must have the same length");
  }
  // Arguments 3 and 4 give each user's row range; they are validated against the row count before
  // UserRanges reads them.
  const IndexArray indices = a.index_column(3, columns);
  const IndexArray ends = a.index_column(4, columns);
  unwrap(grouping::validate_indexed_ranges(latitudes.length, indices, ends));
  // The mask merges the null bits of the three columns; when none is produced, rows.valid stays
  // empty.
  const RowValidityMask valid = coordinate_time_validity_mask(latitudes, longitudes, times_ms);
  // A new vector in seconds, for example 1500 ms becomes 1.5 s.
  const std::vector<double> seconds = milliseconds_to_seconds(times_ms.span());
  collective::DisplacementRows rows{latitudes.span(), longitudes.span(), seconds, std::nullopt};
  if (valid) rows.valid = std::span<const std::uint8_t>(*valid);
  // Only the mean itself runs without the lock; every check above ran with it held.
  return to_python(unwrap(without_gil([&] {
    return collective::mean_square_displacement(rows, grouping::UserRanges::indexed_by(indices, ends), delta_s);
  })));
}

}  // namespace trekora::py::bodies
