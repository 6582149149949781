"""A tour of trekora._core on generated data.

    PYTHONPATH=<build site> python examples/demo.py
"""
import numpy as np
import pyarrow as pa

from trekora import _core


# ============================================================================
# Geodesy and H3 cells
# ============================================================================


def demo_geo():
    rng = np.random.default_rng(2024)
    # A walk of 8 GPS fixes through central Paris.
    lat = 48.8566 + np.cumsum(rng.normal(0, 0.002, 8))
    lng = 2.3522 + np.cumsum(rng.normal(0, 0.002, 8))

    print("Berlin -> Paris: %.1f km" % _core.haversine_km(52.52, 13.405, 48.8566, 2.3522))
    steps_m = _core.haversine_m_batch(lat[:-1], lng[:-1], lat[1:], lng[1:])
    print("steps of the walk (m):", np.round(steps_m, 1))

    cells = _core.latlng_to_h3_numpy(lat, lng, 9)
    print("H3 cells at resolution 9:", [hex(int(c)) for c in cells])
    cell, center_lat, center_lng = _core.latlng_to_h3_centered_arrow(pa.array(lat), pa.array(lng), 9)
    print("first cell centre: (%.6f, %.6f)" % (pa.array(center_lat)[0].as_py(), pa.array(center_lng)[0].as_py()))

    (ring,) = _core.h3_cells_to_boundaries([int(cells[0])])
    print("its boundary has %d vertices (closed ring of %d pairs)" % (len(ring) - 1, len(ring)))

    square = [(2.33, 48.85), (2.37, 48.85), (2.37, 48.87), (2.33, 48.87)]
    print("cells of a small square at resolution 8:", len(_core.h3_polygons_to_cells([[square]], 8)))

    labels = _core.h3_cluster_labels_arrow(pa.array(lat), pa.array(lng), pa.array([len(lat)], pa.uint64()), 7, 2)
    print("density components at resolution 7:", pa.array(labels).to_pylist())


if __name__ == "__main__":
    demo_geo()
