"""Per-(user, cell) staypoint aggregates against a pandas rendering."""
import math
import textwrap

import numpy as np
import pandas as pd
import pyarrow as pa
import pytest

from trekora import _core

DAY_MS = 86_400_000


def aggregate(users, cells, times, lats, lngs):
    out = _core.aggregate_visitation_cells_arrow(
        pa.array(users, pa.uint32()), pa.array(cells, pa.uint64()), pa.array(times, pa.int64()),
        pa.array(lats, pa.float64()), pa.array(lngs, pa.float64()),
    )
    arrays = [pa.array(a) for a in out]
    assert [a.type for a in arrays] == [pa.uint32(), pa.uint64(), pa.uint64(), pa.float64(), pa.float64(), pa.float64()]
    return [a.to_pylist() for a in arrays]


def pandas_oracle(users, cells, times, lats, lngs):
    frame = pd.DataFrame({"u": users, "c": cells, "t": times, "lat": lats, "lng": lngs})
    frame["c"] = frame["c"].astype("uint64")
    frame = frame[np.isfinite(frame.lat) & np.isfinite(frame.lng)]
    frame["day"] = np.floor_divide(frame.t, DAY_MS)
    grouped = frame.groupby(["u", "c"], sort=True)
    result = grouped.agg(n=("t", "size"), f=("day", "nunique"), lat=("lat", "first"), lng=("lng", "first")).reset_index()
    return [result.u.tolist(), result.c.tolist(), result.n.tolist(), result.f.astype(float).tolist(),
            result.lat.tolist(), result.lng.tolist()]


def test_day_boundaries_and_counts():
    # Three rows on one UTC day and one on the next: 4 staypoints, 2 days.
    times = [0, 12 * 3_600_000, DAY_MS - 1, DAY_MS]
    assert aggregate([7] * 4, [99] * 4, times, [1.0, 2, 3, 4], [5.0, 6, 7, 8]) == [[7], [99], [4], [2.0], [1.0], [5.0]]
    # -1 ms is day -1, 0 ms day 0.
    assert aggregate([1, 1], [5, 5], [-1, 0], [0.0, 0.0], [0.0, 0.0])[3] == [2.0]
    assert aggregate([1, 1], [5, 5], [-DAY_MS, -1], [0.0, 0.0], [0.0, 0.0])[3] == [1.0]


def test_invalid_rows_count_nowhere_and_never_give_coordinates():
    users = [3, 3, 3, 3]
    lats = [math.nan, 10.0, 11.0, math.inf]
    lngs = [1.0, 20.0, 21.0, 2.0]
    times = [0, DAY_MS * 5, DAY_MS * 5 + 1, DAY_MS * 9]
    assert aggregate(users, [8] * 4, times, lats, lngs) == [[3], [8], [2], [1.0], [10.0], [20.0]]
    # A pair with only invalid rows gives no row.
    assert aggregate([1], [2], [0], [0.0], [-math.inf]) == [[], [], [], [], [], []]


def test_pairs_sorted_by_user_then_unsigned_cell():
    big = 2**63 + 5
    out = aggregate([2, 1, 2, 1, 1], [9, big, 5, 9, 5], [0] * 5, [0.0, 1, 2, 3, 4], [0.0] * 5)
    assert out[0] == [1, 1, 1, 2, 2]
    assert out[1] == [5, 9, big, 5, 9]
    assert out[4] == [4.0, 3.0, 1.0, 2.0, 0.0]


def test_empty_columns_give_six_empty_arrays():
    assert aggregate([], [], [], [], []) == [[]] * 6


def test_random_data_against_pandas():
    rng = np.random.default_rng(5)
    n = 20_000
    users = rng.integers(0, 60, n)
    cells = rng.choice(np.array([3, 2**40 + 1, 2**63 + 7, 12345], dtype=np.uint64), n)
    times = rng.integers(-30 * DAY_MS, 30 * DAY_MS, n)
    lats = rng.uniform(-80, 80, n)
    lngs = rng.uniform(-170, 170, n)
    lats[rng.random(n) < 0.05] = np.nan
    lngs[rng.random(n) < 0.05] = np.inf
    assert aggregate(users, cells, times, lats, lngs) == pandas_oracle(users, cells, times, lats, lngs)


@pytest.mark.parametrize(
    "columns, message",
    [
        (dict(user_codes=pa.array([1], pa.int32())), "expected uint32 Arrow array for user_codes"),
        (dict(h3_cells=pa.array([None], pa.uint64())), "Arrow array for h3_cells must not contain nulls"),
        (dict(timestamps_ms=pa.array([0], pa.timestamp("ms"))), "expected int64 Arrow array for timestamps_ms"),
        # A null time is refused before any length is compared.
        (dict(timestamps_ms=pa.array([None, 1], pa.int64()), lngs=pa.array([0.0, 1.0, 2.0])),
         "Arrow array for timestamps_ms must not contain nulls"),
        (dict(lats=pa.array([1], pa.int64()), lngs=pa.array([1], pa.int64())), "expected float64 Arrow array for lats"),
        (dict(lngs=pa.array([0.0, 1.0])), "all visitation-cell columns must have the same length"),
    ],
)
def test_refusals_in_order(columns, message):
    arguments = dict(
        user_codes=pa.array([1], pa.uint32()), h3_cells=pa.array([1], pa.uint64()),
        timestamps_ms=pa.array([0], pa.int64()), lats=pa.array([0.0]), lngs=pa.array([0.0]),
    )
    arguments.update(columns)
    with pytest.raises(ValueError, match=f"^{message}$"):
        _core.aggregate_visitation_cells_arrow(**arguments)


def test_same_result_on_1_and_4_threads(with_threads):
    script = textwrap.dedent(
        """
        import numpy as np, pyarrow as pa
        from trekora import _core
        rng = np.random.default_rng(1)
        n = 400_000
        out = _core.aggregate_visitation_cells_arrow(
            pa.array(rng.integers(0, 5000, n).astype(np.uint32)),
            pa.array(rng.integers(0, 40, n).astype(np.uint64)),
            pa.array(rng.integers(0, 90 * 86_400_000, n)),
            pa.array(rng.normal(0, 1, n)), pa.array(rng.normal(0, 1, n)))
        import hashlib
        h = hashlib.sha256()
        for a in out:
            h.update(pa.array(a).to_numpy().tobytes())
        print(h.hexdigest())
        """
    )
    assert with_threads(script, 1) == with_threads(script, 4)
