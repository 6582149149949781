"""A tour of trekora._core on generated data (run by `make demo`)."""
import numpy as np
import pyarrow as pa

from trekora import _core


def generated_pings(n_users=4, per_user=6, seed=7):
    """Shuffled GPS pings of a few users: dense user codes, timestamps, coordinates."""
    rng = np.random.default_rng(seed)
    n = n_users * per_user
    uids = np.repeat(np.arange(n_users, dtype=np.uint32), per_user)
    times = np.datetime64("2026-12-14T08:00:00") + rng.integers(0, 86400, n).astype("timedelta64[s]")
    lat = 45.46 + rng.normal(0, 0.02, n)
    lng = 9.19 + rng.normal(0, 0.02, n)
    order = rng.permutation(n)
    return uids[order], times[order], lat[order], lng[order]


# ============================================================================
# User grouping and time ordering
# ============================================================================


def demo_grouping():
    uids, times, lat, lng = generated_pings()
    sorted_indices, ends = _core.time_ordered_user_indices(pa.array(uids), pa.array(times), 4)
    print("time-ordered rows per user:", pa.array(sorted_indices).to_pylist())
    print("user ends:", pa.array(ends).to_pylist())

    grouped = pa.array(uids[pa.array(sorted_indices).to_numpy()])
    starts, run_ends = _core.presorted_user_starts_ends(grouped)
    print("runs of the grouped user column:", list(zip(pa.array(starts).to_pylist(), pa.array(run_ends).to_pylist())))
    print("coordinates all finite:", _core.coordinates_all_finite(pa.array(lat), pa.array(lng)))
    print("timestamps sorted within users:",
          _core.validate_timestamps_within_ends(pa.array(times[pa.array(sorted_indices).to_numpy()]), ends))
    indices, ends = _core.indexed_user_indices(pa.array(uids), 4)
    print("rows per user in row order:", pa.array(indices).to_pylist())


# ============================================================================
# Clustering
# ============================================================================


def demo_clustering():
    rng = np.random.default_rng(11)
    values = np.concatenate([rng.normal(0, 1, 5), rng.normal(50, 1, 5), rng.normal(100, 1, 5)])
    print("k-means labels of three value groups:", _core.cluster_kmeans(values.tolist(), 3))
    print("mixture labels of the same values:   ", _core.cluster_gmm(values.tolist(), 3))
    first, second = rng.normal(0, 1, 12), rng.normal(0, 1, 12)
    second[6:] += 8
    labels = _core.cluster_standardized_kmeans_arrow(pa.array(first), pa.array(second), 2, seed=3, n_init=4)
    print("standardized two-feature k-means:", pa.array(labels).to_pylist())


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
    for title, demo in [("User grouping", demo_grouping), ("Geodesy and H3", demo_geo), ("Clustering", demo_clustering)]:
        print(f"--- {title} ---")
        demo()
