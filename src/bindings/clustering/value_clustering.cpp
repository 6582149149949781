// Both functions keep the interpreter lock for the whole call; the k-means
// steps still spread over the worker pool, whose threads never touch Python.
// Ctrl-C cancels the fit all the same (bindings/frame/interrupt.hpp).
#include "core/clustering/value_clustering.hpp"
#include "bindings/binding.hpp"

#include <vector>

namespace trekora::py::bodies {

namespace {

// The arguments, converted in signature order.
struct ValueArguments {
  std::vector<double> values;
  clustering::ValueClusteringRequest request;
};

ValueArguments value_arguments(Args& a) {
  std::vector<double> values = a.sequence<double>(0);
  clustering::ValueClusteringRequest request{a.scalar<std::uint64_t>(1), a.scalar<std::uint64_t>(2),
                                             a.scalar<double>(3), a.scalar<std::uint64_t>(4)};
  return {std::move(values), request};
}

PyObject* labels_or_raise(clustering::ValueLabels&& result) {
  return uint64_vec_to_python_list(unwrap(std::move(result)));
}

}  // namespace

PyObject* cluster_kmeans(Args& a) {
  const ValueArguments arguments = value_arguments(a);
  return labels_or_raise(
      interruptible([&] { return clustering::kmeans_value_labels(arguments.values, arguments.request); }));
}

PyObject* cluster_gmm(Args& a) {
  const ValueArguments arguments = value_arguments(a);
  return labels_or_raise(
      interruptible([&] { return clustering::gaussian_mixture_value_labels(arguments.values, arguments.request); }));
}

}  // namespace trekora::py::bodies
