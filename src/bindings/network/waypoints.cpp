// Thinning a waypoint sequence to an evenly spread budget of points.
#include "bindings/binding.hpp"
#include "core/routing/road_network.hpp"
#include "core/routing/waypoints.hpp"

#include <utility>

namespace trekora::py::bodies {

// Runs on the calling thread with the lock held and no Ctrl-C wrapper. The scalar budget at
// position 3 is read first.
PyObject* subsample_waypoints(Args& a) {
  auto columns = a.imported_columns(3);
  const auto max_points = a.scalar<std::uint64_t>(3);
  const auto lats = a.column<double>(0, columns);
  const auto lngs = a.column<double>(1, columns);
  const auto times = a.column<std::int64_t>(2, columns);
  unwrap(routing::check_same_length(lats.length, lngs.length, "lats and lngs"));
  // Both checks compare against lats, so all three columns end up the same length.
  unwrap(routing::check_same_length(lats.length, times.length, "coordinates and times"));
  // The result is used as returned, with no unwrap step.
  routing::Waypoints kept = routing::subsample_waypoints(lats.span(), lngs.span(), times.span(), max_points);
  return tuple_of(owned(vec_to_arrow_object(std::move(kept.lats))), owned(vec_to_arrow_object(std::move(kept.lngs))),
                  owned(vec_to_arrow_object(std::move(kept.times))));
}

}  // namespace trekora::py::bodies
