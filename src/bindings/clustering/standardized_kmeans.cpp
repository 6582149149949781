// The columns are checked with the interpreter lock held; the clustering runs
// without it, on the calling thread only.
#include "core/clustering/standardized_kmeans.hpp"
#include "bindings/binding.hpp"

namespace trekora::py::bodies {

PyObject* cluster_standardized_kmeans_arrow(Args& a) {
  auto columns = a.imported_columns(2);
  const clustering::StandardizedKMeansSettings settings{a.scalar<std::uint64_t>(2), a.scalar<std::uint64_t>(3),
                                                        a.scalar<double>(4), a.scalar<std::uint64_t>(5),
                                                        a.scalar<std::uint64_t>(6)};
  const auto first = a.column<double>(0, columns);
  const auto second = a.column<double>(1, columns);
  if (first.length != second.length) refuse_value("first and second must have the same length");
  return vec_to_arrow_object(unwrap(
      without_gil([&] { return clustering::cluster_standardized_kmeans(first.span(), second.span(), settings); })));
}

}  // namespace trekora::py::bodies
