/*
 * Converts nested Python sequences of polygons, rings and (lng, lat) tuples into geo polygons,
 * then asks the kernel for the H3 cells that cover them at a given resolution. The reverse call
 * turns cell ids into boundary rings, returned as lists of (lng, lat) tuples.
 */
#include "core/geo/h3_polygons.hpp"
#include "bindings/binding.hpp"
#include "core/geo/h3_cells.hpp"

namespace trekora::py::bodies {

namespace {

geo::LngLat convert_pair(PyObject* object) {
  if (!PyTuple_Check(object)) throw DeferredError::type_error(cast_message(object, "PyTuple"));
  expect_tuple_size(object, 2);
  const double lng = to_f64(PyTuple_GET_ITEM(object, 0));
  const double lat = to_f64(PyTuple_GET_ITEM(object, 1));
  // Longitude comes first in each pair, the same order that ring_to_python writes back.
  return {lng, lat};
}

std::vector<geo::Polygon> convert_polygons(PyObject* object) {
  return sequence_to_vector<geo::Polygon>(object, [](PyObject* polygon) {
    return sequence_to_vector<geo::Ring>(
        polygon, [](PyObject* ring) { return sequence_to_vector<geo::LngLat>(ring, convert_pair); });
  });
}

PyObject* ring_to_python(const geo::Ring& ring) {
  return list_from(ring, [](const geo::LngLat& vertex) { return Py_BuildValue("(dd)", vertex.lng, vertex.lat); });
}

}  // namespace

PyObject* h3_polygons_to_cells(Args& a) {
  // The polygons are converted while the GIL is still held, because conversion reads Python
  // objects; only the kernel runs without it.
  const std::vector<geo::Polygon> polygons = a.convert(0, convert_polygons);
  const auto resolution = a.scalar<std::uint8_t>(1);
  unwrap(geo::validate_h3_resolution(resolution));
  return uint64_vec_to_python_list(
      unwrap(without_gil([&] { return geo::h3_polygons_to_cells(polygons, resolution); })));
}

PyObject* h3_cells_to_boundaries(Args& a) {
  const std::vector<std::uint64_t> cells = a.sequence<std::uint64_t>(0);
  return list_from(unwrap(without_gil([&] { return geo::h3_cells_to_boundaries(cells); })), ring_to_python);
}

}  // namespace trekora::py::bodies
