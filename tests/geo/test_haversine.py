"""Great-circle distances against an independent Haversine formula (R = 6371008.8 m)."""
import math

import numpy as np
import pytest

from trekora import _core

R_M = 6371008.8
HALF_EQUATOR_KM = 20015.114442035923  # pi * 6371.0088


def numpy_haversine_m(lat1, lng1, lat2, lng2):
    lat1, lng1, lat2, lng2 = map(np.radians, (lat1, lng1, lat2, lng2))
    a = np.sin((lat2 - lat1) / 2) ** 2 + np.cos(lat1) * np.cos(lat2) * np.sin((lng2 - lng1) / 2) ** 2
    return 2 * R_M * np.arcsin(np.sqrt(np.clip(a, 0.0, 1.0)))


def libm_haversine_km(lat1, lon1, lat2, lon2):
    # The documented operation order, on the same libm as the module.
    k = 0.017453292519943295
    s1 = math.sin((lat2 - lat1) * k * 0.5)
    s2 = math.sin((lon2 - lon1) * k * 0.5)
    c = math.cos(lat1 * k) * math.cos(lat2 * k)
    a = min(max(s1 * s1 + c * (s2 * s2), 0.0), 1.0)
    angle = math.asin(math.sqrt(a))
    return (angle + angle) * 6371008.8 / 1000.0


@pytest.fixture(scope="module")
def pairs():
    rng = np.random.default_rng(11)
    n = 20_011
    lat1 = rng.uniform(-90, 90, n)
    lng1 = rng.uniform(-180, 180, n)
    # Half the pairs are short hops, where cancellation would show.
    near = rng.random(n) < 0.5
    lat2 = np.where(near, np.clip(lat1 + rng.normal(0, 1e-3, n), -90, 90), rng.uniform(-90, 90, n))
    lng2 = np.where(near, lng1 + rng.normal(0, 1e-3, n), rng.uniform(-180, 180, n))
    return lat1, lng1, lat2, lng2


def test_batch_matches_the_formula(pairs):
    got = _core.haversine_m_batch(*pairs)
    assert got.dtype == np.float64 and got.shape == pairs[0].shape
    np.testing.assert_allclose(got, numpy_haversine_m(*pairs), rtol=1e-12, atol=1e-6)


def test_scalar_and_batch_agree_bit_for_bit(pairs):
    batch = _core.haversine_m_batch(*pairs)
    for i in range(0, len(batch), 97):
        args = [float(column[i]) for column in pairs]
        km = _core.haversine_km(*args)
        assert km == libm_haversine_km(*args)
        assert batch[i] == km * 1000.0


@pytest.mark.parametrize(
    "points, expected_km",
    [
        ((0.0, 0.0, 0.0, 0.0), 0.0),
        ((45.5, -73.6, 45.5, -73.6), 0.0),
        ((0.0, 0.0, 0.0, 180.0), HALF_EQUATOR_KM),
        ((52.52, 13.405, 48.8566, 2.3522), pytest.approx(877.4645, abs=1e-4)),
        # Near-antipodal pairs where rounding puts the Haversine term above 1:
        # the distance is half the circumference, not NaN.
        ((-89.5, -180.0, 89.5, 0.0), pytest.approx(HALF_EQUATOR_KM, abs=1e-3)),
        ((30.0, 10.0, -30.0, -170.0), pytest.approx(HALF_EQUATOR_KM, abs=1e-3)),
    ],
)
def test_known_distances(points, expected_km):
    assert _core.haversine_km(*points) == expected_km
    m = _core.haversine_m_batch(*(np.array([v]) for v in points))
    assert m[0] == _core.haversine_km(*points) * 1000.0


def test_no_antipodal_pair_is_nan():
    lat = np.arange(-89.5, 90, 0.731)
    lng = np.arange(-180, 180, 1.37)
    grid_lat, grid_lng = (g.ravel() for g in np.meshgrid(lat, lng))
    m = _core.haversine_m_batch(grid_lat, grid_lng, -grid_lat, grid_lng + 180)
    assert not np.isnan(m).any()
    np.testing.assert_allclose(m, HALF_EQUATOR_KM * 1000, atol=1.0)


@pytest.mark.parametrize("bad", [math.nan, math.inf, -math.inf])
def test_non_finite_coordinates_give_nan(bad):
    assert math.isnan(_core.haversine_km(bad, 0.0, 1.0, 1.0))
    assert math.isnan(_core.haversine_km(1.0, 1.0, 0.0, bad))
    assert np.isnan(_core.haversine_m_batch(np.array([bad]), np.zeros(1), np.ones(1), np.ones(1))[0])


class Degrees:
    def __float__(self):
        return 10.0


class Index:
    def __index__(self):
        return 10


def test_scalar_arguments_convert_like_floats():
    assert _core.haversine_km(10, Degrees(), Index(), lon2=True) == libm_haversine_km(10.0, 10.0, 10.0, 1.0)
    with pytest.raises(TypeError, match="argument 'lat2'"):
        _core.haversine_km(0.0, 0.0, "1", 0.0)
    with pytest.raises(TypeError, match="argument 'lon1'"):
        _core.haversine_km(0.0, None, 1.0, 0.0)
    with pytest.raises(OverflowError):
        _core.haversine_km(10**400, 0.0, 0.0, 0.0)
    with pytest.raises(TypeError):
        _core.haversine_km(0.0, 0.0, 0.0)


def test_batch_of_empty_arrays():
    out = _core.haversine_m_batch(*(np.empty(0) for _ in range(4)))
    assert out.dtype == np.float64 and out.shape == (0,)


def test_batch_refuses_columns_of_different_lengths():
    three = np.zeros(3)
    with pytest.raises(ValueError, match="^lat1, lng1, lat2, and lng2 must have the same length$"):
        _core.haversine_m_batch(three, three, three, np.zeros(2))


@pytest.mark.parametrize("position", range(4))
def test_batch_refuses_strided_views_before_comparing_lengths(position):
    args = [np.zeros(3), np.zeros(3), np.zeros(3), np.zeros(2)]
    args[position] = np.zeros(6)[::2]
    with pytest.raises(TypeError, match=r"^The given array is not contiguous or is misaligned\.$"):
        _core.haversine_m_batch(*args)


@pytest.mark.parametrize(
    "bad",
    [[0.0, 1.0], np.zeros(2, dtype=np.float32), np.zeros((2, 1)), np.zeros(2, dtype=np.int64)],
    ids=["list", "float32", "2d", "int64"],
)
def test_batch_takes_only_one_dimensional_float64_arrays(bad):
    ok = np.zeros(2)
    with pytest.raises(TypeError, match="argument 'lat2'"):
        _core.haversine_m_batch(ok, ok, bad, ok)
