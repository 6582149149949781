// haversine_km, haversine_m_batch: great-circle distances.
#pragma once

#include "bindings/frame/args.hpp"

namespace trekora::py::bodies {

PyObject* haversine_km(Args& a);
PyObject* haversine_m_batch(Args& a);

}  // namespace trekora::py::bodies
