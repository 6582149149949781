// Space-time visitation density rows from factorised stays.
#include "core/collective/mean_area_volume.hpp"
#include "bindings/binding.hpp"

namespace trekora::py::bodies {

namespace {

// A timestamp column of microsecond unit, any or no time zone, nulls kept.
ArrowColumn<std::int64_t> timestamp_us_column(ImportedArray&& imported, std::string_view name) {
  // Only the type id and unit are checked, so any time zone or none passes.
  if (imported.type().id != arrow::TypeId::Timestamp || imported.type().unit != arrow::TimeUnit::Microsecond) {
    refuse_value("expected timestamp[us] Arrow array for " + std::string(name));
  }
  return column_view<std::int64_t>(std::move(imported));
}

}  // namespace

PyObject* mean_area_volume_arrow(Args& a) {
  auto columns = a.imported_columns(4);
  const auto areas = a.column<std::uint32_t>(0, columns, Nulls::Kept);
  const auto users = a.column<std::uint32_t>(1, columns, Nulls::Kept);
  // The timestamp columns are moved out of columns by position, so columns[2] and columns[3] are
  // empty afterwards.
  const auto starts = timestamp_us_column(std::move(columns[2]), a.name(2));
  const auto ends = timestamp_us_column(std::move(columns[3]), a.name(3));
  // The length check runs inside the lambda and comes back as a refusal, which is unwrapped once
  // the lambda returns.
  collective::DensityRows rows = unwrap(without_gil([&]() -> common::Result<collective::DensityRows> {
    const std::uint64_t n = areas.length;
    if (users.length != n || starts.length != n || ends.length != n) {
      return common::refuse("area, user, start, and end arrays must have the same length");
    }
    // One mask combines all four validity bitmaps; when there is no mask, an empty span is passed
    // instead.
    const RowValidityMask valid =
        coordinate_validity_mask({areas.validity, users.validity, starts.validity, ends.validity});
    return collective::mean_area_volume(
        {areas.span(), users.span(), starts.span(), ends.span(),
         valid ? std::span<const std::uint8_t>(*valid) : std::span<const std::uint8_t>()});
  }));
  // Returns (area, minute, value) as Arrow objects.
  return tuple_of(owned(vec_to_arrow_object(std::move(rows.area))), owned(vec_to_arrow_object(std::move(rows.minute))),
                  owned(vec_to_arrow_object(std::move(rows.value))));
}

}  // namespace trekora::py::bodies
