/*
 * Python entry points that turn latitude/longitude columns into H3 cell ids, optionally with each
 * cell's centre, and turn cell ids back into centre coordinates. The Arrow forms take their inputs
 * through take_coordinates, which imports both columns, validates the resolution, checks that the
 * lengths match and builds a row validity mask. as_row_mask then hands that mask to the geo
 * kernels. Every kernel runs without the GIL, and its vectors are then wrapped as Arrow arrays or
 * a NumPy array.
 */
#include "core/geo/h3_cells.hpp"
#include "bindings/binding.hpp"

namespace trekora::py::bodies {

namespace {

// Rows are paired by position, so a shorter column would silently drop the
// other's tail.
void check_same_length(std::uint64_t latitudes, std::uint64_t longitudes) {
  if (latitudes != longitudes) refuse_value("latitudes and longitudes must have the same length");
}

// An optional that holds no mask becomes a default RowMask, so the kernels always receive a
// RowMask value.
geo::RowMask as_row_mask(const RowValidityMask& mask) { return mask ? geo::RowMask(*mask) : geo::RowMask(); }

// The coordinate columns of the Arrow forms: both imported, then the
// resolution checked, then the column types.
struct Coordinates {
  ArrowColumn<double> lat;
  ArrowColumn<double> lng;
  std::uint8_t resolution;
  RowValidityMask valid;
};

Coordinates take_coordinates(Args& a) {
  auto columns = a.imported_columns(2);
  const auto resolution = a.scalar<std::uint8_t>(2);
  unwrap(geo::validate_h3_resolution(resolution));
  Coordinates c{a.column<double>(0, columns, Nulls::Kept), a.column<double>(1, columns, Nulls::Kept), resolution,
                std::nullopt};
  check_same_length(c.lat.length, c.lng.length);
  // The mask is built only after the length check, because it pairs the two columns row by row.
  c.valid = coordinate_validity_mask(c.lat, c.lng);
  return c;
}

}  // namespace

PyObject* latlng_to_h3_arrow(Args& a) {
  const Coordinates c = take_coordinates(a);
  // The lambda captures c by reference. Since c outlives the call, the spans it hands out stay
  // valid while the GIL is released.
  std::vector<std::uint64_t> cells = without_gil(
      [&] { return geo::latlng_to_h3_cells(c.lat.span(), c.lng.span(), c.resolution, as_row_mask(c.valid)); });
  return wrap_array(uint64_vec_to_arrow_array_max_as_null(std::move(cells)));
}

PyObject* latlng_to_h3_numpy(Args& a) {
  const auto latitudes = a.numpy<double>(0);
  const auto longitudes = a.numpy<double>(1);
  const auto resolution = a.scalar<std::uint8_t>(2);
  unwrap(geo::validate_h3_resolution(resolution));
  const auto lat = latitudes.values();
  const auto lng = longitudes.values();
  check_same_length(lat.size(), lng.size());
  // This form builds no validity mask and calls the kernel without one.
  return vec_to_numpy_array(without_gil([&] { return geo::latlng_to_h3_cells(lat, lng, resolution); }));
}

PyObject* latlng_to_h3_centered_arrow(Args& a) {
  const Coordinates c = take_coordinates(a);
  geo::CentredCells out = without_gil(
      [&] { return geo::latlng_to_h3_centered(c.lat.span(), c.lng.span(), c.resolution, as_row_mask(c.valid)); });
  return tuple_of(owned(wrap_array(uint64_vec_to_arrow_array_max_as_null(std::move(out.cell)))),
                  owned(wrap_array(float64_vec_to_arrow_array_finite_or_null(std::move(out.center_lat)))),
                  owned(wrap_array(float64_vec_to_arrow_array_finite_or_null(std::move(out.center_lng)))));
}

PyObject* h3_to_latlng_arrow(Args& a) {
  const auto cells = a.column<std::uint64_t>(0, Nulls::Kept);
  // The mask is built from the cell column alone.
  const RowValidityMask valid = coordinate_validity_mask(cells);
  geo::CellCentres out = without_gil([&] { return geo::h3_cells_to_latlng(cells.span(), as_row_mask(valid)); });
  return tuple_of(owned(wrap_array(float64_vec_to_arrow_array_finite_or_null(std::move(out.lat)))),
                  owned(wrap_array(float64_vec_to_arrow_array_finite_or_null(std::move(out.lng)))));
}

}  // namespace trekora::py::bodies
