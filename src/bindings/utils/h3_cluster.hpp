// h3_cluster_labels_arrow: density components on the H3 grid, per group.
#pragma once

#include "bindings/frame/args.hpp"

namespace trekora::py::bodies {

PyObject* h3_cluster_labels_arrow(Args& a);

}  // namespace trekora::py::bodies
