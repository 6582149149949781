"""What the counting, ranking, home and entropy measures add to the shared frame
checks (tests/measures/test_frame_errors.py runs those over them)."""
import numpy as np
import pyarrow as pa
import pytest

import trekora._core as core
from tests.measures.user_rows import f64, i64, u64, values

LAT = f64([1.0, 2.0, 3.0, 4.0])
LNG = f64([5.0, 6.0, 7.0, 8.0])

# Presorted measures that take nulls and skip those rows: name -> call(latitudes, longitudes, ends).
SKIPPING_NULLS = {
    "recency_rank_presorted": lambda la, ln, e: core.recency_rank_presorted(la, ln, e),
    "frequency_rank_presorted": lambda la, ln, e: core.frequency_rank_presorted(la, ln, e),
    "location_frequency_presorted": lambda la, ln, e: core.location_frequency_presorted(la, ln, e, True),
}


def as_lists(result):
    return repr([values(x) for x in result])


@pytest.mark.parametrize("name", sorted(SKIPPING_NULLS))
def test_presorted_null_row_is_as_if_removed(name):
    call = SKIPPING_NULLS[name]
    lat = f64([1.0, 2.0, 1.0, 9.0, 2.0, 3.0], nulls=[False, False, False, True, False, False])
    lng = f64([1.0, 2.0, 1.0, 9.0, 2.0, 3.0], nulls=[False, True, False, False, False, False])
    removed = call(f64([1.0, 1.0, 2.0, 3.0]), f64([1.0, 1.0, 2.0, 3.0]), u64([2, 4]))
    assert as_lists(call(lat, lng, u64([3, 6]))) == as_lists(removed)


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


def test_home_takes_hours_before_comparing_lengths():
    with pytest.raises(ValueError, match="^expected float64 Arrow array for times$"):
        core.home_location_indexed(LAT, f64([1.0]), i64([1, 2, 3, 4]), u64([0]), u64([1]), 22, 6)
    with pytest.raises(ValueError, match="^latitudes and longitudes must have the same length$"):
        core.home_location_presorted(LAT, f64([1.0]), f64([1.0]), u64([1]), 22, 6)
    # the hours' length before the grouping
    with pytest.raises(ValueError, match="^latitudes, longitudes, and time values must have the same length$"):
        core.home_location_indexed(LAT, LNG, f64([1.0]), i64([0]), u64([1]), 22, 6)
