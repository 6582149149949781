// Stay-location detection over presorted ranges and the indexed layout.
#include "core/preprocessing/stay_locations.hpp"
#include "bindings/preprocessing/trajectory_args.hpp"

namespace trekora::py {

namespace {

using preprocessing::StayParameters;
using preprocessing::Trajectories;

// The four thresholds and the flag, converted in parameter order from `first`.
StayParameters stay_parameters(const Args& a, std::size_t first) {
  // The fields are set one statement at a time, so conversion errors name the lowest bad argument
  // first. With first 4, arguments 4 to 8 are radius, minutes, no-data minutes, minimum speed and
  // include_last.
  StayParameters p{};
  p.stop_radius_km = a.scalar<double>(first);
  p.minutes_for_a_stop = a.scalar<double>(first + 1);
  p.no_data_for_minutes = a.scalar<double>(first + 2);
  p.min_speed_kmh = a.scalar<double>(first + 3);
  p.include_last = a.scalar<bool>(first + 4);
  return p;
}

}  // namespace

namespace bodies {

// Returns lat, lon, and start and end in seconds as Arrow objects, plus the owner of each stay as
// a NumPy array.
PyObject* detect_stay_locations_batch_presorted(Args& a) {
  ImportedColumns columns = a.imported_columns(3);
  const auto ranges = row_ranges(a, 3);
  const StayParameters parameters = stay_parameters(a, 4);
  const PresortedColumns c = presorted_trajectory_columns(a, columns, true, ranges, Output::Lists);
  auto stays = without_gil([&] {
    return preprocessing::detect_stay_locations_batch(c.points(), Trajectories::of_ranges(ranges),
                                                      preprocessing::Unusable::Kept, parameters);
  });
  return tuple_of(owned(vec_to_arrow_object(std::move(stays.lat))), owned(vec_to_arrow_object(std::move(stays.lon))),
                  owned(vec_to_arrow_object(std::move(stays.start_s))),
                  owned(vec_to_arrow_object(std::move(stays.end_s))),
                  owned(vec_to_numpy_array(std::move(stays.owner))));
}

// Same result as the presorted version, except that start and end are in milliseconds.
PyObject* detect_stay_locations_batch_indexed(Args& a) {
  ImportedColumns columns = a.imported_columns(5);
  const StayParameters parameters = stay_parameters(a, 5);
  IndexedColumns c = indexed_trajectory_columns(a, columns);
  const grouping::UserRanges users = c.users();
  std::vector<std::int64_t> start_ms;
  std::vector<std::int64_t> end_ms;
  auto stays = without_gil([&] {
    auto found = preprocessing::detect_stay_locations_batch(c.points(), Trajectories::of_users(users),
                                                            preprocessing::Unusable::Skipped, parameters);
    // The conversion to milliseconds runs inside the lambda, so it too happens without the lock.
    // It writes start_ms and end_ms, which are captured by reference, and the seconds vectors are
    // left unused.
    start_ms = preprocessing::seconds_to_milliseconds(found.start_s);
    end_ms = preprocessing::seconds_to_milliseconds(found.end_s);
    return found;
  });
  return tuple_of(owned(vec_to_arrow_object(std::move(stays.lat))), owned(vec_to_arrow_object(std::move(stays.lon))),
                  owned(vec_to_arrow_object(std::move(start_ms))), owned(vec_to_arrow_object(std::move(end_ms))),
                  owned(vec_to_numpy_array(std::move(stays.owner))));
}

}  // namespace bodies

}  // namespace trekora::py
