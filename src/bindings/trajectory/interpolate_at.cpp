// Positions of every user at a list of query times, in both layouts.
#include "core/trajectory/interpolate_at.hpp"
#include "bindings/binding.hpp"
#include "bindings/trajectory/tracks.hpp"

#include <string>
#include <utility>

namespace trekora::py {

namespace {

// Both layouts share this body; the query times come right after the track arrays (5 for indexed,
// 4 for presorted), and the method name follows them.
PyObject* interpolate_at(Args& a, TrackLayout layout) {
  ImportedTrack imported = import_track(a, layout);
  const std::size_t queries_position = layout == TrackLayout::Indexed ? 5 : 4;
  const NumpyColumn<double> queries = a.numpy<double>(queries_position);
  const std::string method_name = a.scalar<std::string>(queries_position + 1);
  const std::span<const double> query_times_s = queries.values();
  const auto method = trajectory::interpolate_at_method_from_name(method_name);
  // The method name is refused before the track columns are narrowed, so an unknown name is
  // reported ahead of any column or grouping error.
  if (!method) refuse_value("unknown interpolate_at method: " + method_name);
  const TrackInput track = narrow_track(a, std::move(imported));
  trajectory::PositionsAt answers =
      without_gil([&] { return trajectory::interpolate_at(track.ranges(), track.columns(), query_times_s, *method); });
  // Returns the latitudes and longitudes as Arrow arrays and the found flags as a boolean NumPy
  // array.
  return tuple_of(owned(vec_to_arrow_object(std::move(answers.latitudes))),
                  owned(vec_to_arrow_object(std::move(answers.longitudes))),
                  owned(bool_vec_to_numpy_array(std::move(answers.found))));
}

}  // namespace

namespace bodies {

PyObject* interpolate_at_indexed(Args& a) { return interpolate_at(a, TrackLayout::Indexed); }

PyObject* interpolate_at_presorted(Args& a) { return interpolate_at(a, TrackLayout::Presorted); }

}  // namespace bodies

}  // namespace trekora::py
