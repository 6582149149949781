"""H3 density components per group, against scipy's connected components."""
import h3.api.basic_int as h3i
import numpy as np
import pyarrow as pa
import pytest
from scipy.sparse import coo_matrix
from scipy.sparse.csgraph import connected_components

from trekora import _core


def reference_labels(lat, lng, ends, resolution, min_samples):
    labels = np.full(len(lat), -1, dtype=np.int32)
    start = 0
    for end in ends:
        cells = [h3i.latlng_to_cell(lat[i], lng[i], resolution) for i in range(start, end)]
        counts, first = {}, {}
        for offset, cell in enumerate(cells):
            counts[cell] = counts.get(cell, 0) + 1
            first.setdefault(cell, start + offset)
        dense = [c for c in counts if counts[c] >= min_samples]
        number = {c: k for k, c in enumerate(dense)}
        rows, cols = [], []
        for c in dense:
            for d in h3i.grid_disk(c, 1):
                if d in number:
                    rows.append(number[c])
                    cols.append(number[d])
        if dense:
            graph = coo_matrix((np.ones(len(rows)), (rows, cols)), shape=(len(dense), len(dense)))
            _, component = connected_components(graph, directed=False)
            size, earliest = {}, {}
            for c in dense:
                k = component[number[c]]
                size[k] = size.get(k, 0) + counts[c]
                earliest[k] = min(earliest.get(k, first[c]), first[c])
            order = sorted(size, key=lambda k: (-size[k], earliest[k]))
            rank = {k: p for p, k in enumerate(order)}
            for offset, cell in enumerate(cells):
                if cell in number:
                    labels[start + offset] = rank[component[number[cell]]]
        start = end
    return labels


def run(lat, lng, ends, resolution, min_samples):
    out = _core.h3_cluster_labels_arrow(
        pa.array(lat, pa.float64()), pa.array(lng, pa.float64()), pa.array(ends, pa.uint64()), resolution, min_samples
    )
    out = pa.array(out)
    assert out.type == pa.int32() and out.null_count == 0
    return out.to_numpy(zero_copy_only=False)


def clustered_points(seed, n_groups):
    """Groups of points around a few hot spots each, plus scattered noise."""
    rng = np.random.default_rng(seed)
    lat, lng, ends = [], [], []
    for g in range(n_groups):
        size = int(rng.integers(0, 400))
        centres = rng.uniform([-60, -179], [60, 179], size=(int(rng.integers(1, 5)), 2))
        pick = rng.integers(0, len(centres), size)
        noise = rng.random(size) < 0.2
        spread = np.where(noise, 2.0, 0.004)[:, None]
        pts = centres[pick] + rng.normal(0, 1, (size, 2)) * spread
        lat.extend(pts[:, 0])
        lng.extend(pts[:, 1])
        ends.append(len(lat))
    return np.array(lat), np.array(lng), ends


@pytest.mark.parametrize("seed, resolution, min_samples", [(1, 9, 3), (2, 8, 5), (3, 10, 1), (4, 7, 12)])
def test_labels_match_connected_components(seed, resolution, min_samples):
    lat, lng, ends = clustered_points(seed, 12)
    got = run(lat, lng, ends, resolution, min_samples)
    want = reference_labels(lat, lng, ends, resolution, min_samples)
    np.testing.assert_array_equal(got, want)
    if min_samples == 1:
        assert (got >= 0).all()
    else:
        assert (got >= 0).any() and (got == -1).any()


def test_numbering_by_size_then_first_point():
    # Cells far apart: A has 3 points, B 2 points (first), C 2 points (later).
    a, b, c = (10.0, 10.0), (20.0, 20.0), (30.0, 30.0)
    points = [b, c, a, b, a, c, a]
    lat, lng = zip(*points)
    assert run(lat, lng, [7], 9, 2).tolist() == [1, 2, 0, 1, 0, 2, 0]


def test_only_dense_neighbours_join():
    centre = h3i.latlng_to_cell(48.85, 2.35, 8)
    ring = h3i.grid_ring(centre, 1)
    west, east = ring[0], ring[3]  # opposite neighbours of the centre, not of each other
    assert east not in h3i.grid_disk(west, 1)

    def labels(points_in_centre):
        cells = [west, west, east, east] + [centre] * points_in_centre
        lat, lng = zip(*(h3i.cell_to_latlng(c) for c in cells))
        return run(lat, lng, [len(cells)], 8, 2).tolist()

    # A sparse centre does not bridge its two dense neighbours...
    assert labels(1) == [0, 0, 1, 1, -1]
    # ...a dense one joins all three.
    assert labels(2) == [0] * 6


def test_groups_are_labelled_independently():
    lat = [1.0, 1.0, 5.0, 1.0, 1.0, 5.0]
    lng = [1.0, 1.0, 5.0, 1.0, 1.0, 5.0]
    assert run(lat, lng, [3, 3, 6], 9, 2).tolist() == [0, 0, -1, 0, 0, -1]
    assert run(lat, lng, [6], 9, 1).tolist() == [0, 0, 1, 0, 0, 1]


def test_empty_input():
    assert run([], [], [], 5, 1).tolist() == []


@pytest.mark.parametrize(
    "lat, lng, ends, min_samples, message",
    [
        ([1.0, 2.0], [1.0], [9], 1, "latitude and longitude arrays must have the same length"),
        ([1.0], [1.0], [1], 0, "min_samples must be at least 1"),
        ([1.0] * 5, [1.0] * 5, [], 1, "group_ends must be sorted and end at the coordinate length"),
        ([1.0] * 5, [1.0] * 5, [3, 2, 5], 1, "group_ends must be sorted and end at the coordinate length"),
        ([1.0] * 5, [1.0] * 5, [2], 1, "group_ends must be sorted and end at the coordinate length"),
        ([1.0] * 5, [1.0] * 5, [2, 6], 1, "group_ends must be sorted and end at the coordinate length"),
        ([0.0] * 7 + [float("nan")] + [0.0], [0.0] * 7 + [45.0] + [0.0], [9], 1,
         "invalid latitude/longitude at row 7: (NaN, 45)"),
        ([0.0, -12.5, 0.0, float("nan")], [0.0, float("-inf"), 0.0, 0.0], [4], 1,
         "invalid latitude/longitude at row 1: (-12.5, -inf)"),
    ],
)
def test_checks(lat, lng, ends, min_samples, message):
    with pytest.raises(ValueError) as raised:
        run(lat, lng, ends, 9, min_samples)
    assert str(raised.value) == message


def test_argument_checks_before_the_data():
    floats, ends = pa.array([1.0]), pa.array([1], pa.uint64())
    wrong = pa.array([1], pa.int64())
    with pytest.raises(ValueError, match="^H3 resolution must be between 0 and 15$"):
        _core.h3_cluster_labels_arrow(wrong, wrong, wrong, 16, 1)
    with pytest.raises(OverflowError):
        _core.h3_cluster_labels_arrow(floats, floats, ends, 9, -1)
    with pytest.raises(TypeError, match="argument 'min_samples'"):
        _core.h3_cluster_labels_arrow(floats, floats, ends, 9, 1.5)
    with pytest.raises(ValueError, match="^expected uint64 Arrow array for group_ends$"):
        _core.h3_cluster_labels_arrow(floats, floats, wrong, 9, 1)
    with pytest.raises(ValueError, match="^Arrow array for longitudes must not contain nulls$"):
        _core.h3_cluster_labels_arrow(floats, pa.array([None], pa.float64()), ends, 9, 1)
