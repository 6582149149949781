// Gap filling of per-user trajectories, in both layouts.
#include "core/trajectory/interpolate.hpp"
#include "bindings/binding.hpp"
#include "bindings/trajectory/configs.hpp"
#include "bindings/trajectory/tracks.hpp"

#include <utility>

namespace trekora::py {

namespace {

// Both layouts share this body: the track arrays are imported first, then the config, which sits
// at 5 after the indexed layout's five arrays and at 4 after the presorted four. The columns are
// narrowed and the sampling rate is checked before the kernel runs without the lock.
PyObject* interpolate_trajectory(Args& a, TrackLayout layout) {
  ImportedTrack imported = import_track(a, layout);
  const std::size_t config_position = layout == TrackLayout::Indexed ? 5 : 4;
  const auto config = a.config<trajectory::InterpolationConfig>(config_position);
  const TrackInput track = narrow_track(a, std::move(imported));
  unwrap(trajectory::check_sampling_rate(config.sampling_rate_s));
  trajectory::InterpolatedPoints points =
      without_gil([&] { return trajectory::interpolate_trajectories(track.ranges(), track.columns(), config); });
  // Returns latitudes, longitudes and millisecond times as Arrow arrays, and the users as a NumPy
  // array.
  return tuple_of(
      owned(vec_to_arrow_object(std::move(points.latitudes))), owned(vec_to_arrow_object(std::move(points.longitudes))),
      owned(vec_to_arrow_object(std::move(points.times_ms))), owned(vec_to_numpy_array(std::move(points.users))));
}

}  // namespace

namespace bodies {

PyObject* interpolate_trajectory_indexed(Args& a) { return interpolate_trajectory(a, TrackLayout::Indexed); }

PyObject* interpolate_trajectory_presorted(Args& a) { return interpolate_trajectory(a, TrackLayout::Presorted); }

}  // namespace bodies

}  // namespace trekora::py
