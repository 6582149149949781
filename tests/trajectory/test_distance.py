"""Distances between two whole trajectories."""
import numpy as np
import pyarrow as pa
import pytest
from scipy.spatial.distance import directed_hausdorff

from trekora import _core

from .tracks import f64, haversine_km

R_KM = 6371008.8 / 1000


def distance(a, b, method, epsilon_km=0.1):
    return _core.trajectory_distance(
        f64(a[0]), f64(a[1]), f64(b[0]), f64(b[1]), _core.DistanceConfig(method, epsilon_km)
    )


def cost_matrix(a, b):
    return haversine_km(a[0][:, None], a[1][:, None], b[0][None, :], b[1][None, :])


def dtw_reference(a, b):
    d = cost_matrix(a, b)
    n, m = d.shape
    D = np.full((n + 1, m + 1), np.inf)
    D[0, 0] = 0
    for i in range(1, n + 1):
        for j in range(1, m + 1):
            D[i, j] = d[i - 1, j - 1] + min(D[i - 1, j], D[i, j - 1], D[i - 1, j - 1])
    return D[n, m]


def lcss_reference(a, b, eps):
    d = cost_matrix(a, b)
    n, m = d.shape
    L = np.zeros((n + 1, m + 1), dtype=int)
    for i in range(1, n + 1):
        for j in range(1, m + 1):
            L[i, j] = L[i - 1, j - 1] + 1 if d[i - 1, j - 1] <= eps else max(L[i - 1, j], L[i, j - 1])
    return L[n, m] / min(n, m)


def frechet_reference(a, b):
    d = cost_matrix(a, b)
    n, m = d.shape
    C = np.zeros((n, m))
    for i in range(n):
        for j in range(m):
            if i == 0 and j == 0:
                C[i, j] = d[0, 0]
            elif i == 0:
                C[i, j] = max(C[0, j - 1], d[i, j])
            elif j == 0:
                C[i, j] = max(C[i - 1, 0], d[i, j])
            else:
                C[i, j] = max(min(C[i - 1, j], C[i - 1, j - 1], C[i, j - 1]), d[i, j])
    return C[-1, -1]


def unit_vectors(track):
    lat, lng = np.radians(track[0]), np.radians(track[1])
    return np.column_stack([np.cos(lat) * np.cos(lng), np.cos(lat) * np.sin(lng), np.sin(lat)])


def hausdorff_reference(a, b):
    # Chord length grows with arc length, so the Euclidean Hausdorff distance
    # between unit vectors picks the same pair as the great-circle one.
    chord = max(directed_hausdorff(unit_vectors(a), unit_vectors(b))[0], directed_hausdorff(unit_vectors(b), unit_vectors(a))[0])
    return 2 * np.arcsin(chord / 2) * R_KM


def random_track(rng, n):
    return 48 + np.cumsum(rng.normal(0, 0.01, n)), 2 + np.cumsum(rng.normal(0, 0.01, n))


@pytest.mark.parametrize("n, m", [(1, 1), (1, 7), (23, 17), (40, 41)])
def test_measures_against_brute_force(n, m):
    rng = np.random.default_rng(n * 100 + m)
    a, b = random_track(rng, n), random_track(rng, m)
    assert distance(a, b, "dtw") == pytest.approx(dtw_reference(a, b), rel=1e-12)
    assert distance(a, b, "frechet") == pytest.approx(frechet_reference(a, b), rel=1e-12)
    assert distance(a, b, "hausdorff") == pytest.approx(hausdorff_reference(a, b), rel=1e-9)
    for eps in [0.0, 0.5, 2.0, 5.0]:
        assert distance(a, b, "lcss", eps) == lcss_reference(a, b, eps)


def test_long_tracks_need_no_quadratic_memory():
    # Two tracks of 10^5 points: a full table would need 80 GB.
    n = 100_000
    a = (np.full(n, 10.0), np.full(n, 20.0))
    b = (np.array([10.0]), np.array([20.0]))
    assert distance(a, b, "dtw") == 0.0
    assert distance(b, a, "frechet") == 0.0
    assert distance(a, b, "lcss", 0.0) == 1.0


def test_worked_examples():
    p, q = (48.0, 2.0), (48.01, 2.0)
    x = haversine_km(*p, *q)
    A = (np.array([p[0], q[0], q[0]]), np.array([p[1], q[1], q[1]]))
    B = (np.array([p[0]]), np.array([p[1]]))
    assert distance(A, B, "dtw") == pytest.approx(2 * x)
    assert distance(A, B, "frechet") == pytest.approx(x)
    assert distance(A, B, "hausdorff") == pytest.approx(x)
    same = (np.array([p[0]] * 3), np.array([p[1]] * 3))
    assert distance(same, B, "dtw") == 0.0
    assert distance(same, same, "lcss", 0.0) == 1.0
    # A 2-point A matched entirely inside a 5-point B.
    five = (np.array([p[0], 0, q[0], 0, 0]), np.array([p[1], 0, q[1], 0, 0]))
    assert distance((np.array([p[0], q[0]]), np.array([p[1], q[1]])), five, "lcss", 0.01) == 1.0
    # Only lcss reads epsilon_km.
    assert distance(A, B, "dtw", -1.0) == pytest.approx(2 * x)


@pytest.mark.parametrize(
    "a_cols, method, eps, error, message",
    [
        ((pa.array([1], pa.int32()), f64([1.0])), "DTW", 0.1, ValueError, "unknown distance method: DTW"),
        ((pa.array([1], pa.int32()), f64([1.0])), "dtw", 0.1, ValueError, "expected float64 Arrow array for latitudes_a"),
        ((pa.array([None], pa.float64()), f64([1.0])), "dtw", 0.1, ValueError, "Arrow array for latitudes_a must not contain nulls"),
        ((f64([1.0, 2.0, 3.0]), f64([1.0, 2.0])), "dtw", 0.1, ValueError, "latitudes and longitudes must have the same length"),
        ((f64([]), f64([])), "lcss", -1.0, ValueError, "both sequences must contain at least one point"),
        ((f64([1.0]), f64([1.0])), "lcss", -1.0, ValueError, "epsilon_km must be non-negative"),
    ],
)
def test_errors(a_cols, method, eps, error, message):
    with pytest.raises(error, match=message):
        _core.trajectory_distance(*a_cols, f64([1.0]), f64([1.0]), _core.DistanceConfig(method, eps))


@pytest.mark.parametrize("method", ["dtw", "lcss", "frechet", "hausdorff"])
def test_an_empty_trajectory_is_refused_by_every_measure(method):
    with pytest.raises(ValueError, match="both sequences must contain at least one point"):
        _core.trajectory_distance(f64([1.0]), f64([1.0]), f64([]), f64([]), _core.DistanceConfig(method))


def test_config_must_be_a_distance_config():
    with pytest.raises(TypeError, match="argument 'config'"):
        _core.trajectory_distance(f64([1.0]), f64([1.0]), f64([1.0]), f64([1.0]), _core.SmoothConfig())
