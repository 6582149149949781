"""Individual mobility networks: directed, weighted moves between a user's
locations, in both grouping forms."""
import math
import struct

import numpy as np
import pyarrow as pa
import pytest

from trekora import _core

A, B, C = (1.0, 2.0), (3.0, 4.0), (5.0, 6.0)


def f64(values):
    return pa.array(values, pa.float64())


def u64(values):
    return pa.array(values, pa.uint64())


def edges_of(result):
    """The result as a list of (user, origin, destination, count)."""
    assert isinstance(result, tuple) and len(result) == 6
    olat, olng, dlat, dlng, counts = (pa.array(x) for x in result[:5])
    for column in (olat, olng, dlat, dlng):
        assert column.type == pa.float64() and column.null_count == 0
    assert counts.type == pa.uint64()
    users = result[5]
    assert isinstance(users, np.ndarray) and users.dtype == np.uint64
    return [
        (int(u), (a, b), (c, d), n)
        for u, a, b, c, d, n in zip(users, olat.to_pylist(), olng.to_pylist(), dlat.to_pylist(),
                                    dlng.to_pylist(), counts.to_pylist())
    ]


def presorted(points, ends, self_loops=False):
    lat = f64([p[0] if p else None for p in points])
    lng = f64([p[1] if p else None for p in points])
    return edges_of(_core.individual_mobility_network_presorted(lat, lng, u64(ends), self_loops))


def indexed(points, indices, ends, self_loops=False):
    lat = f64([p[0] if p else None for p in points])
    lng = f64([p[1] if p else None for p in points])
    return edges_of(_core.individual_mobility_network_indexed(lat, lng, u64(indices), u64(ends), self_loops))


def network_oracle(lat, lng, valid, user_rows, self_loops):
    """Edges per user in first-seen order, locations keyed by their bits."""
    out = []
    for u, rows in enumerate(user_rows):
        order, counts, previous = [], {}, None
        for r in rows:
            if not valid[r] or not (math.isfinite(lat[r]) and math.isfinite(lng[r])):
                continue
            if previous is not None:
                a = struct.pack("<dd", lat[previous], lng[previous])
                b = struct.pack("<dd", lat[r], lng[r])
                if a != b or self_loops:
                    if (a, b) not in counts:
                        order.append((a, b, previous, r))
                        counts[(a, b)] = 0
                    counts[(a, b)] += 1
            previous = r
        for a, b, pa_row, pb_row in order:
            out.append((u, (lat[pa_row], lng[pa_row]), (lat[pb_row], lng[pb_row]), counts[(a, b)]))
    return out


@pytest.mark.parametrize(
    "self_loops, expected",
    [
        (False, [(0, A, B, 1), (0, B, A, 1)]),
        (True, [(0, A, A, 1), (0, A, B, 1), (0, B, A, 1)]),
    ],
)
def test_self_loops(self_loops, expected):
    assert presorted([A, A, B, A], [4], self_loops) == expected
    assert indexed([A, A, B, A], [0, 1, 2, 3], [4], self_loops) == expected


def test_counts_grow_in_place():
    assert presorted([A, B, A, B], [4]) == [(0, A, B, 2), (0, B, A, 1)]


def test_null_and_non_finite_rows_are_skipped_in_both_forms():
    points = [A, None, (math.nan, 1.0), (1.0, math.inf), B]
    assert presorted(points, [5]) == [(0, A, B, 1)]
    assert indexed(points, [0, 1, 2, 3, 4], [5]) == [(0, A, B, 1)]


def test_user_index_names_the_position_in_ends():
    points = [A, B, C, A, C, B]
    got = presorted(points, [2, 3, 3, 6])
    assert got == [(0, A, B, 1), (3, A, C, 1), (3, C, B, 1)]


def test_signed_zero_is_two_locations():
    got = presorted([(0.0, 5.0), (-0.0, 5.0)], [2])
    assert len(got) == 1
    (_, origin, destination, count), = got
    assert math.copysign(1, origin[0]) == 1 and math.copysign(1, destination[0]) == -1 and count == 1


def test_empty_results():
    for got in (presorted([A, B], []), presorted([A, B], [1, 1, 2]), indexed([A], [0], [1])):
        assert got == []


def test_presorted_ignores_rows_after_the_last_end():
    assert presorted([A, B, C, None], [2]) == [(0, A, B, 1)]


