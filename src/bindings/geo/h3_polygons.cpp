#include "bindings/binding.hpp"
#include "core/geo/h3_cells.hpp"
#include "core/geo/h3_polygons.hpp"

namespace trekora::py::bodies {

namespace {

namespace h3 = geo;

h3::LngLat convert_pair(PyObject* object) {
  if (!PyTuple_Check(object)) throw DeferredError::type_error(cast_message(object, "PyTuple"));
  expect_tuple_size(object, 2);
  const double lng = to_f64(PyTuple_GET_ITEM(object, 0));
  const double lat = to_f64(PyTuple_GET_ITEM(object, 1));
  return {lng, lat};
}

std::vector<h3::Polygon> convert_polygons(PyObject* object) {
  return sequence_to_vector<h3::Polygon>(object, [](PyObject* polygon) {
    return sequence_to_vector<h3::Ring>(polygon, [](PyObject* ring) {
      return sequence_to_vector<h3::LngLat>(ring, convert_pair);
    });
  });
}

PyObject* ring_to_python(const h3::Ring& ring) {
  return list_from(ring, [](const h3::LngLat& vertex) { return Py_BuildValue("(dd)", vertex.lng, vertex.lat); });
}

}  // namespace

PyObject* h3_polygons_to_cells(Args& a) {
  const std::vector<h3::Polygon> polygons = a.convert(0, convert_polygons);
  const auto resolution = a.scalar<std::uint8_t>(1);
  if (auto message = h3::validate_h3_resolution(resolution)) refuse_value(std::move(*message));
  auto cover = without_gil([&] { return h3::h3_polygons_to_cells(polygons, resolution); });
  if (auto* message = std::get_if<std::string>(&cover)) refuse_value(std::move(*message));
  return uint64_vec_to_python_list(std::get<std::vector<std::uint64_t>>(cover));
}

PyObject* h3_cells_to_boundaries(Args& a) {
  const std::vector<std::uint64_t> cells = a.sequence<std::uint64_t>(0);
  auto boundaries = without_gil([&] { return h3::h3_cells_to_boundaries(cells); });
  if (auto* invalid = std::get_if<h3::InvalidCell>(&boundaries)) {
    refuse_value("invalid cell index (got Some(" + std::to_string(invalid->index) + ")): " +
                 std::string(invalid->reason));
  }
  return list_from(std::get<std::vector<h3::Ring>>(boundaries), ring_to_python);
}

}  // namespace trekora::py::bodies
