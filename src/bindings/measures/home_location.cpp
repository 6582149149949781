// Home location of each user from its night rows.
#include "bindings/binding.hpp"
#include "bindings/measures/placeholder_frame.hpp"
#include "core/measures/home_location.hpp"

#include <utility>

namespace trekora::py {

namespace {

// The hours are named "times" in their messages.
constexpr const char* kHoursName = "times";

void check_hours_length(std::uint64_t latitudes, std::uint64_t hours) {
  if (latitudes != hours) refuse_value("latitudes, longitudes, and time values must have the same length");
}

PyObject* home_result(measures::HomeLocations&& homes) {
  return tuple_of(owned(vec_to_arrow_object(std::move(homes.latitudes))),
                  owned(vec_to_arrow_object(std::move(homes.longitudes))));
}

}  // namespace

namespace bodies {

PyObject* home_location_indexed(Args& a) {
  ImportedArray latitudes = a.imported(0);
  ImportedArray longitudes = a.imported(1);
  ImportedArray hours_column = a.imported(2);
  ImportedArray indices_column = a.imported(3);
  ImportedArray ends_column = a.imported(4);
  const measures::NightWindow night{a.scalar<double>(5), a.scalar<double>(6)};
  TakenCoordinates coordinates;
  coordinates.latitudes = extract_float64_column_nullable(std::move(latitudes), a.name(0));
  coordinates.longitudes = extract_float64_column_nullable(std::move(longitudes), a.name(1));
  const auto hours = extract_float64_column_nullable(std::move(hours_column), kHoursName);
  check_same_length(coordinates.latitudes.length, coordinates.longitudes.length);
  check_hours_length(coordinates.latitudes.length, hours.length);
  const IndexArray indices = extract_index_array(indices_column);
  const IndexArray ends = extract_index_array(ends_column);
  check_indexed_ranges(coordinates.latitudes.length, indices, ends);
  coordinates.valid = coordinate_validity_mask(coordinates.latitudes, coordinates.longitudes, hours);
  const auto ranges = grouping::UserRanges::indexed_by(indices, ends);
  return home_result(
      unwrap(without_gil([&] { return measures::home_locations(coordinates.view(), hours.span(), ranges, night); })));
}

PyObject* home_location_presorted(Args& a) {
  ImportedArray latitudes = a.imported(0);
  ImportedArray longitudes = a.imported(1);
  ImportedArray hours_column = a.imported(2);
  ImportedArray ends_column = a.imported(3);
  const measures::NightWindow night{a.scalar<double>(4), a.scalar<double>(5)};
  TakenCoordinates coordinates;
  coordinates.latitudes = extract_float64_column(std::move(latitudes), a.name(0));
  coordinates.longitudes = extract_float64_column(std::move(longitudes), a.name(1));
  const auto hours = extract_float64_column(std::move(hours_column), kHoursName);
  check_same_length(coordinates.latitudes.length, coordinates.longitudes.length);
  check_hours_length(coordinates.latitudes.length, hours.length);
  const IndexArray ends = extract_index_array(ends_column);
  check_presorted_ends(coordinates.latitudes.length, ends);
  const auto ranges = grouping::UserRanges::presorted(ends);
  return home_result(
      unwrap(without_gil([&] { return measures::home_locations(coordinates.view(), hours.span(), ranges, night); })));
}

}  // namespace bodies

}  // namespace trekora::py
