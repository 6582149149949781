/*
 * Binds H3 cluster labelling: the coordinate columns and per-group ends go to the geo kernel
 * without the GIL, and its labels come back as an Arrow object.
 */
#include "core/geo/h3_components.hpp"
#include "bindings/binding.hpp"
#include "core/geo/h3_cells.hpp"

namespace trekora::py::bodies {

PyObject* h3_cluster_labels_arrow(Args& a) {
  auto columns = a.imported_columns(3);
  const auto resolution = a.scalar<std::uint8_t>(3);
  const auto min_samples = a.scalar<std::uint64_t>(4);
  // The resolution is a uint8, so it can never be below 0 and only the upper bound needs checking.
  if (resolution > geo::kMaxH3Resolution) refuse_value("H3 resolution must be between 0 and 15");
  const auto lat = a.column<double>(0, columns);
  const auto lng = a.column<double>(1, columns);
  // A private copy: the grouping must not change under the kernels.
  const auto ends_column = a.column<std::uint64_t>(2, columns);
  const std::vector<std::uint64_t> ends(ends_column.span().begin(), ends_column.span().end());

  return vec_to_arrow_object(unwrap(
      without_gil([&] { return geo::h3_cluster_labels(lat.span(), lng.span(), ends, resolution, min_samples); })));
}

}  // namespace trekora::py::bodies
