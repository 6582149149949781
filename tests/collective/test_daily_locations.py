"""The daily distinct-location histogram against a pandas rendering."""
import textwrap

import numpy as np
import pandas as pd
import pyarrow as pa
import pytest

from trekora import _core

DAY_US = 86_400_000_000


def histogram(users, locations, times):
    out = [pa.array(a) for a in _core.daily_unique_location_histogram_arrow(users, locations, times)]
    assert [a.type for a in out] == [pa.uint64(), pa.uint64()]
    return list(zip(*(a.to_pylist() for a in out)))


def us(values):
    return pa.array(values, pa.timestamp("us"))


def pandas_oracle(users, locations, times):
    frame = pd.DataFrame({"u": users, "l": locations, "t": times}).dropna()
    frame["day"] = np.floor_divide(frame.t.astype("int64"), DAY_US)
    k = frame.groupby(["u", "day"]).l.nunique()
    return sorted((int(a), int(b)) for a, b in k.value_counts().items())


def test_worked_example():
    users = pa.array([1, 1, 1, 1])
    locations = pa.array(["A", "B", "A", "C"])
    times = us([0, 3_600_000_000, DAY_US - 1, DAY_US])
    assert histogram(users, locations, times) == [(1, 1), (2, 1)]


def test_day_boundaries():
    users = pa.array(["u"] * 4)
    locations = pa.array([1, 2, 3, 4])
    # -1 us is day -1; 0 and the last microsecond of day 0; then day 1.
    assert histogram(users, locations, us([-1, 0, DAY_US - 1, DAY_US])) == [(1, 2), (2, 1)]
    # Any time zone annotation: the values are UTC microseconds.
    zoned = pa.array([-1, 0], pa.timestamp("us", tz="Asia/Tokyo"))
    assert histogram(pa.array([1, 1]), pa.array([1, 2]), zoned) == [(1, 2)]


def test_rows_with_a_null_take_no_part():
    users = pa.array([1, 1, None, 2])
    locations = pa.array([10, None, 10, 10])
    times = us([0, 5, 5, None])
    assert histogram(users, locations, times) == [(1, 1)]
    assert histogram(pa.array([1]), pa.array([None], pa.int64()), us([0])) == []


def test_empty_columns():
    assert histogram(pa.array([], pa.int64()), pa.array([], pa.string()), us([])) == []


def test_random_rows_against_pandas():
    rng = np.random.default_rng(21)
    n = 30_000
    users = rng.integers(0, 500, n).astype(str).astype(object)
    locations = rng.integers(0, 30, n).astype(float)
    times = rng.integers(-20 * DAY_US, 20 * DAY_US, n)
    users[rng.random(n) < 0.02] = None
    locations[rng.random(n) < 0.02] = np.nan
    time_mask = rng.random(n) < 0.02
    got = histogram(pa.array(users), pa.array(locations, from_pandas=True), pa.array(times, pa.timestamp("us"), mask=time_mask))
    frame_times = pd.Series(times, dtype="float64")
    frame_times[time_mask] = np.nan
    assert got == pandas_oracle(users, locations, frame_times)


@pytest.mark.parametrize(
    "columns, message",
    [
        # The time unit is checked first, whatever else is wrong.
        ((pa.array([[1]]), pa.array([1, 2]), pa.array([0], pa.timestamp("ms"))), "expected timestamp[us] Arrow array for timestamps"),
        ((pa.array([1]), pa.array([1]), pa.array([0], pa.int64())), "expected timestamp[us] Arrow array for timestamps"),
        ((pa.array([[1]]), pa.array([1]), us([0])), "unsupported Arrow dtype for factorization: "),
        ((pa.array([1, 2, 3]), pa.array([1, 2, 3, 4]), us([0, 1, 2, 3])), "all daily-location columns must have the same length"),
        ((pa.array([1, None, 3]), pa.array([None] * 4, pa.int64()), us([0, None, 2, 3])), "all daily-location columns must have the same length"),
        ((pa.array([1]), pa.array([1]), [0]), "Expected object with __arrow_c_array__ method or implementing buffer protocol."),
    ],
)
def test_refusals_in_order(columns, message):
    with pytest.raises(ValueError, match="^" + message.replace("[", r"\[").replace("]", r"\]").replace(".", r"\.")):
        _core.daily_unique_location_histogram_arrow(*columns)


def test_same_result_on_1_and_4_threads(with_threads):
    script = textwrap.dedent(
        """
        import numpy as np, pyarrow as pa
        from trekora import _core
        rng = np.random.default_rng(4)
        n = 500_000
        out = _core.daily_unique_location_histogram_arrow(
            pa.array(rng.integers(0, 20_000, n)), pa.array(rng.integers(0, 300, n).astype(str)),
            pa.array(rng.integers(0, 60 * 86_400_000_000, n), pa.timestamp("us")))
        print([pa.array(a).to_pylist() for a in out])
        """
    )
    assert with_threads(script, 1) == with_threads(script, 4)
