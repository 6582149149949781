"""The checks every per-user coordinate measure shares, in the order they are
reported, run over each measure."""

import numpy as np
import pyarrow as pa
import pytest

from trekora import _core
from tests.measures.helpers import F64, I64, U64

NOT_IMPORTABLE = "Expected object with __arrow_c_array__ method or implementing buffer protocol."


def f64(values):
    return pa.array(values, type=F64)


def u64(values):
    return pa.array(values, type=U64)


def times(n):
    return pa.array(np.arange(n, dtype=np.int64) * 1000, type=I64)


def hours(n):
    return pa.array(np.arange(n, dtype=np.float64) % 24, type=F64)


# name -> (call(latitudes, longitudes, indices, ends), names used for the two
# coordinate columns in messages).
INDEXED = {
    "radius_of_gyration_indexed": (lambda la, lo, i, e: _core.radius_of_gyration_indexed(la, lo, i, e), None),
    "jump_lengths_indexed": (lambda la, lo, i, e: _core.jump_lengths_indexed(la, lo, i, e), None),
    "total_distance_indexed": (lambda la, lo, i, e: _core.total_distance_indexed(la, lo, i, e), None),
    "maximum_distance_indexed": (lambda la, lo, i, e: _core.maximum_distance_indexed(la, lo, i, e), None),
    "k_radius_of_gyration_indexed": (
        lambda la, lo, i, e: _core.k_radius_of_gyration_indexed(la, lo, times(len(la)), i, e, 2), None),
    "max_distance_from_point_indexed": (
        lambda la, lo, i, e: _core.max_distance_from_point_indexed(
            f64([0.0] * len(e)), f64([0.0] * len(e)), la, lo, i, e),
        ("row_latitudes", "row_longitudes")),
    "number_of_locations_indexed": (lambda la, lo, i, e: _core.number_of_locations_indexed(la, lo, i, e), None),
    "recency_rank_values_indexed": (lambda la, lo, i, e: _core.recency_rank_values_indexed(la, lo, i, e), None),
    "frequency_rank_indexed": (lambda la, lo, i, e: _core.frequency_rank_indexed(la, lo, i, e), None),
    "location_frequency_values_indexed": (
        lambda la, lo, i, e: _core.location_frequency_values_indexed(la, lo, i, e, True), None),
    "home_location_indexed": (
        lambda la, lo, i, e: _core.home_location_indexed(la, lo, hours(len(la)), i, e, 22.0, 6.0), None),
    "uncorrelated_entropy_indexed": (lambda la, lo, i, e: _core.uncorrelated_entropy_indexed(la, lo, i, e, False), None),
}

PRESORTED = {
    "radius_of_gyration_presorted": (lambda la, lo, e: _core.radius_of_gyration_presorted(la, lo, e), None),
    "jump_lengths_presorted": (lambda la, lo, e: _core.jump_lengths_presorted(la, lo, e), None),
    "total_distance_presorted": (lambda la, lo, e: _core.total_distance_presorted(la, lo, e), None),
    "maximum_distance_presorted": (lambda la, lo, e: _core.maximum_distance_presorted(la, lo, e), None),
    "k_radius_of_gyration_presorted": (
        lambda la, lo, e: _core.k_radius_of_gyration_presorted(la, lo, times(len(la)), e, 2), None),
    "max_distance_from_point_presorted": (
        lambda la, lo, e: _core.max_distance_from_point_presorted(
            f64([0.0] * len(e)), f64([0.0] * len(e)), la, lo, e),
        ("row_latitudes", "row_longitudes")),
    "number_of_locations_presorted": (lambda la, lo, e: _core.number_of_locations_presorted(la, lo, e), None),
    "recency_rank_presorted": (lambda la, lo, e: _core.recency_rank_presorted(la, lo, e), None),
    "frequency_rank_presorted": (lambda la, lo, e: _core.frequency_rank_presorted(la, lo, e), None),
    "location_frequency_presorted": (lambda la, lo, e: _core.location_frequency_presorted(la, lo, e, False), None),
    "home_location_presorted": (
        lambda la, lo, e: _core.home_location_presorted(la, lo, hours(len(la)), e, 22.0, 6.0), None),
}

# Presorted measures that take nulls in the coordinates and skip those rows.
PRESORTED_SKIPPING_NULLS = {
    "max_distance_from_point_presorted", "recency_rank_presorted", "frequency_rank_presorted",
    "location_frequency_presorted",
}

LAT = f64([1.0, 2.0, 3.0, 4.0])
LNG = f64([5.0, 6.0, 7.0, 8.0])

