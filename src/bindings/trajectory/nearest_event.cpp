// The nearest reference event within a time window of each query point.
#include "core/trajectory/nearest_event.hpp"
#include "bindings/binding.hpp"

#include <utility>
#include <vector>

namespace trekora::py::bodies {

// All eight arguments are converted before any check. The consistency check then runs inside the
// lock-free section along with the search, and unwrap raises its error the same way as the
// search's.
PyObject* nearest_event_within_window(Args& a) {
  const auto query_lat = a.numpy<double>(0);
  const auto query_lng = a.numpy<double>(1);
  const auto query_time = a.numpy<std::int64_t>(2);
  const auto ref_lat = a.numpy<double>(3);
  const auto ref_lng = a.numpy<double>(4);
  const auto ref_time = a.numpy<std::int64_t>(5);
  const auto ref_index = a.numpy<std::int64_t>(6);
  const auto window_ms = a.scalar<std::int64_t>(7);
  const trajectory::EventQueries queries{query_lat.values(), query_lng.values(), query_time.values()};
  trajectory::ReferenceEvents events{ref_lat.values(), ref_lng.values(), ref_time.values(), {}};
  const std::span<const std::int64_t> borrowed_index = ref_index.values();
  // The original indices are copied into an owned vector, and the events refer to that copy rather
  // than to the NumPy buffer.
  const std::vector<std::int64_t> original_index(borrowed_index.begin(), borrowed_index.end());
  events.original_index = original_index;
  trajectory::EventMatches matches = unwrap(without_gil([&]() -> common::Result<trajectory::EventMatches> {
    TREKORA_TRY(trajectory::check_event_inputs(queries, events));
    return trajectory::nearest_events_within_window(queries, events, window_ms);
  }));
  // Returns the matched indices and distance_m as NumPy arrays.
  return tuple_of(owned(vec_to_numpy_array(std::move(matches.index))),
                  owned(vec_to_numpy_array(std::move(matches.distance_m))));
}

}  // namespace trekora::py::bodies