def test_random_users_agree_with_oracle():
    rng = np.random.default_rng(12)
    n = 4000
    places = rng.uniform(-10, 10, size=(25, 2))
    picks = places[rng.integers(0, 25, n)]
    lat, lng = picks[:, 0].copy(), picks[:, 1].copy()
    lat[rng.random(n) < 0.03] = np.nan
    valid = rng.random(n) > 0.05
    lat_arrow = pa.array(lat, mask=~valid)
    lng_arrow = pa.array(lng)
    ends = np.sort(rng.integers(0, n, 120)).tolist()
    starts = [0] + ends[:-1]
    for self_loops in (False, True):
        got = edges_of(_core.individual_mobility_network_presorted(lat_arrow, lng_arrow, u64(ends), self_loops))
        rows = [range(s, e) for s, e in zip(starts, ends)]
        assert got == network_oracle(lat, lng, valid, rows, self_loops)
        # The indexed form through a shuffled row order.
        order = rng.permutation(n).astype(np.uint64)
        got = edges_of(_core.individual_mobility_network_indexed(lat_arrow, lng_arrow, u64(order), u64(ends),
                                                                 self_loops))
        rows = [order[s:e].tolist() for s, e in zip(starts, ends)]
        assert got == network_oracle(lat, lng, valid, rows, self_loops)


@pytest.mark.parametrize(
    "lat, lng, indices, ends, message",
    [
        ([1.0, 2.0], [1.0, None], [0, 1], [2], None),
        ([1.0, 2.0, 3.0], [1.0, None], [0], [1], "latitudes and longitudes must have the same length"),
        ([1.0, 2.0], [1.0, 2.0], [0, 1], [2, 1], "range ends must be monotonically non-decreasing"),
        ([1.0, 2.0], [1.0, 2.0], [0, 1, 1, 0], [5, 3], "range end must be within index array bounds"),
        ([1.0, 2.0], [1.0, 2.0], [0, 1, 2], [2], "index must be within coordinate array bounds"),
    ],
)
def test_indexed_errors(lat, lng, indices, ends, message):
    call = lambda: _core.individual_mobility_network_indexed(f64(lat), f64(lng), u64(indices), u64(ends), False)
    if message is None:
        call()
    else:
        with pytest.raises(ValueError, match=f"^{message}$"):
            call()


@pytest.mark.parametrize(
    "lat, lng, ends, message",
    [
        ([1.0, 2.0, 3.0], [1.0, None], [1], "latitudes and longitudes must have the same length"),
        ([1.0, 2.0], [1.0, 2.0], [2, 1], "range ends must be monotonically non-decreasing"),
        ([1.0, 2.0], [1.0, 2.0], [3, 1], "range end must be within array bounds"),
        ([1.0, 2.0], [1.0, 2.0], [1, 0], "range ends must be monotonically non-decreasing"),
    ],
)
def test_presorted_errors(lat, lng, ends, message):
    with pytest.raises(ValueError, match=f"^{message}$"):
        _core.individual_mobility_network_presorted(f64(lat), f64(lng), u64(ends), False)


def test_column_errors():
    with pytest.raises(ValueError, match="^expected float64 Arrow array for longitudes$"):
        _core.individual_mobility_network_presorted(f64([1.0]), pa.array([1], pa.int64()), u64([1]), False)
    with pytest.raises(ValueError, match="^expected uint64 Arrow index array$"):
        _core.individual_mobility_network_indexed(f64([1.0]), f64([1.0]), pa.array([0], pa.int64()), u64([1]), True)
    with pytest.raises(TypeError, match="self_loops"):
        _core.individual_mobility_network_presorted(f64([1.0]), f64([1.0]), u64([1]), 1)
    assert presorted([A, B], [2], np.bool_(True)) == [(0, A, B, 1)]


THREAD_SCRIPT = """
import numpy as np, pyarrow as pa
from trekora import _core
rng = np.random.default_rng(3)
n = 200_000
places = rng.uniform(-5, 5, size=(300, 2))
p = places[rng.integers(0, 300, n)]
ends = pa.array(np.sort(rng.integers(0, n, 2000)).astype(np.uint64))
order = pa.array(rng.permutation(n).astype(np.uint64))
for result in (_core.individual_mobility_network_presorted(pa.array(p[:, 0]), pa.array(p[:, 1]), ends, False),
               _core.individual_mobility_network_indexed(pa.array(p[:, 0]), pa.array(p[:, 1]), order, ends, True)):
    print([pa.array(x).to_pylist() for x in result[:5]], result[5].tolist())
"""


def test_same_results_with_one_and_four_threads(with_threads):
    assert with_threads(THREAD_SCRIPT, 1) == with_threads(THREAD_SCRIPT, 4)
