/*
 * Computes great-circle distances with the haversine formula, either for one pair of points in
 * kilometres or element-wise over four NumPy arrays without the GIL.
 */
#include "core/geo/haversine.hpp"
#include "bindings/binding.hpp"

namespace trekora::py::bodies {

PyObject* haversine_km(Args& a) {
  const auto lat1 = a.scalar<double>(0);
  const auto lon1 = a.scalar<double>(1);
  const auto lat2 = a.scalar<double>(2);
  const auto lon2 = a.scalar<double>(3);
  return to_python(geo::haversine_distance_km(lat1, lon1, lat2, lon2));
}

PyObject* haversine_m_batch(Args& a) {
  const auto lat1 = a.numpy<double>(0);
  const auto lng1 = a.numpy<double>(1);
  const auto lat2 = a.numpy<double>(2);
  const auto lng2 = a.numpy<double>(3);
  const auto lat1_values = lat1.values();
  const auto lng1_values = lng1.values();
  const auto lat2_values = lat2.values();
  const auto lng2_values = lng2.values();
  // Every length is compared with that of lat1. For example, sizes 3, 3, 2, 3 are refused before
  // any distance is computed.
  const std::size_t n = lat1_values.size();
  if (lng1_values.size() != n || lat2_values.size() != n || lng2_values.size() != n) {
    refuse_value("lat1, lng1, lat2, and lng2 must have the same length");
  }
  return vec_to_numpy_array(
      without_gil([&] { return geo::haversine_m_batch(lat1_values, lng1_values, lat2_values, lng2_values); }));
}

}  // namespace trekora::py::bodies
