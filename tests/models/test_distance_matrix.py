"""The dense distance matrix: symmetric with a zero diagonal, equal to a numpy
Haversine and to scikit-learn's haversine_distances on the 6371.0088 km
sphere; sizes from none to a few tiles; the errors."""

import numpy as np
import pytest
from sklearn.metrics.pairwise import haversine_distances

from trekora import _core as core

RADIUS_KM = 6371.0088


def numpy_haversine_km(lat, lng):
    r = np.pi / 180
    dphi = (lat[None, :] - lat[:, None]) * r
    dlam = (lng[None, :] - lng[:, None]) * r
    a = np.sin(dphi / 2) ** 2 + np.cos(lat * r)[:, None] * np.cos(lat * r)[None, :] * np.sin(dlam / 2) ** 2
    return 2 * np.arcsin(np.sqrt(np.clip(a, 0, 1))) * RADIUS_KM


# Sizes around the tile side (64): one partial tile, exact tiles, a ragged edge.
@pytest.mark.parametrize("n", [1, 2, 63, 64, 65, 200])
def test_matches_numpy_and_scikit_learn(n):
    rng = np.random.default_rng(n)
    lat, lng = rng.uniform(-80, 80, n), rng.uniform(-180, 180, n)
    d = core.model_distance_matrix_numpy(lat, lng)
    assert d.dtype == np.float64 and d.shape == (n * n,)
    m = d.reshape(n, n)
    np.testing.assert_array_equal(m, m.T)
    np.testing.assert_array_equal(np.diag(m), np.zeros(n))
    np.testing.assert_allclose(m, numpy_haversine_km(lat, lng), rtol=1e-12, atol=1e-9)
    sk = haversine_distances(np.radians(np.column_stack([lat, lng]))) * RADIUS_KM
    np.testing.assert_allclose(m, sk, rtol=1e-9, atol=1e-6)


def test_known_distances():
    # A quarter of the equator, a pole from the equator, the antipode, and a
    # point listed twice (distance 0 off the diagonal).
    lat = np.array([0.0, 0.0, 90.0, 0.0, 0.0])
    lng = np.array([0.0, 90.0, 0.0, 180.0, 0.0])
    m = core.model_distance_matrix_numpy(lat, lng).reshape(5, 5)
    quarter = np.pi / 2 * RADIUS_KM
    np.testing.assert_allclose(m[0, 1:], [quarter, quarter, 2 * quarter, 0.0], rtol=1e-14, atol=0)


def test_no_locations_and_errors():
    empty = core.model_distance_matrix_numpy(np.empty(0), np.empty(0))
    assert empty.dtype == np.float64 and empty.shape == (0,)
    with pytest.raises(ValueError, match="^latitudes must have the same length as the coordinate arrays$"):
        core.model_distance_matrix_numpy(np.ones(3), np.ones(2))
    with pytest.raises(TypeError, match=r"^The given array is not contiguous or is misaligned\.$"):
        core.model_distance_matrix_numpy(np.ones(6)[::2], np.ones(3))
    with pytest.raises(TypeError, match="longitudes"):
        core.model_distance_matrix_numpy(np.ones(3), [1.0, 2.0, 3.0])
    # 10^6 locations ask for 8 TB: refused before any allocation.
    with pytest.raises(MemoryError, match="distance matrix"):
        core.model_distance_matrix_numpy(np.zeros(10**6), np.zeros(10**6))


def test_non_finite_coordinates_give_non_finite_distances():
    m = core.model_distance_matrix_numpy(np.array([0.0, np.nan, 1.0]), np.array([0.0, 0.0, 0.0])).reshape(3, 3)
    assert np.isnan(m[0, 1]) and np.isnan(m[1, 2]) and m[1, 1] == 0.0 and np.isfinite(m[0, 2])


def test_pool_size_does_not_change_the_matrix(with_threads):
    code = (
        "import numpy as np, trekora._core as core, hashlib\n"
        "rng = np.random.default_rng(5); lat, lng = rng.uniform(-60, 60, 300), rng.uniform(-170, 170, 300)\n"
        "print(hashlib.sha256(core.model_distance_matrix_numpy(lat, lng).tobytes()).hexdigest())\n"
    )
    assert with_threads(code, 1) == with_threads(code, 8)
