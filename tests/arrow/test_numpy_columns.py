"""NumPy columns: read-only float64 borrowing and outputs that own their
vector (`haversine_m_batch`, `latlng_to_h3_numpy`)."""

import gc

import h3
import numpy as np
import pytest

import trekora._core as core

RADIUS_M = 6371008.8


def haversine_m(lat1, lng1, lat2, lng2):
    """Oracle: the haversine formula on a sphere of radius 6371008.8 m."""
    p1, p2 = np.radians(lat1), np.radians(lat2)
    dp, dl = p2 - p1, np.radians(lng2) - np.radians(lng1)
    a = np.sin(dp / 2) ** 2 + np.cos(p1) * np.cos(p2) * np.sin(dl / 2) ** 2
    return 2 * RADIUS_M * np.arcsin(np.sqrt(a))


def points(n=64, seed=3):
    rng = np.random.default_rng(seed)
    return rng.uniform(-80, 80, n), rng.uniform(-179, 179, n), rng.uniform(-80, 80, n), rng.uniform(-179, 179, n)


def test_output_owns_its_memory_and_outlives_every_input():
    columns = points()
    expected = haversine_m(*columns)
    result = core.haversine_m_batch(*columns)
    del columns
    gc.collect()
    assert result.dtype == np.float64 and result.ndim == 1 and result.flags.c_contiguous
    assert result.base is not None and not isinstance(result.base, np.ndarray)
    np.testing.assert_allclose(result, expected, rtol=1e-3)


def test_output_survives_its_siblings():
    lat1, lng1, lat2, lng2 = points(8)
    outputs = [core.haversine_m_batch(lat1, lng1, lat2, lng2) for _ in range(3)]
    kept = outputs.pop(1)
    del outputs
    gc.collect()
    np.testing.assert_allclose(kept, haversine_m(lat1, lng1, lat2, lng2), rtol=1e-3)


def test_uint64_output():
    lat, lng = np.array([48.85, -33.9]), np.array([2.35, 151.2])
    cells = core.latlng_to_h3_numpy(lat, lng, 7)
    assert cells.dtype == np.uint64
    assert cells.tolist() == [h3.str_to_int(h3.latlng_to_cell(a, b, 7)) for a, b in zip(lat, lng)]


def test_read_only_inputs_are_borrowed_unchanged():
    columns = [c.copy() for c in points(5)]
    for column in columns:
        column.flags.writeable = False
    before = [c.copy() for c in columns]
    core.haversine_m_batch(*columns)
    for column, original in zip(columns, before):
        np.testing.assert_array_equal(column, original)


GOOD = np.array([1.0, 2.0])


@pytest.mark.parametrize(
    "column",
    [[1.0, 2.0], np.array([1.0, 2.0], dtype=np.float32), np.array([1, 2]), np.ones((2, 1)),
     np.array([1.0, 2.0], dtype=">f8")],
    ids=["list", "float32", "int64", "2d", "big-endian"],
)
def test_non_float64_inputs_are_type_errors_naming_the_parameter(column):
    with pytest.raises(TypeError, match="^argument 'lat2': "):
        core.haversine_m_batch(GOOD, GOOD, column, GOOD)


def test_strided_input_is_refused_unless_empty():
    strided = np.arange(4, dtype=np.float64)[::2]
    with pytest.raises(TypeError) as raised:
        core.haversine_m_batch(strided, GOOD, GOOD, GOOD)
    assert str(raised.value) == "The given array is not contiguous or is misaligned."
    empty = np.arange(4, dtype=np.float64)[4::2]
    assert core.haversine_m_batch(empty, empty, empty, empty).shape == (0,)
