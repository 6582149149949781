// cluster_kmeans, cluster_gmm: labels of scalar values.
#pragma once

#include "bindings/frame/args.hpp"

namespace trekora::py::bodies {

PyObject* cluster_kmeans(Args& a);
PyObject* cluster_gmm(Args& a);

}  // namespace trekora::py::bodies
