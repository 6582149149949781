#include "bindings/binding.hpp"
#include "bindings/arrow/adapters.hpp"
#include "bindings/frame/gil.hpp"
#include "bindings/numpy/numpy_adapter.hpp"
#include "core/geo/h3_cells.hpp"

namespace trekora::py::bodies {

namespace {

namespace h3 = geo;

void check_resolution(std::uint8_t resolution) {
  if (auto message = h3::validate_h3_resolution(resolution)) throw DeferredError::value_error(std::move(*message));
}

// Rows are paired by position, so a shorter column would silently drop the
// other's tail.
void check_same_length(std::uint64_t latitudes, std::uint64_t longitudes) {
  if (latitudes != longitudes) {
    throw DeferredError::value_error("latitudes and longitudes must have the same length");
  }
}

h3::RowMask as_row_mask(const RowValidityMask& mask) {
  return mask ? h3::RowMask(*mask) : h3::RowMask();
}

// The coordinate columns of the Arrow forms, in the order their checks run.
struct Coordinates {
  ArrowColumn<double> lat;
  ArrowColumn<double> lng;
  std::uint8_t resolution;
  RowValidityMask valid;
};

Coordinates take_coordinates(Args& a) {
  ImportedArray latitudes = import_arrow_argument(a, 0);
  ImportedArray longitudes = import_arrow_argument(a, 1);
  const std::uint8_t resolution = a.u8(2);
  check_resolution(resolution);
  Coordinates c{extract_float64_column_nullable(std::move(latitudes), "latitudes"),
                extract_float64_column_nullable(std::move(longitudes), "longitudes"), resolution, std::nullopt};
  check_same_length(c.lat.length, c.lng.length);
  c.valid = coordinate_validity_mask({c.lat.validity, c.lng.validity});
  return c;
}

}  // namespace

PyObject* latlng_to_h3_arrow(Args& a) {
  const Coordinates c = take_coordinates(a);
  std::vector<std::uint64_t> cells = without_gil(
      [&] { return h3::latlng_to_h3_cells(c.lat.span(), c.lng.span(), c.resolution, as_row_mask(c.valid)); });
  return wrap_array(uint64_vec_to_arrow_array_max_as_null(std::move(cells)));
}

PyObject* latlng_to_h3_numpy(Args& a) {
  const NumpyFloat64 latitudes = borrow_numpy_float64_array(a, 0);
  const NumpyFloat64 longitudes = borrow_numpy_float64_array(a, 1);
  const std::uint8_t resolution = a.u8(2);
  check_resolution(resolution);
  const auto lat = latitudes.values();
  const auto lng = longitudes.values();
  check_same_length(lat.size(), lng.size());
  std::vector<std::uint64_t> cells = without_gil([&] { return h3::latlng_to_h3_cells(lat, lng, resolution); });
  return uint64_vec_to_numpy_array(std::move(cells));
}

PyObject* latlng_to_h3_centered_arrow(Args& a) {
  const Coordinates c = take_coordinates(a);
  h3::CentredCells out = without_gil(
      [&] { return h3::latlng_to_h3_centered(c.lat.span(), c.lng.span(), c.resolution, as_row_mask(c.valid)); });
  Ref cell = Ref::steal(wrap_array(uint64_vec_to_arrow_array_max_as_null(std::move(out.cell))));
  Ref lat = Ref::steal(wrap_array(float64_vec_to_arrow_array_finite_or_null(std::move(out.center_lat))));
  Ref lng = Ref::steal(wrap_array(float64_vec_to_arrow_array_finite_or_null(std::move(out.center_lng))));
  return tuple_of(std::move(cell), std::move(lat), std::move(lng));
}

PyObject* h3_to_latlng_arrow(Args& a) {
  const ArrowColumn<std::uint64_t> cells = extract_uint64_column_nullable(import_arrow_argument(a, 0), "cells");
  const RowValidityMask valid = coordinate_validity_mask({cells.validity});
  h3::CellCentres out = without_gil([&] { return h3::h3_cells_to_latlng(cells.span(), as_row_mask(valid)); });
  Ref lat = Ref::steal(wrap_array(float64_vec_to_arrow_array_finite_or_null(std::move(out.lat))));
  Ref lng = Ref::steal(wrap_array(float64_vec_to_arrow_array_finite_or_null(std::move(out.lng))));
  return tuple_of(std::move(lat), std::move(lng));
}

}  // namespace trekora::py::bodies
