from collections import Counter

import numpy as np
import pyarrow as pa
import pytest

import trekora._core as core


def counts(cells, group_ends, drop_self_loops):
    result = core.od_edge_counts_presorted(
        pa.array(cells, type=pa.uint64()), pa.array(group_ends, type=pa.uint64()), drop_self_loops)
    assert [pa.array(c).type for c in result] == [pa.uint64()] * 3
    origins, destinations, n = (pa.array(c).to_pylist() for c in result)
    return list(zip(origins, destinations, n))


def reference(cells, group_ends, drop_self_loops):
    edges = Counter()
    start = 0
    for end in group_ends:
        for a, b in zip(cells[start:end - 1], cells[start + 1:end]):
            if not (drop_self_loops and a == b):
                edges[(a, b)] += 1
        start = end
    return sorted((a, b, n) for (a, b), n in edges.items())


@pytest.mark.parametrize("cells, group_ends, drop, expected", [
    ([5, 5, 7], [3], False, [(5, 5, 1), (5, 7, 1)]),
    ([5, 5, 7], [3], True, [(5, 7, 1)]),
    ([1, 2, 1, 2], [4], False, [(1, 2, 2), (2, 1, 1)]),
    ([1, 2, 3, 4], [2, 4], False, [(1, 2, 1), (3, 4, 1)]),
    ([1, 2, 9, 9], [2], False, [(1, 2, 1)]),
    ([1, 2], [], False, []),
    ([1, 2, 3], [1, 2, 3], False, []),
    ([2**64 - 1, 0], [2], np.bool_(True), [(2**64 - 1, 0, 1)]),
])
def test_edges(cells, group_ends, drop, expected):
    assert counts(cells, group_ends, drop) == expected


def test_against_counter():
    rng = np.random.default_rng(2)
    cells = rng.integers(0, 30, 5000).tolist()
    group_ends = sorted(rng.integers(0, 5000, 40).tolist()) + [4900]
    for drop in (False, True):
        assert counts(cells, group_ends, drop) == reference(cells, group_ends, drop)


@pytest.mark.parametrize("call, error, message", [
    (lambda: counts([1], [2], False), ValueError, "range end must be within array bounds"),
    (lambda: counts([1, 2], [2, 1], False), ValueError, "range ends must be monotonically non-decreasing"),
    (lambda: counts([1, None], [2], False), ValueError, "Arrow array for cells must not contain nulls"),
    (lambda: core.od_edge_counts_presorted(pa.array([1], pa.int64()), pa.array([1], pa.uint64()), False),
     ValueError, "expected uint64 Arrow array for cells"),
    (lambda: counts([1], [1], 1), TypeError, "argument 'drop_self_loops': "),
])
def test_refusals(call, error, message):
    with pytest.raises(error) as raised:
        call()
    assert str(raised.value).startswith(message)
