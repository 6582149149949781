#include "bindings/binding.hpp"
#include "bindings/frame/gil.hpp"
#include "bindings/numpy/numpy_adapter.hpp"
#include "core/geo/haversine.hpp"

namespace trekora::py::bodies {

namespace haversine = geo;

PyObject* haversine_km(Args& a) {
  const double lat1 = a.f64(0);
  const double lon1 = a.f64(1);
  const double lat2 = a.f64(2);
  const double lon2 = a.f64(3);
  return check(PyFloat_FromDouble(haversine::haversine_distance_km(lat1, lon1, lat2, lon2)));
}

PyObject* haversine_m_batch(Args& a) {
  const NumpyFloat64 lat1 = borrow_numpy_float64_array(a, 0);
  const NumpyFloat64 lng1 = borrow_numpy_float64_array(a, 1);
  const NumpyFloat64 lat2 = borrow_numpy_float64_array(a, 2);
  const NumpyFloat64 lng2 = borrow_numpy_float64_array(a, 3);
  const auto lat1_values = lat1.values();
  const auto lng1_values = lng1.values();
  const auto lat2_values = lat2.values();
  const auto lng2_values = lng2.values();
  const std::size_t n = lat1_values.size();
  if (lng1_values.size() != n || lat2_values.size() != n || lng2_values.size() != n) {
    throw DeferredError::value_error("lat1, lng1, lat2, and lng2 must have the same length");
  }
  std::vector<double> metres = without_gil(
      [&] { return haversine::haversine_m_batch(lat1_values, lng1_values, lat2_values, lng2_values); });
  return float64_vec_to_numpy_array(std::move(metres));
}

}  // namespace trekora::py::bodies
