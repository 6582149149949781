"""Shape signatures of whole trajectories and their DBSCAN clustering."""
import math

import numpy as np
import pytest
from sklearn.cluster import DBSCAN

from trekora import _core

from .tracks import haversine_km


def signature_reference(lats, lngs, depth):
    lats, lngs = np.asarray(lats, float), np.asarray(lngs, float)
    s = np.concatenate([[0.0], np.cumsum(haversine_km(lats[:-1], lngs[:-1], lats[1:], lngs[1:]))])
    L = s[-1]
    out = []
    for N in range(1, depth + 1):
        targets = L * np.arange(N + 1) / N
        q_lat = np.interp(targets, s, lats)
        q_lng = np.interp(targets, s, lngs)
        out.extend(haversine_km(q_lat[:-1], q_lng[:-1], q_lat[1:], q_lng[1:]) / L if L > 0 else np.zeros(N))
    return np.array(out)


def signatures(trajectories, depth):
    return _core.trajectory_shape_signatures([(np.asarray(a, float), np.asarray(b, float)) for a, b in trajectories], depth)


def test_signatures_against_resampling_with_numpy():
    rng = np.random.default_rng(4)
    tracks = [(45 + np.cumsum(rng.normal(0, 0.01, n)), 7 + np.cumsum(rng.normal(0, 0.01, n))) for n in [2, 3, 17, 60]]
    got = signatures(tracks, 5)
    assert got.dtype == np.float64 and len(got) == 4 * 15
    want = np.concatenate([signature_reference(a, b, 5) for a, b in tracks])
    np.testing.assert_allclose(got, want, rtol=0, atol=1e-9)


def test_two_point_trajectory_and_degenerate_ones():
    sig = signatures([([45.0, 45.1], [7.0, 7.2])], 3)
    assert sig[0] == pytest.approx(1.0)
    # Samples are placed linearly in degrees, chords are great circles.
    np.testing.assert_allclose(sig[1:3], [0.5, 0.5], atol=1e-3)
    np.testing.assert_allclose(sig[3:], [1 / 3] * 3, atol=1e-3)
    assert signatures([([1.0, 1.0, 1.0], [2.0, 2.0, 2.0])], 3).tolist() == [0.0] * 6


def test_empty_list_even_with_depth_zero():
    out = _core.trajectory_shape_signatures([], 0)
    assert out.dtype == np.float64 and len(out) == 0


@pytest.mark.parametrize(
    "trajectories, depth, message",
    [
        ([([1.0], [1.0, 2.0])], 1, "lats and lngs must have the same length"),
        ([([1.0], [1.0])], 1, "a trajectory needs at least 2 points to compute a shape signature"),
        ([([1.0, 2.0], [1.0, 2.0])], 0, "depth must be >= 1"),
        ([([1.0, 2.0], [1.0, 2.0]), ([1.0, math.nan, 3.0], [1.0, 2.0, 3.0])], 2, "trajectory 1 .*non-finite.* 1"),
        ([([1.0, 2.0], [1.0, math.inf])], 2, "non-finite"),
        ([([1.0, 2.0], [1.0, 2.0])], 2**64 - 1, "depth"),
    ],
)
def test_trajectory_errors(trajectories, depth, message):
    with pytest.raises(ValueError, match=message):
        signatures(trajectories, depth)


def test_a_huge_depth_is_a_memory_error():
    with pytest.raises(MemoryError):
        signatures([([1.0, 2.0], [1.0, 2.0])], 2**31)


@pytest.mark.parametrize(
    "trajectories, error, message",
    [
        ("abc", TypeError, "argument 'trajectories'"),
        ([(np.zeros(2), np.zeros(2), np.zeros(2))], TypeError, "argument 'trajectories'"),
        ([[np.zeros(2), np.zeros(2)]], TypeError, "argument 'trajectories'"),
        ([(np.zeros(2, dtype=np.float32), np.zeros(2))], TypeError, "argument 'trajectories'"),
        ([(np.zeros(4)[::2], np.zeros(2))], TypeError, r"The given array is not contiguous or is misaligned\."),
    ],
)
def test_argument_errors(trajectories, error, message):
    with pytest.raises(error, match=message):
        _core.trajectory_shape_signatures(trajectories, 2)
    with pytest.raises(OverflowError):
        _core.trajectory_shape_signatures([], -1)


