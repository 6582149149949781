// latlng_to_h3_arrow, latlng_to_h3_numpy, latlng_to_h3_centered_arrow,
// h3_to_latlng_arrow: H3 cells of points and cell centres.
#pragma once

#include "bindings/frame/args.hpp"

namespace trekora::py::bodies {

PyObject* latlng_to_h3_arrow(Args& a);
PyObject* latlng_to_h3_numpy(Args& a);
PyObject* latlng_to_h3_centered_arrow(Args& a);
PyObject* h3_to_latlng_arrow(Args& a);

}  // namespace trekora::py::bodies
