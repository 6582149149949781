"""Aggregation of daily graphs: hand-derived cases, a counting oracle, messages."""
from collections import Counter

import numpy as np
import pyarrow as pa
import pytest

from trekora import _core

from .oracles import as_lists


def aggregate(offsets, edge_from, edge_to):
    out = _core.recast_aggregate_event_graphs(
        pa.array(offsets, pa.uint64()), pa.array(edge_from, pa.uint32()), pa.array(edge_to, pa.uint32())
    )
    assert [pa.array(a).type for a in out] == [pa.uint32(), pa.uint32(), pa.float64()]
    return list(zip(*as_lists(out)))


@pytest.mark.parametrize(
    "windows, expected",
    [
        ([], []),
        ([[]], []),
        ([[(3, 7)]], [(3, 7, 1.0)]),
        ([[(3, 7)], [(7, 3), (1, 2)], []], [(1, 2, 1 / 3), (3, 7, 2 / 3)]),
        # Empty windows count in W.
        ([[(1, 2)], [], [], []], [(1, 2, 0.25)]),
        # A pair listed twice in one window counts twice; a self loop is a pair.
        ([[(5, 4), (4, 5), (6, 6)], [(4, 5)]], [(4, 5, 1.5), (6, 6, 0.5)]),
        # Unsigned order of the largest codes.
        ([[(2**32 - 1, 0), (2**31, 2**31 + 1)]], [(0, 2**32 - 1, 1.0), (2**31, 2**31 + 1, 1.0)]),
    ],
)
def test_hand_derived(windows, expected):
    offsets = np.cumsum([0] + [len(w) for w in windows]).tolist()
    flat = [e for w in windows for e in w]
    got = aggregate(offsets, [a for a, _ in flat], [b for _, b in flat])
    assert [g[:2] for g in got] == [e[:2] for e in expected]
    assert [g[2] for g in got] == pytest.approx([e[2] for e in expected], rel=0, abs=0)


def test_random_windows_against_a_counter():
    rng = np.random.default_rng(3)
    sizes = rng.integers(0, 400, 60)
    offsets = np.concatenate([[0], np.cumsum(sizes)])
    a = rng.integers(0, 50, offsets[-1])
    b = rng.integers(0, 50, offsets[-1])
    counts = Counter((min(x, y), max(x, y)) for x, y in zip(a.tolist(), b.tolist()))
    expected = [(f, t, c / 60) for (f, t), c in sorted(counts.items())]
    assert aggregate(offsets, a, b) == expected


OFFSETS = "edge_offsets must start at 0, end at edge count, and be non-decreasing"
u64 = lambda v: pa.array(v, pa.uint64())  # noqa: E731
u32 = lambda v: pa.array(v, pa.uint32())  # noqa: E731


@pytest.mark.parametrize(
    "args, error, message",
    [
        ((u64([0]), [1], u32([1])), TypeError, "argument 'edge_from'"),
        ((u32([0]), u32([]), u32([])), ValueError, "expected uint64 Arrow array for edge_offsets"),
        ((u64([0]), pa.array([], pa.int64()), u32([])), ValueError, "expected uint32 Arrow array for edge_from"),
        ((u64([0, 1]), u32([1]), u32([None])), ValueError, "Arrow array for edge_to must not contain nulls"),
        ((u64([0, 1]), u32([1, 2]), u32([1])), ValueError, "edge_from and edge_to must have the same length"),
        ((u64([]), u32([]), u32([])), ValueError, OFFSETS),
        ((u64([1, 1]), u32([1]), u32([2])), ValueError, OFFSETS),
        ((u64([0, 2]), u32([1]), u32([2])), ValueError, OFFSETS),
        ((u64([0, 2, 1, 3]), u32([1, 2, 3]), u32([2, 3, 4])), ValueError, OFFSETS),
    ],
)
def test_messages(args, error, message):
    with pytest.raises(error) as raised:
        _core.recast_aggregate_event_graphs(*args)
    if error is ValueError:
        assert str(raised.value) == message
    else:
        assert str(raised.value).startswith(message)


def test_reads_an_event_graph_set():
    D = 86_400_000
    graphs = _core.recast_event_graphs(
        pa.array([1, 2, 1, 2, 3], pa.uint32()), pa.array([0, 0, 0, 0, 0], pa.uint32()),
        pa.array([0, 0, 2 * D, 2 * D, 2 * D], pa.int64()), pa.array([10, 10, 2 * D + 10, 2 * D + 10, 2 * D + 10], pa.int64()), 5,
    )
    rows = list(zip(*as_lists(_core.recast_aggregate_event_graphs(*graphs[1:]))))
    assert rows == [(1, 2, 2 / 3), (1, 3, 1 / 3), (2, 3, 1 / 3)]