def cluster(rows, epsilon, min_size):
    rows = np.asarray(rows, dtype=np.float64)
    return _core.cluster_trajectory_shape_signatures(rows.ravel(), rows.shape[1], epsilon, min_size)


@pytest.mark.parametrize("seed", [0, 1, 2])
def test_dbscan_matches_scikit_learn_on_float32_rows(seed):
    rng = np.random.default_rng(seed)
    centres = rng.uniform(0, 1, (6, 6))
    rows = np.concatenate([centres[rng.integers(0, 6, 700)] + rng.normal(0, 0.03, (700, 6)), rng.uniform(0, 1, (100, 6))])
    rows32 = rows.astype(np.float32)
    got = cluster(rows32.astype(np.float64), 0.08, 5)
    want = DBSCAN(eps=0.08, min_samples=5).fit(rows32)
    assert got.dtype == np.int64
    assert got.tolist() == want.labels_.tolist()
    assert len(set(got)) > 3 and (got == -1).any()


def test_dbscan_rules():
    # Two identical rows form a cluster; an isolated row is noise.
    assert cluster([[0.1, 0.2], [0.1, 0.2], [0.9, 0.9]], 1e-3, 2).tolist() == [0, 0, -1]
    # The neighbourhood is inclusive: squared distance 0.25 equals the squared tolerance 0.5**2.
    assert cluster([[0.0], [0.5]], 0.5, 2).tolist() == [0, 0]
    # A border row joins the first cluster that reaches it; clusters are numbered in scan order.
    # 0.32 is within reach of core rows of both groups but is not core itself.
    rows = [[0.44], [0.5], [0.55], [0.6], [0.32], [0.0], [0.1], [0.15], [0.2]]
    assert cluster(rows, 0.13, 4).tolist() == [0, 0, 0, 0, 0, 1, 1, 1, 1]


def test_no_rows_skip_every_later_check():
    out = _core.cluster_trajectory_shape_signatures(np.zeros(0), 3, -1.0, 0)
    assert out.dtype == np.int64 and len(out) == 0


@pytest.mark.parametrize(
    "flat, signature_len, epsilon, min_size, error, message",
    [
        (np.zeros(10), 3, 0.1, 2, ValueError, "flat_signatures length must be a multiple of signature_len"),
        (np.zeros(10), 0, 0.1, 2, ValueError, "flat_signatures length must be a multiple of signature_len"),
        (np.zeros(4), 2, -1.0, 1, ValueError, "min_cluster_size must be >= 2"),
        (np.zeros(4), 2, 0.0, 2, ValueError, "epsilon must be > 0"),
        (np.zeros(4), 2, math.nan, 2, ValueError, "epsilon must be > 0"),
        (np.zeros(4), 2, 1e-50, 2, ValueError, "tolerance must be greater than 0"),
        (np.array([0.0, 1e300]), 1, 0.1, 2, ValueError, "finite"),
        (np.array([0.0, math.nan]), 1, 0.1, 2, ValueError, "finite"),
        (np.zeros(4, dtype=np.float32), 2, 0.1, 2, TypeError, "argument 'flat_signatures'"),
        (np.zeros(8)[::2], 2, 0.1, 2, TypeError, r"The given array is not contiguous or is misaligned\."),
        (np.zeros(4), 2, "x", 2, TypeError, "argument 'epsilon'"),
    ],
)
def test_cluster_errors(flat, signature_len, epsilon, min_size, error, message):
    with pytest.raises(error, match=message):
        _core.cluster_trajectory_shape_signatures(flat, signature_len, epsilon, min_size)


def test_signatures_cluster_by_shape():
    rng = np.random.default_rng(8)
    straight = [(45 + np.linspace(0, 0.1, 20) + rng.normal(0, 1e-5, 20), 7 + np.linspace(0, 0.1, 20)) for _ in range(5)]
    t = np.linspace(0, 2 * np.pi, 40)
    loops = [(30 + 0.05 * np.sin(t) + rng.normal(0, 1e-5, 40), -3 + 0.05 * np.cos(t)) for _ in range(5)]
    sig = signatures(straight + loops, 4)
    labels = _core.cluster_trajectory_shape_signatures(sig, 10, 0.05, 3)
    assert labels.tolist() == [0] * 5 + [1] * 5


