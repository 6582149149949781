import numpy as np
import pyarrow as pa
import pytest

import trekora._core as core
from tests.time_ordering.oracles import UNITS, timestamps, uint64

INF = float("inf")
NAN = float("nan")


def sorted_times(times, nulls=None, unit="s"):
    return core.validate_timestamps_sorted(timestamps(times, unit, nulls))


@pytest.mark.parametrize(
    "times, nulls, expected",
    [
        ([], None, True),
        ([9], None, True),
        ([1, 1, 2], None, True),
        ([2, 1], None, False),
        ([0, 1, 2], [1, 0, 0], True),  # a null is earlier than any time
        ([1, 0], [0, 1], False),
        ([np.iinfo(np.int64).min + 1, 0, np.iinfo(np.int64).max], None, True),
    ],
    ids=["empty", "one", "ties", "descent", "null-first", "null-last", "extremes"],
)
def test_timestamps_sorted_small(times, nulls, expected):
    assert sorted_times(times, nulls) is expected


@pytest.mark.parametrize("n", [32_767, 32_768, 40_000, 1_000_000])
@pytest.mark.parametrize("where", ["first", "seam", "last"])
def test_timestamps_sorted_finds_one_descent(n, where):
    # On both sides of the sequential limit; chunks hold at least 8192 rows,
    # so 8192 is a chunk seam for these sizes whatever the pool size.
    position = {"first": 1, "seam": 8192, "last": n - 1}[where]
    times = np.arange(n, dtype=np.int64) * 10
    assert sorted_times(times) is True
    times[position] = times[position - 1] - 1
    assert sorted_times(times) is False
    assert bool(np.all(np.diff(times) >= 0)) is False


@pytest.mark.parametrize("unit", UNITS)
def test_every_timestamp_unit_is_accepted(unit):
    assert sorted_times([1, 2, 3], unit=unit) is True
    assert core.validate_timestamps_within_ends(timestamps([3, 1], unit), uint64([1, 2])) is True


@pytest.mark.parametrize(
    "times, ends, expected",
    [
        ([5, 1, 2, 3], [1, 4], True),  # the drop straddles two runs
        ([5, 1, 2, 3], [4], False),
        ([5, 1, 2, 3], [], True),
        ([1, 2, 0], [2], True),  # rows after the last end are not examined
        ([1, 2, 3, 0], [3, 3, 4], True),  # an empty run
        ([1, 0, 2, 3], [2, 1, 4], False),  # a decreasing end only starts a skipped run
        ([5, 1, 2, 3], [1, 4, 2], True),
    ],
)
def test_timestamps_sorted_within_ends(times, ends, expected):
    assert core.validate_timestamps_within_ends(timestamps(times), uint64(ends)) is expected


@pytest.mark.parametrize(
    "ends",
    [[5], [1, 2**63], [2**64 - 1, 2], [10**12, 4], [2, 2**40, 3]],
    ids=["last-end-past", "huge-last", "largest-first", "decreasing-after-huge", "huge-middle"],
)
def test_ends_beyond_the_column_answer_false_without_reading(ends):
    # Every time is in order, so only an end past the column can make it False;
    # such an end must never be used to read a time.
    assert core.validate_timestamps_within_ends(timestamps([1, 2, 3, 4]), uint64(ends)) is False


def test_within_ends_on_many_runs():
    rng = np.random.default_rng(4)
    ends = np.cumsum(rng.integers(1, 20, 100_000))
    starts = np.concatenate([[0], ends[:-1]])
    times = rng.integers(0, 1000, int(ends[-1]))
    for start, end in zip(starts, ends):
        times[start:end].sort()
    times[starts[1:]] = -1  # every run starts below the end of the one before
    assert core.validate_timestamps_within_ends(timestamps(times), uint64(ends)) is True
    run = next(k for k in range(77_777, len(ends)) if ends[k] - starts[k] >= 2)
    times[starts[run]] = times[starts[run] + 1] + 1
    assert core.validate_timestamps_within_ends(timestamps(times), uint64(ends)) is False


