// Temporary stand-in for the shared binding frame of the per-user measures.
#pragma once

#include "bindings/binding.hpp"
#include "core/grouping/for_each_user.hpp"
#include "core/measures/frame_placeholder.hpp"

#include <span>

namespace trekora::py {

inline measures::RowMask mask_span(const RowValidityMask& mask) {
  return mask ? measures::RowMask(*mask) : measures::RowMask();
}

// "range ends must be monotonically non-decreasing", "range end must be
// within array bounds".
inline void check_presorted_ends(std::uint64_t n, IndexView ends) {
  if (grouping::ValidationError error = grouping::validate_presorted_ends(n, ends)) refuse_value(std::move(*error));
}

inline void check_same_length(std::uint64_t latitudes, std::uint64_t longitudes) {
  if (latitudes != longitudes) refuse_value("latitudes and longitudes must have the same length");
}

// A user-level f64 vector as a Float64 Array object; the same for u64.
template <class T>
PyObject* per_user_arrow(std::vector<T>&& values) {
  return vec_to_arrow_object(std::move(values));
}

template <class T>
PyObject* user_offsets_result(grouping::UserOffsets<T>&& flat) {
  return tuple_of(owned(vec_to_numpy_array(std::move(flat.starts))), owned(vec_to_numpy_array(std::move(flat.ends))),
                  owned(vec_to_arrow_object(std::move(flat.values))));
}

}  // namespace trekora::py

namespace trekora::py {

// Coordinate columns taken by a body, with the row validity of both.
struct TakenCoordinates {
  ArrowColumn<double> latitudes;
  ArrowColumn<double> longitudes;
  RowValidityMask valid;

  measures::CoordinateColumns view() const { return {latitudes.span(), longitudes.span(), mask_span(valid)}; }
};

}  // namespace trekora::py
