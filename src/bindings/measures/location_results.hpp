// Result shapes of the location-ranking measures, as Python objects.
#pragma once

#include "bindings/binding.hpp"
#include "core/measures/frequency_rank.hpp"
#include "core/measures/recency_rank.hpp"

#include <utility>

namespace trekora::py {

// (latitudes, longitudes, ranks, user_index): three Arrow arrays (Float64,
// Float64, UInt64) and a NumPy uint64 array.
inline PyObject* ranked_locations_result(measures::RankedLocations&& ranked) {
  return tuple_of(
      owned(vec_to_arrow_object(std::move(ranked.latitudes))), owned(vec_to_arrow_object(std::move(ranked.longitudes))),
      owned(vec_to_arrow_object(std::move(ranked.ranks))), owned(vec_to_numpy_array(std::move(ranked.user_index))));
}

// (latitudes, longitudes, frequencies, user_index, user_starts, user_ends,
// mean_frequency_by_rank).
inline PyObject* location_frequency_result(measures::LocationFrequencyTable&& table) {
  return tuple_of(
      owned(vec_to_arrow_object(std::move(table.latitudes))), owned(vec_to_arrow_object(std::move(table.longitudes))),
      owned(vec_to_arrow_object(std::move(table.frequencies))), owned(vec_to_numpy_array(std::move(table.user_index))),
      owned(vec_to_numpy_array(std::move(table.user_starts))), owned(vec_to_numpy_array(std::move(table.user_ends))),
      owned(vec_to_arrow_object(std::move(table.mean_frequency_by_rank))));
}

}  // namespace trekora::py
