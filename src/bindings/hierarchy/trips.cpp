// The trip hierarchy: trips, tours and tripleg lengths from timelines.
#include "core/hierarchy/trips.hpp"
#include "bindings/binding.hpp"

namespace trekora::py::bodies {

PyObject* trips_from_timeline(Args& a) {
  // Every argument is imported before any column is checked.
  auto columns = a.imported_columns(a.size());
  // Positions 0 to 6 are read as seven typed columns. imported_columns takes every argument
  // passed, so the number of imported columns follows the call.
  const auto uid_codes = a.column<std::uint32_t>(0, columns);
  const auto kind_codes = a.column<std::uint8_t>(1, columns);
  const auto activity = a.column<bool>(2, columns);
  const auto staypoint_ids = a.column<std::int64_t>(3, columns);
  const auto tripleg_ids = a.column<std::int64_t>(4, columns);
  const auto started = a.column<std::int64_t>(5, columns);
  const auto finished = a.column<std::int64_t>(6, columns);
  // Arrow stores booleans as one bit per row, but the kernel takes one byte per row, so the
  // activity column is unpacked first.
  const std::vector<std::uint8_t> activity_bytes = activity.unpack();
  hierarchy::Trips trips = unwrap(without_gil([&] {
    // The braced inputs are positional, so their order must match the fields of the kernel's input
    // struct.
    return hierarchy::build_trips_from_timeline({uid_codes.span(), kind_codes.span(), activity_bytes,
                                                 staypoint_ids.span(), tripleg_ids.span(), started.span(),
                                                 finished.span()});
  }));
  // The seven outputs come in a fixed tuple order; tripleg_offsets leaves as a NumPy array, while
  // the other six become Arrow objects.
  return tuple_of(owned(vec_to_arrow_object(std::move(trips.user))),
                  owned(vec_to_arrow_object(std::move(trips.started_us))),
                  owned(vec_to_arrow_object(std::move(trips.finished_us))),
                  owned(vec_to_arrow_object(std::move(trips.origin_staypoint))),
                  owned(vec_to_arrow_object(std::move(trips.destination_staypoint))),
                  owned(vec_to_numpy_array(std::move(trips.tripleg_offsets))),
                  owned(vec_to_arrow_object(std::move(trips.tripleg_ids))));
}

PyObject* tours_from_trips(Args& a) {
  // Every argument is imported before any column is checked.
  auto columns = a.imported_columns(a.size());
  // Six typed columns are read at positions 0 to 5, in the same order as the kernel's input
  // fields.
  const auto uid_codes = a.column<std::uint32_t>(0, columns);
  const auto trip_ids = a.column<std::int64_t>(1, columns);
  const auto started = a.column<std::int64_t>(2, columns);
  const auto finished = a.column<std::int64_t>(3, columns);
  const auto origins = a.column<std::int64_t>(4, columns);
  const auto destinations = a.column<std::int64_t>(5, columns);
  hierarchy::Tours tours = unwrap(without_gil([&] {
    return hierarchy::build_tours_from_trips(
        {uid_codes.span(), trip_ids.span(), started.span(), finished.span(), origins.span(), destinations.span()});
  }));
  // There are six outputs: trip_offsets is the NumPy one, and the rest are Arrow objects.
  return tuple_of(
      owned(vec_to_arrow_object(std::move(tours.user))), owned(vec_to_arrow_object(std::move(tours.started_us))),
      owned(vec_to_arrow_object(std::move(tours.finished_us))),
      owned(vec_to_arrow_object(std::move(tours.origin_location))),
      owned(vec_to_numpy_array(std::move(tours.trip_offsets))), owned(vec_to_arrow_object(std::move(tours.trip_ids))));
}

PyObject* tripleg_lengths_attributed(Args& a) {
  // Every argument is imported before any column is checked.
  auto columns = a.imported_columns(a.size());
  // Uid codes, segment ids, stop flags and coordinates are read at positions 0 to 4.
  const auto uid_codes = a.column<std::uint32_t>(0, columns);
  const auto segment_ids = a.column<std::int64_t>(1, columns);
  const auto is_stop = a.column<bool>(2, columns);
  const auto latitudes = a.column<double>(3, columns);
  const auto longitudes = a.column<double>(4, columns);
  // The bit-packed stop flags are unpacked to one byte per row, as the activity flags are above.
  const std::vector<std::uint8_t> stop_bytes = is_stop.unpack();
  hierarchy::SegmentLengths lengths = unwrap(without_gil([&] {
    return hierarchy::tripleg_lengths_attributed(
        {uid_codes.span(), segment_ids.span(), stop_bytes, latitudes.span(), longitudes.span()});
  }));
  // Three parallel arrays are returned: user, segment and length in kilometres.
  return tuple_of(owned(vec_to_arrow_object(std::move(lengths.user))),
                  owned(vec_to_arrow_object(std::move(lengths.segment))),
                  owned(vec_to_arrow_object(std::move(lengths.length_km))));
}

}  // namespace trekora::py::bodies