@pytest.mark.parametrize(
    "times, ends, message",
    [
        (pa.array([1], pa.int64()), uint64([1]), "expected timestamp Arrow array for timestamps"),
        ([1], uint64([1]), "expected Arrow array for timestamps"),
        (timestamps([1]), pa.array([1], pa.int64()), "expected uint64 Arrow array for ends"),
        (timestamps([1]), pa.array([1, None], pa.uint64()), "Arrow array for ends must not contain nulls"),
        (timestamps([1]), np.array([1], np.uint64), "expected Arrow array for ends"),
    ],
)
def test_within_ends_refusals(times, ends, message):
    with pytest.raises(ValueError) as raised:
        core.validate_timestamps_within_ends(times, ends)
    assert str(raised.value) == message


def test_timestamps_sorted_refusals():
    with pytest.raises(ValueError, match=r"^expected timestamp Arrow array for timestamps$"):
        core.validate_timestamps_sorted(pa.array([1.0]))
    with pytest.raises(ValueError, match=r"^expected Arrow array for timestamps$"):
        core.validate_timestamps_sorted(np.array([1], "datetime64[s]"))


@pytest.mark.parametrize(
    "latitudes, longitudes, expected",
    [
        ([1.0, 2.0], [3.0, 4.0], True),
        ([], [], True),
        ([1.0, NAN], [3.0, 4.0], False),
        ([1.0, 2.0], [3.0, -INF], False),
        ([INF], [0.0], False),
        ([1.0, None], [3.0, 4.0], False),
        ([1.0, 2.0], [None, 4.0], False),
        ([1.0, 2.0, 3.0], [1.0, 2.0], True),  # lengths are not compared
        ([np.finfo(np.float64).max, -5e-324], [0.0, -0.0], True),
    ],
    ids=["finite", "empty", "nan", "minus-inf", "inf", "null-lat", "null-lng", "lengths-differ", "extremes"],
)
def test_coordinates_all_finite(latitudes, longitudes, expected):
    lat = pa.array(latitudes, pa.float64())
    lng = pa.array(longitudes, pa.float64())
    assert core.coordinates_all_finite(lat, lng) is expected


@pytest.mark.parametrize("bad", [NAN, INF, -INF])
@pytest.mark.parametrize("position", [0, 8191, 8192, 99_999])
def test_coordinates_all_finite_finds_one_bad_value_in_a_long_column(bad, position):
    values = np.linspace(-90, 90, 100_000)
    values[position] = bad
    good = pa.array(np.zeros(100_000))
    assert core.coordinates_all_finite(pa.array(values), good) is False
    assert core.coordinates_all_finite(good, pa.array(values)) is False
    assert core.coordinates_all_finite(good, good) is True


def test_a_null_free_validity_bitmap_is_not_a_null():
    lat = pa.array([None, 1.0, 2.0])[1:]
    assert lat.buffers()[0] is not None and lat.null_count == 0
    assert core.coordinates_all_finite(lat, lat) is True


@pytest.mark.parametrize(
    "latitudes, longitudes, message",
    [
        (pa.array([1], pa.int64()), pa.array([1.0]), "expected float64 Arrow array for latitudes"),
        (pa.array([1.0]), pa.array([1.0], pa.float32()), "expected float64 Arrow array for longitudes"),
        (np.array([1.0]), pa.array([1.0]), "expected Arrow array for latitudes"),
        # Taken in signature order: the latitudes' refusal comes first.
        (pa.array([1], pa.int64()), np.array([1.0]), "expected float64 Arrow array for latitudes"),
    ],
)
def test_coordinates_all_finite_refusals(latitudes, longitudes, message):
    with pytest.raises(ValueError) as raised:
        core.coordinates_all_finite(latitudes, longitudes)
    assert str(raised.value) == message
