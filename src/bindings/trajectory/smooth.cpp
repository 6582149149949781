// Kalman smoothing of per-user trajectories, in both layouts.
#include "core/trajectory/smooth.hpp"
#include "bindings/binding.hpp"
#include "bindings/trajectory/configs.hpp"
#include "bindings/trajectory/tracks.hpp"

#include <utility>

namespace trekora::py {

namespace {

// Both layouts share this body; the config sits after the track arrays, at 5 for indexed and 4 for
// presorted, and is converted before the columns are narrowed.
PyObject* smooth_trajectory(Args& a, TrackLayout layout) {
  ImportedTrack imported = import_track(a, layout);
  const std::size_t config_position = layout == TrackLayout::Indexed ? 5 : 4;
  const auto config = a.config<trajectory::SmoothConfig>(config_position);
  const TrackInput track = narrow_track(a, std::move(imported));
  trajectory::SmoothedTrack smoothed = without_gil([&] {
    // Indexed tracks are written back by row, which needs the row count, while presorted tracks
    // are smoothed in the order of their ranges.
    return layout == TrackLayout::Indexed
               ? trajectory::smooth_trajectories_by_row(track.ranges(), track.columns(), track.row_count(), config)
               : trajectory::smooth_trajectories_in_order(track.ranges(), track.columns(), config);
  });
  // Returns the smoothed latitudes and longitudes as Arrow arrays.
  return tuple_of(owned(vec_to_arrow_object(std::move(smoothed.latitudes))),
                  owned(vec_to_arrow_object(std::move(smoothed.longitudes))));
}

}  // namespace

namespace bodies {

PyObject* smooth_trajectory_indexed(Args& a) { return smooth_trajectory(a, TrackLayout::Indexed); }

PyObject* smooth_trajectory_presorted(Args& a) { return smooth_trajectory(a, TrackLayout::Presorted); }

}  // namespace bodies

}  // namespace trekora::py