# (case, latitudes, longitudes, indices, ends, exception, message with
# {lat}/{lng} standing for the coordinate names)
INDEXED_CASES = [
    ("ends decrease", LAT, LNG, u64([0, 1, 2, 3]), u64([3, 2]), ValueError,
     "range ends must be monotonically non-decreasing"),
    ("end beyond indices, tested before the next end", LAT, LNG, u64([0, 1, 2, 3]), u64([5, 3]), ValueError,
     "range end must be within index array bounds"),
    ("index past the last end out of bounds", LAT, LNG, u64([0, 1, 2, 4]), u64([2]), ValueError,
     "index must be within coordinate array bounds"),
    ("latitudes float32", pa.array([1.0] * 4, type=pa.float32()), LNG, u64([0]), u64([1]), ValueError,
     "expected float64 Arrow array for {lat}"),
    ("longitudes int64", LAT, pa.array([1] * 4, type=I64), u64([0]), u64([1]), ValueError,
     "expected float64 Arrow array for {lng}"),
    ("lengths differ", LAT, f64([1.0, 2.0]), u64([0]), u64([1]), ValueError,
     "latitudes and longitudes must have the same length"),
    ("indices int64", LAT, LNG, pa.array([0], type=I64), u64([1]), ValueError, "expected uint64 Arrow index array"),
    ("ends with a null", LAT, LNG, u64([0]), pa.array([1, None], type=U64), ValueError,
     "Arrow index arrays must not contain nulls"),
    ("a list as latitudes", [1.0, 2.0, 3.0, 4.0], LNG, u64([0]), u64([1]), ValueError, NOT_IMPORTABLE),
    ("every column imported before any type test", pa.array([1.0] * 4, type=pa.float32()), [1.0] * 4,
     u64([0]), u64([1]), ValueError, NOT_IMPORTABLE),
    ("ends as a list", LAT, LNG, u64([0]), [1], ValueError, NOT_IMPORTABLE),
]

PRESORTED_CASES = [
    ("ends decrease", LAT, LNG, u64([3, 2]), ValueError, "range ends must be monotonically non-decreasing"),
    ("end beyond the rows", LAT, LNG, u64([5, 3]), ValueError, "range end must be within array bounds"),
    ("latitudes float32", pa.array([1.0] * 4, type=pa.float32()), LNG, u64([4]), ValueError,
     "expected float64 Arrow array for {lat}"),
    ("lengths differ", LAT, f64([1.0, 2.0]), u64([2]), ValueError,
     "latitudes and longitudes must have the same length"),
    ("ends int64", LAT, LNG, pa.array([4], type=I64), ValueError, "expected uint64 Arrow index array"),
    ("a list as longitudes", LAT, [1.0] * 4, u64([4]), ValueError, NOT_IMPORTABLE),
    ("every column imported before any type test", pa.array([1.0] * 4, type=pa.float32()), LNG, [4], ValueError,
     NOT_IMPORTABLE),
]


def message(template, names):
    lat, lng = names or ("latitudes", "longitudes")
    return template.format(lat=lat, lng=lng)


@pytest.mark.parametrize("name", sorted(INDEXED))
@pytest.mark.parametrize("case", INDEXED_CASES, ids=[c[0] for c in INDEXED_CASES])
def test_indexed_frame_errors(name, case):
    call, names = INDEXED[name]
    _, lat, lng, indices, ends, exception, text = case
    with pytest.raises(exception) as raised:
        call(lat, lng, indices, ends)
    assert str(raised.value) == message(text, names)


@pytest.mark.parametrize("name", sorted(PRESORTED))
@pytest.mark.parametrize("case", PRESORTED_CASES, ids=[c[0] for c in PRESORTED_CASES])
def test_presorted_frame_errors(name, case):
    call, names = PRESORTED[name]
    _, lat, lng, ends, exception, text = case
    with pytest.raises(exception) as raised:
        call(lat, lng, ends)
    assert str(raised.value) == message(text, names)


@pytest.mark.parametrize("name", sorted(set(PRESORTED) - PRESORTED_SKIPPING_NULLS))
def test_presorted_refuses_null_coordinates(name):
    call, _ = PRESORTED[name]
    with pytest.raises(ValueError, match="^Arrow array for longitudes must not contain nulls$"):
        call(LAT, f64([1.0, None, 3.0, 4.0]), u64([4]))


@pytest.mark.parametrize("name", sorted(INDEXED))
def test_indexed_accepts_null_coordinates_and_empty_grouping(name):
    call, _ = INDEXED[name]
    call(f64([1.0, None, 3.0, 4.0]), f64([None, 2.0, 3.0, 4.0]), u64([0, 1, 2, 3]), u64([4]))
    call(LAT, LNG, u64([]), u64([]))


@pytest.mark.parametrize("name", sorted(PRESORTED))
def test_presorted_ignores_rows_after_the_last_end(name):
    call, _ = PRESORTED[name]
    assert_same = lambda a, b: np.testing.assert_array_equal(flatten(a), flatten(b))
    assert_same(call(f64([1.0, 2.0, 3.0]), f64([4.0, 5.0, 6.0]), u64([2])),
                call(f64([1.0, 2.0, float("nan")]), f64([4.0, 5.0, 6.0]), u64([2])))


def flatten(result):
    items = result if isinstance(result, tuple) else (result,)
    return np.concatenate([pa.array(item).to_numpy(zero_copy_only=False).astype(float) for item in items])


@pytest.mark.parametrize("name", sorted(INDEXED))
def test_buffer_protocol_columns_equal_arrow_columns(name):
    call, _ = INDEXED[name]
    lat, lng = [1.0, 2.0, 3.0, 4.0], [5.0, 6.5, 7.0, 8.0]
    indices, ends = [3, 1, 0, 2], [1, 4]
    from_arrow = call(f64(lat), f64(lng), u64(indices), u64(ends))
    from_numpy = call(np.array(lat), np.array(lng), np.array(indices, dtype=np.uint64),
                      np.array(ends, dtype=np.uint64))
    np.testing.assert_array_equal(flatten(from_arrow), flatten(from_numpy))
