#include "bindings/binding.hpp"
#include "bindings/arrow/adapters.hpp"
#include "bindings/frame/gil.hpp"
#include "core/geo/h3_cells.hpp"
#include "core/geo/h3_components.hpp"

namespace trekora::py::bodies {

PyObject* h3_cluster_labels_arrow(Args& a) {
  namespace h3 = geo;
  ImportedArray latitudes = import_arrow_argument(a, 0);
  ImportedArray longitudes = import_arrow_argument(a, 1);
  ImportedArray group_ends = import_arrow_argument(a, 2);
  const std::uint8_t resolution = a.u8(3);
  const std::uint64_t min_samples = a.u64(4);
  if (resolution > h3::kMaxH3Resolution) throw DeferredError::value_error("H3 resolution must be between 0 and 15");
  const ArrowColumn<double> lat = extract_float64_column(std::move(latitudes), "latitudes");
  const ArrowColumn<double> lng = extract_float64_column(std::move(longitudes), "longitudes");
  const ArrowColumn<std::uint64_t> ends_column = extract_uint64_column(std::move(group_ends), "group_ends");
  const auto ends_view = ends_column.span();
  const std::vector<std::uint64_t> ends(ends_view.begin(), ends_view.end());

  auto labels = without_gil(
      [&] { return h3::h3_cluster_labels(lat.span(), lng.span(), ends, resolution, min_samples); });
  if (auto* message = std::get_if<std::string>(&labels)) throw DeferredError::value_error(std::move(*message));
  return wrap_array(int32_vec_to_arrow_array(std::get<std::vector<std::int32_t>>(std::move(labels))));
}

}  // namespace trekora::py::bodies
