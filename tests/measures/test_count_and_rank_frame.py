"""The frame's checks over the coordinate measures of counts, ranks, home and entropy."""
import numpy as np
import pyarrow as pa
import pytest

import trekora._core as core
from tests.measures.user_rows import f64, i64, u64, values

LAT = f64([1.0, 2.0, 3.0, 4.0])
LNG = f64([5.0, 6.0, 7.0, 8.0])
HOURS = f64([1.0, 2.0, 23.0, 4.0])

# name -> call(latitudes, longitudes, indices, ends)
INDEXED = {
    "number_of_locations_indexed": lambda la, ln, i, e: core.number_of_locations_indexed(la, ln, i, e),
    "recency_rank_values_indexed": lambda la, ln, i, e: core.recency_rank_values_indexed(la, ln, i, e),
    "frequency_rank_indexed": lambda la, ln, i, e: core.frequency_rank_indexed(la, ln, i, e),
    "location_frequency_values_indexed": lambda la, ln, i, e: core.location_frequency_values_indexed(la, ln, i, e, True),
    "uncorrelated_entropy_indexed": lambda la, ln, i, e: core.uncorrelated_entropy_indexed(la, ln, i, e, False),
    "home_location_indexed": lambda la, ln, i, e: core.home_location_indexed(la, ln, HOURS, i, e, 22.0, 6.0),
}
# name -> call(latitudes, longitudes, ends)
PRESORTED = {
    "number_of_locations_presorted": lambda la, ln, e: core.number_of_locations_presorted(la, ln, e),
    "recency_rank_presorted": lambda la, ln, e: core.recency_rank_presorted(la, ln, e),
    "frequency_rank_presorted": lambda la, ln, e: core.frequency_rank_presorted(la, ln, e),
    "location_frequency_presorted": lambda la, ln, e: core.location_frequency_presorted(la, ln, e, False),
    "home_location_presorted": lambda la, ln, e: core.home_location_presorted(la, ln, HOURS, e, 22.0, 6.0),
}
PRESORTED_SKIPPING_NULLS = {"recency_rank_presorted", "frequency_rank_presorted", "location_frequency_presorted"}

NOT_IMPORTABLE = "Expected object with __arrow_c_array__ method or implementing buffer protocol."
GOOD = dict(lat=LAT, lng=LNG, indices=u64([3, 2, 1, 0]), ends=u64([2, 4]))


@pytest.mark.parametrize("name", sorted(INDEXED))
@pytest.mark.parametrize(
    "change, message",
    [
        (dict(ends=u64([3, 2])), "range ends must be monotonically non-decreasing"),
        (dict(ends=u64([5, 3])), "range end must be within index array bounds"),
        (dict(indices=u64([0, 1, 2, 4]), ends=u64([2])), "index must be within coordinate array bounds"),
        (dict(lat=i64([1, 2, 3, 4])), "expected float64 Arrow array for latitudes"),
        (dict(lng=f64([1.0, 2.0, 3.0, 4.0]).cast("float32")), "expected float64 Arrow array for longitudes"),
        (dict(indices=i64([0, 1, 2, 3])), "expected uint64 Arrow index array"),
        (dict(ends=u64([2, 4]).take([0, None])), "Arrow index arrays must not contain nulls"),
        (dict(lng=f64([1.0, 2.0, 3.0])), "latitudes and longitudes must have the same length"),
        (dict(lng=[1.0, 2.0, 3.0, 4.0]), NOT_IMPORTABLE),
        # a later column that cannot be imported fails before an earlier column of the wrong type
        (dict(lat=i64([1, 2, 3, 4]), ends=[2, 4]), NOT_IMPORTABLE),
    ],
)
def test_indexed_frame_errors(name, change, message):
    args = dict(GOOD, **change)
    with pytest.raises(ValueError) as error:
        INDEXED[name](args["lat"], args["lng"], args["indices"], args["ends"])
    assert str(error.value) == message


@pytest.mark.parametrize("name", sorted(PRESORTED))
@pytest.mark.parametrize(
    "change, message",
    [
        (dict(ends=u64([3, 2])), "range ends must be monotonically non-decreasing"),
        (dict(ends=u64([2, 5])), "range end must be within array bounds"),
        (dict(lat=i64([1, 2, 3, 4])), "expected float64 Arrow array for latitudes"),
        (dict(ends=i64([2, 4])), "expected uint64 Arrow index array"),
        (dict(lng=f64([1.0, 2.0, 3.0])), "latitudes and longitudes must have the same length"),
        (dict(ends=[2, 4]), NOT_IMPORTABLE),
    ],
)
def test_presorted_frame_errors(name, change, message):
    args = dict(GOOD, **change)
    with pytest.raises(ValueError) as error:
        PRESORTED[name](args["lat"], args["lng"], args["ends"])
    assert str(error.value) == message


@pytest.mark.parametrize("name", sorted(PRESORTED))
def test_presorted_nulls(name):
    lng = f64([5.0, 6.0, 7.0, 8.0], nulls=[False, True, False, False])
    if name in PRESORTED_SKIPPING_NULLS:
        PRESORTED[name](LAT, lng, u64([2, 4]))
    else:
        with pytest.raises(ValueError, match="^Arrow array for longitudes must not contain nulls$"):
            PRESORTED[name](LAT, lng, u64([2, 4]))


def as_lists(result):
    return repr([values(x) for x in (result if isinstance(result, tuple) else (result,))])


@pytest.mark.parametrize("name", sorted(PRESORTED))
def test_presorted_rows_after_the_last_end_are_ignored(name):
    with_tail = PRESORTED[name](f64([1.0, 2.0, 3.0, np.nan]), f64([1.0, 2.0, 3.0, 1e300]), u64([1, 3]))
    without = PRESORTED[name](f64([1.0, 2.0, 3.0, 5.0]), f64([1.0, 2.0, 3.0, 5.0]), u64([1, 3]))
    assert as_lists(with_tail) == as_lists(without)


def test_check_order_of_the_ranking_functions():
    bad_len = f64([1.0])
    # indices before the length comparison
    with pytest.raises(ValueError, match="^expected uint64 Arrow index array$"):
        core.recency_rank_values_indexed(LAT, bad_len, i64([0]), u64([1]))
    with pytest.raises(ValueError, match="^expected uint64 Arrow index array$"):
        core.frequency_rank_indexed(LAT, bad_len, i64([0]), u64([1]))
    # ends before indices
    with pytest.raises(ValueError, match="^Arrow index arrays must not contain nulls$"):
        core.location_frequency_values_indexed(LAT, LNG, i64([0]), pa.array([None], type=pa.uint64()), False)
    with pytest.raises(TypeError, match="argument 'normalize'"):
        core.location_frequency_presorted(LAT, LNG, u64([4]), None)


def test_location_key_distinguishes_signed_zero():
    lat = f64([0.0, -0.0])
    lng = f64([5.0, 5.0])
    ends = u64([2])
    rows = u64([0, 1])
    assert values(core.number_of_locations_indexed(lat, lng, rows, ends)) == [2]
    assert values(core.number_of_locations_presorted(lat, lng, ends)) == [2]
    assert len(core.recency_rank_presorted(lat, lng, ends)[3]) == 2
    assert len(core.frequency_rank_indexed(lat, lng, rows, ends)[3]) == 2
    assert values(core.uncorrelated_entropy_indexed(lat, lng, rows, ends, False)) == [1.0]
