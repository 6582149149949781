// h3_polygons_to_cells, h3_cells_to_boundaries: between polygons and H3 cells.
#pragma once

#include "bindings/frame/args.hpp"

namespace trekora::py::bodies {

PyObject* h3_polygons_to_cells(Args& a);
PyObject* h3_cells_to_boundaries(Args& a);

}  // namespace trekora::py::bodies
