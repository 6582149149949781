// The trip hierarchy: trips, tours and tripleg lengths from timelines.
#include "bindings/binding.hpp"
#include "core/hierarchy/trips.hpp"

#include <vector>

namespace trekora::py::bodies {

namespace {

// Every argument is imported (and so converted) before any column is
// checked: a failing import reports first, whatever its position.
std::vector<ImportedArray> import_all(const Args& a) {
  std::vector<ImportedArray> columns;
  columns.reserve(a.size());
  for (std::size_t i = 0; i < a.size(); ++i) columns.push_back(a.imported(i));
  return columns;
}

template <class T>
ArrowColumn<T> take(const Args& a, std::vector<ImportedArray>& columns, std::size_t i) {
  return extract_column<T>(std::move(columns[i]), a.name(i), Nulls::Refused);
}

}  // namespace

PyObject* trips_from_timeline(Args& a) {
  auto columns = import_all(a);
  const auto uid_codes = take<std::uint32_t>(a, columns, 0);
  const auto kind_codes = take<std::uint8_t>(a, columns, 1);
  const auto activity = take<bool>(a, columns, 2);
  const auto staypoint_ids = take<std::int64_t>(a, columns, 3);
  const auto tripleg_ids = take<std::int64_t>(a, columns, 4);
  const auto started = take<std::int64_t>(a, columns, 5);
  const auto finished = take<std::int64_t>(a, columns, 6);
  const std::vector<std::uint8_t> activity_bytes = activity.unpack();
  hierarchy::Trips trips = unwrap(without_gil([&] {
    return hierarchy::build_trips_from_timeline({uid_codes.span(), kind_codes.span(), activity_bytes,
                                                 staypoint_ids.span(), tripleg_ids.span(), started.span(),
                                                 finished.span()});
  }));
  return tuple_of(owned(vec_to_arrow_object(std::move(trips.user))),
                  owned(vec_to_arrow_object(std::move(trips.started_us))),
                  owned(vec_to_arrow_object(std::move(trips.finished_us))),
                  owned(vec_to_arrow_object(std::move(trips.origin_staypoint))),
                  owned(vec_to_arrow_object(std::move(trips.destination_staypoint))),
                  owned(vec_to_numpy_array(std::move(trips.tripleg_offsets))),
                  owned(vec_to_arrow_object(std::move(trips.tripleg_ids))));
}

PyObject* tours_from_trips(Args& a) {
  auto columns = import_all(a);
  const auto uid_codes = take<std::uint32_t>(a, columns, 0);
  const auto trip_ids = take<std::int64_t>(a, columns, 1);
  const auto started = take<std::int64_t>(a, columns, 2);
  const auto finished = take<std::int64_t>(a, columns, 3);
  const auto origins = take<std::int64_t>(a, columns, 4);
  const auto destinations = take<std::int64_t>(a, columns, 5);
  hierarchy::Tours tours = unwrap(without_gil([&] {
    return hierarchy::build_tours_from_trips({uid_codes.span(), trip_ids.span(), started.span(), finished.span(),
                                              origins.span(), destinations.span()});
  }));
  return tuple_of(owned(vec_to_arrow_object(std::move(tours.user))),
                  owned(vec_to_arrow_object(std::move(tours.started_us))),
                  owned(vec_to_arrow_object(std::move(tours.finished_us))),
                  owned(vec_to_arrow_object(std::move(tours.origin_location))),
                  owned(vec_to_numpy_array(std::move(tours.trip_offsets))),
                  owned(vec_to_arrow_object(std::move(tours.trip_ids))));
}

PyObject* tripleg_lengths_attributed(Args& a) {
  auto columns = import_all(a);
  const auto uid_codes = take<std::uint32_t>(a, columns, 0);
  const auto segment_ids = take<std::int64_t>(a, columns, 1);
  const auto is_stop = take<bool>(a, columns, 2);
  const auto latitudes = take<double>(a, columns, 3);
  const auto longitudes = take<double>(a, columns, 4);
  const std::vector<std::uint8_t> stop_bytes = is_stop.unpack();
  hierarchy::SegmentLengths lengths = unwrap(without_gil([&] {
    return hierarchy::tripleg_lengths_attributed(
        {uid_codes.span(), segment_ids.span(), stop_bytes, latitudes.span(), longitudes.span()});
  }));
  return tuple_of(owned(vec_to_arrow_object(std::move(lengths.user))),
                  owned(vec_to_arrow_object(std::move(lengths.segment))),
                  owned(vec_to_arrow_object(std::move(lengths.length_km))));
}

}  // namespace trekora::py::bodies
