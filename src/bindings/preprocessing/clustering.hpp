// cluster_standardized_kmeans_arrow: multi-start k-means of two Arrow
// feature columns.
#pragma once

#include "bindings/frame/args.hpp"

namespace trekora::py::bodies {

PyObject* cluster_standardized_kmeans_arrow(Args& a);

}  // namespace trekora::py::bodies
