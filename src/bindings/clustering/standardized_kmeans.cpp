// The columns are checked with the interpreter lock held; the clustering runs
// without it, on the calling thread only.
#include "bindings/binding.hpp"
#include "bindings/arrow/adapters.hpp"
#include "bindings/frame/gil.hpp"
#include "core/clustering/standardized_kmeans.hpp"

namespace trekora::py::bodies {

PyObject* cluster_standardized_kmeans_arrow(Args& a) {
  ImportedArray first_array = import_arrow_argument(a, 0);
  ImportedArray second_array = import_arrow_argument(a, 1);
  const clustering::StandardizedKMeansSettings settings{a.u64(2), a.u64(3), a.f64(4), a.u64(5), a.u64(6)};
  const ArrowColumn<double> first = extract_float64_column(std::move(first_array), "first");
  const ArrowColumn<double> second = extract_float64_column(std::move(second_array), "second");
  if (first.length != second.length) {
    throw DeferredError::value_error("first and second must have the same length");
  }
  clustering::StandardizedKMeansLabels result =
      without_gil([&] { return cluster_standardized_kmeans(first.span(), second.span(), settings); });
  if (result.error) throw DeferredError::value_error(std::move(*result.error));
  return vec_to_arrow_object(std::move(result.labels));
}

}  // namespace trekora::py::bodies