def dbscan_reference(rows32, eps, min_points):
    """The scan of the clustering rules over brute-force float32 neighbourhoods."""
    n, dims = rows32.shape
    tol = np.float32(eps)
    d2 = np.zeros((n, n), dtype=np.float32)
    for d in range(dims):  # summed dimension by dimension in single precision
        diff = rows32[:, None, d] - rows32[None, :, d]
        d2 = d2 + diff * diff
    neighbours = [np.flatnonzero(d2[i] <= tol * tol) for i in range(n)]
    core = [len(nb) >= min_points for nb in neighbours]
    labels = [-1] * n
    cluster = 0
    for start in range(n):
        if labels[start] != -1 or not core[start]:
            continue
        labels[start] = cluster
        queue, queued = [], {start}
        for r in neighbours[start]:
            if labels[r] == -1 and r not in queued:
                queued.add(r), queue.append(r)
        while queue:
            r = queue.pop(0)
            labels[r] = cluster
            if core[r]:
                for s in neighbours[r]:
                    if labels[s] == -1 and s not in queued:
                        queued.add(s), queue.append(s)
        cluster += 1
    return labels


def test_dbscan_on_a_lattice_where_neighbours_sit_exactly_at_the_tolerance():
    # Lattice points 0.25 apart (exact in single precision): every neighbour
    # lies exactly on the boundary, which the tree must not prune away.
    rng = np.random.default_rng(12)
    lattice = rng.integers(0, 9, (300, 3)).astype(np.float32) * np.float32(0.25)
    got = cluster(lattice.astype(np.float64), 0.25, 4)
    assert got.tolist() == dbscan_reference(lattice, 0.25, 4)
    assert len(set(got.tolist())) > 10 and (got == -1).any()


def blobs(rng, n, dims, centres, spread):
    centre_rows = rng.uniform(0, 1, (centres, dims))
    return centre_rows[rng.integers(0, centres, n)] + rng.normal(0, spread, (n, dims))


@pytest.mark.parametrize(
    "seed, n, dims, centres, spread, eps, min_points, rounding",
    [
        (1, 1200, 10, 8, 0.02, 0.08, 5, None),  # dense blobs: whole tree cells inside one ball
        (2, 1500, 2, 30, 0.02, 0.03, 6, None),  # blobs that touch: bridges and shared border rows
        (3, 1000, 4, 5, 0.05, 0.1, 3, 2),  # rounded rows: many duplicates and exact ties
        (4, 800, 1, 3, 0.1, 0.004, 4, None),  # a line: long chains of core rows
        (5, 1200, 12, 20, 0.001, 0.5, 7, None),  # tight blobs far inside the radius of each other
        (6, 900, 3, 1, 0.3, 0.1, 4, None),  # sparse: much noise and many small clusters
    ],
)
def test_dbscan_matches_the_scan_over_brute_force_neighbourhoods(
        seed, n, dims, centres, spread, eps, min_points, rounding):
    rows = blobs(np.random.default_rng(seed), n, dims, centres, spread)
    if rounding is not None:
        rows = np.round(rows, rounding)
    rows32 = rows.astype(np.float32)
    got = cluster(rows32.astype(np.float64), eps, min_points)
    assert got.tolist() == dbscan_reference(rows32, eps, min_points)


def test_all_rows_equal_form_one_cluster():
    assert cluster(np.full((3000, 5), 0.25), 1e-6, 2).tolist() == [0] * 3000


DBSCAN_SCRIPT = """
import hashlib
import numpy as np
from trekora import _core

rng = np.random.default_rng(21)
for dims, eps in ((10, 0.08), (3, 0.02)):
    rows = rng.uniform(0, 1, (60, dims))[rng.integers(0, 60, 40_000)] + rng.normal(0, 0.02, (40_000, dims))
    labels = _core.cluster_trajectory_shape_signatures(rows.astype(np.float32).astype(np.float64).ravel(), dims, eps, 5)
    print(hashlib.sha256(np.asarray(labels).tobytes()).hexdigest(), len(set(np.asarray(labels).tolist())))
"""


def test_dbscan_labels_do_not_depend_on_the_pool_size(with_threads):
    one = with_threads(DBSCAN_SCRIPT, 1)
    assert len(one.split()) == 4
    assert with_threads(DBSCAN_SCRIPT, 3) == one
    assert with_threads(DBSCAN_SCRIPT, 8) == one
