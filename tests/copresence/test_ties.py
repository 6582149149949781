"""Tie classification and validation: a plain Python rendering of the whole
chain (event graphs, aggregation, reference draws, overlaps, quantiles,
classes, curves) as the oracle, hand-derived small cases, equality of the
two functions, pool-size independence, the profile lines and the messages."""
import math
from collections import Counter
import os
import re
import subprocess
import sys

import networkx as nx
import numpy as np
import pyarrow as pa
import pytest

from tests.conftest import run_with_address_space_limit
from trekora import _core

from .oracles import DAY, Xoshiro256pp, degrees_of_pairs, event_graphs_oracle, expected_degree_oracle, window_seed

u32 = lambda v: pa.array(v, pa.uint32())  # noqa: E731
i64 = lambda v: pa.array(v, pa.int64())  # noqa: E731
HOUR = 3_600_000
f32 = np.float32


def stays(seed, users, locations, days, rows):
    rng = np.random.default_rng(seed)
    starts = rng.integers(0, days * DAY, rows)
    ends = starts + rng.integers(0, 8 * HOUR, rows)
    return (
        rng.integers(0, users, rows).tolist(),
        rng.integers(0, locations, rows).tolist(),
        starts.tolist(),
        ends.tolist(),
    )


def overlaps_of(pairs, n):
    """Jaccard index of the two neighbour sets (each end in the other's set),
    divided in single precision."""
    neighbours = [set() for _ in range(n)]
    for a, b in pairs:
        neighbours[a].add(b)
        neighbours[b].add(a)
    out = []
    for a, b in pairs:
        c = len(neighbours[a] & neighbours[b])
        den = len(neighbours[a]) + len(neighbours[b]) - c
        out.append(f32(0.0) if den == 0 else f32(c) / f32(den))
    return out


def ties_of(windows):
    counts = {}
    for window in windows:
        for pair in window:
            counts[pair] = counts.get(pair, 0) + 1
    pairs = sorted(counts)
    divisor = max(len(windows), 1)
    return pairs, [f32(counts[p] / divisor) for p in pairs]


def nearest_rank(total, p_rnd):
    return min(total - 1, max(math.ceil((1 - p_rnd) * total) - 1, 0))


def curve_of(windows, n):
    graph = nx.Graph()
    graph.add_nodes_from(range(n))
    curve = []
    for window in windows:
        graph.add_edges_from(window)
        curve.append(0.0 if n == 0 else sum(nx.clustering(graph).values()) / n)
    return curve


def validation_oracle(n, stay_table, min_contact, p_rnd, replicas, seed):
    starts_ms, windows = event_graphs_oracle(*stay_table, min_contact)
    pairs, persistence = ties_of(windows)
    overlap = overlaps_of(pairs, n)
    replica_windows = [
        [sorted(expected_degree_oracle(degrees_of_pairs(w, n), Xoshiro256pp(window_seed(k, seed, r)))) for k, w in enumerate(windows)]
        for r in range(replicas)
    ]
    null_p, null_o = [], []
    if pairs:
        for drawn in replica_windows:
            null_pairs, null_persistence = ties_of(drawn)
            null_p += null_persistence
            null_o += overlaps_of(null_pairs, n)
    null_p.sort()
    null_o.sort()
    p_thr = float(null_p[nearest_rank(len(null_p), p_rnd)]) if null_p else 1.0
    o_thr = float(null_o[nearest_rank(len(null_o), p_rnd)]) if null_o else 1.0
    classes = [(0 if float(o) > o_thr else 1) + (0 if float(p) > p_thr else 2) for o, p in zip(overlap, persistence)]
    class3 = {pair for pair, c in zip(pairs, classes) if c == 3}
    keep3 = lambda ws: [[p for p in w if p in class3] for w in ws]  # noqa: E731
    curves = np.array([curve_of(d, n) for d in replica_windows]).reshape(replicas, len(windows))
    curves3 = np.array([curve_of(keep3(d), n) for d in replica_windows]).reshape(replicas, len(windows))
    return {
        "pairs": pairs,
        "persistence": persistence,
        "overlap": overlap,
        "classes": classes,
        "thresholds": (p_thr, o_thr),
        "window_count": len(windows),
        "null": (null_p, null_o),
        "curves": [curve_of(windows, n), curves.mean(axis=0), curves.std(axis=0),
                   curve_of(keep3(windows), n), curves3.mean(axis=0), curves3.std(axis=0)],
        "events": (starts_ms, windows),
    }


def arguments(n, stay_table, min_contact, p_rnd, replicas, seed):
    users, locations, starts, ends = stay_table
    return (n, u32(users), u32(locations), i64(starts), i64(ends), min_contact, p_rnd, replicas, seed)


def column(item):
    return pa.array(item).to_pylist()


CASES = [
    # (stay seed, node_count, users, locations, days, rows, p_rnd, replicas, seed)
    (1, 14, 14, 3, 4, 70, 0.05, 3, 11),
    (2, 20, 16, 2, 3, 90, 0.5, 2, 12),
    (3, 12, 12, 4, 5, 60, 0.7, 4, 13),
    (4, 10, 10, 1, 2, 40, 0.0, 1, 14),
    (5, 10, 10, 1, 2, 40, 1.0, 2, 15),
    (6, 30, 25, 2, 6, 120, 0.25, 5, 2**64 - 1),
]


@pytest.mark.parametrize("case", CASES)
def test_validation_and_classification_follow_the_python_rendering(case):
    stay_seed, n, users, locations, days, rows, p_rnd, replicas, seed = case
    table = stays(stay_seed, users, locations, days, rows)
    expected = validation_oracle(n, table, 30 * 60_000, p_rnd, replicas, seed)
    args = arguments(n, table, 30 * 60_000, p_rnd, replicas, seed)
    items = _core.recast_validate(*args)
    assert isinstance(items, list) and len(items) == 22
    assert list(zip(column(items[0]), column(items[1]))) == expected["pairs"]
    assert pa.array(items[2]).type == pa.float32() and pa.array(items[3]).type == pa.float32()
    assert pa.array(items[4]).type == pa.uint8()
    assert column(items[2]) == [float(v) for v in expected["persistence"]]
    assert column(items[3]) == [float(v) for v in expected["overlap"]]
    assert column(items[4]) == expected["classes"]
    assert (items[5], items[6]) == expected["thresholds"]
    assert items[7] == expected["window_count"] and isinstance(items[7], int)
    assert column(items[8]) == column(items[2]) and column(items[9]) == column(items[3])
    assert column(items[10]) == [float(v) for v in expected["null"][0]]
    assert column(items[11]) == [float(v) for v in expected["null"][1]]
    for item, want in zip(items[12:18], expected["curves"]):
        assert pa.array(item).type == pa.float64()
        np.testing.assert_allclose(column(item), want, rtol=1e-12, atol=1e-15)
    starts_ms, windows = expected["events"]
    assert column(items[18]) == starts_ms
    offsets = column(items[19])
    edges = list(zip(column(items[20]), column(items[21])))
    assert [edges[offsets[k]:offsets[k + 1]] for k in range(len(windows))] == windows

    classified = _core.recast_classify(*args)
    assert isinstance(classified, tuple) and len(classified) == 8
    for got, want in zip(classified, items[:8]):
        if isinstance(want, (int, float)):
            assert type(got) is type(want) and got == want
        else:
            assert pa.array(got).equals(pa.array(want))


def test_the_cases_reach_several_classes():
    """Guards the oracle comparison above against degenerate inputs."""
    seen = set()
    for stay_seed, n, users, locations, days, rows, p_rnd, replicas, seed in CASES:
        table = stays(stay_seed, users, locations, days, rows)
        seen |= set(column(_core.recast_classify(*arguments(n, table, 30 * 60_000, p_rnd, replicas, seed))[4]))
    assert len(seen) >= 3


def test_a_larger_replica_count_keeps_the_first_replicas():
    table = stays(7, 15, 2, 4, 80)
    few = _core.recast_validate(*arguments(15, table, 30 * 60_000, 0.1, 2, 5))
    more = _core.recast_validate(*arguments(15, table, 30 * 60_000, 0.1, 5, 5))
    # The null values of replicas 0 and 1 are among those of replicas 0 .. 4.
    for item in (10, 11):
        assert not Counter(column(few[item])) - Counter(column(more[item]))
    assert len(column(few[10])) < len(column(more[10]))


def test_one_replica_has_no_spread():
    table = stays(8, 12, 2, 3, 60)
    items = _core.recast_validate(*arguments(12, table, 30 * 60_000, 0.1, 1, 3))
    assert column(items[14]) == [0.0] * items[7] and column(items[17]) == [0.0] * items[7]


# Two users meet on one day; node 2 is never seen. Degrees [1, 1, 0]: the null pair (0, 1)
# is drawn when the first uniform of the window's generator exceeds 0.5.
def test_hand_derived_single_meeting():
    args = (3, u32([0, 1]), u32([4, 4]), i64([0, HOUR]), i64([2 * HOUR, 3 * HOUR]), HOUR, 0.05, 4, 9)
    drawn = [Xoshiro256pp(window_seed(0, 9, r)).uniform() > 0.5 for r in range(4)]
    edge_from, edge_to, persistence, overlap, classes, p_thr, o_thr, windows = _core.recast_classify(*args)
    assert (column(edge_from), column(edge_to), column(persistence), column(overlap)) == ([0], [1], [1.0], [0.0])
    # Every null tie is (0, 1) with persistence 1.0 and overlap 0.0.
    assert (p_thr, o_thr) == ((1.0, 0.0) if any(drawn) else (1.0, 1.0))
    assert column(classes) == [3] and windows == 1


@pytest.mark.parametrize("function", [_core.recast_classify, _core.recast_validate])
def test_empty_and_contactless_stays(function):
    empty = function(5, u32([]), u32([]), i64([]), i64([]), 1000, 0.05, 3, 1)
    assert [column(x) for x in empty[:5]] == [[]] * 5 and tuple(empty[5:8]) == (1.0, 1.0, 0)
    # Three users at different places over three days: W = 3, no tie.
    alone = function(3, u32([0, 1, 2]), u32([1, 2, 3]), i64([0, DAY, 2 * DAY]), i64([HOUR, DAY + HOUR, 2 * DAY + HOUR]),
                     1000, 0.05, 3, 1)
    assert [column(x) for x in alone[:5]] == [[]] * 5 and tuple(alone[5:8]) == (1.0, 1.0, 3)
    if function is _core.recast_validate:
        assert [column(x) for x in empty[8:19]] == [[]] * 11
        assert column(empty[19]) == [0] and column(empty[20]) == column(empty[21]) == []
        assert [column(x) for x in alone[10:12]] == [[], []]
        assert all(column(x) == [0.0] * 3 for x in alone[12:18])
        assert column(alone[19]) == [0, 0, 0, 0]


def test_many_replicas_on_a_tiny_input_finish():
    args = (3, u32([0, 1, 2]), u32([4, 4, 4]), i64([0, 0, 0]), i64([HOUR] * 3), 1000, 0.05, 100_000, 1)
    classified = _core.recast_classify(*args)
    assert classified[7] == 1 and len(column(classified[0])) == 3


REPLICAS_CODE = """
# Users 0, 1 and 2 meet on days 0 and 2: three windows, ties to draw for.
stays = (pa.array([0, 1, 2, 0, 1], pa.uint32()), pa.array([4] * 5, pa.uint32()),
         pa.array([0, 0, 0, 2 * 86400000, 2 * 86400000]), pa.array([3600000] * 3 + [2 * 86400000 + 3600000] * 2))
limit_address_space(1 << 30)
for function in (core.recast_classify, core.recast_validate):
    print(outcome(lambda: function(3, *stays, 1000, 0.05, {replicas}, 1)))
"""


# With 1 GiB of address space left, both functions refuse at once, alike.
@pytest.mark.parametrize(
    "replicas, message",
    [
        # One graph per replica would fit; one per replica and window does not.
        (2 * 10**7, r"cannot allocate \d+ bytes for the replica graphs"),
        (2**40, r"cannot allocate \d+ bytes for the replica graphs"),
        (2**64 - 1,
         r"cannot allocate 18446744073709551615 x 3 elements for the replica graphs \(more than 2\^64 elements\)"),
    ],
)
def test_replica_counts_beyond_memory_are_refused_at_once(replicas, message):
    got = run_with_address_space_limit(REPLICAS_CODE.format(replicas=replicas), timeout=60)
    classified, validated = got.splitlines()
    assert re.fullmatch("MemoryError: " + message, classified), got
    assert classified == validated


PROFILE_CODE = """
import pyarrow as pa
from trekora import _core
u32 = lambda v: pa.array(v, pa.uint32())
i64 = lambda v: pa.array(v, pa.int64())
if {empty}:
    _core.recast_classify(3, u32([]), u32([]), i64([]), i64([]), 1000, 0.05, 2, 1)
else:
    _core.recast_classify(3, u32([0, 1, 2]), u32([4, 4, 4]), i64([0, 0, 0]), i64([3600000] * 3), 1000, 0.05, 2, 1)
"""

STAGES = ["events", "observed_aggregate", "sampling_metadata", "observed_overlap", "null_sample_aggregate",
          "null_order", "null_overlap", "null_tail", "thresholds_and_classes"]


@pytest.mark.parametrize("profile, empty", [("", True), ("", False), ("1", False), (None, False)])
def test_profile_lines(profile, empty):
    env = {k: v for k, v in os.environ.items() if k != "TREKORA_RECAST_PROFILE"}
    if profile is not None:
        env["TREKORA_RECAST_PROFILE"] = profile
    done = subprocess.run([sys.executable, "-c", PROFILE_CODE.format(empty=empty)], env=env, capture_output=True,
                          text=True, check=True)
    if profile is None:
        assert done.stderr == ""
        return
    lines = done.stderr.splitlines()
    stages = [line.split()[1] for line in lines]
    for line in lines:
        recast, _, seconds, edges = line.split(" ")
        assert recast == "recast" and seconds.startswith("seconds=") and edges.startswith("edges=")
        assert len(seconds.split(".")[1]) == 6 and float(seconds[8:]) >= 0
    if empty:
        assert lines[0] == lines[0] and stages == ["events", "observed_aggregate"]
        assert [line.split()[3] for line in lines] == ["edges=0", "edges=0"]
        return
    # The calling thread's four stages, four per replica (interleaved), then the last.
    assert stages[:4] == STAGES[:4] and stages[-1] == STAGES[-1]
    assert sorted(stages[4:-1]) == sorted(STAGES[4:8] * 2)
    edges = dict((s, line.split()[3]) for s, line in zip(stages, lines) if s in STAGES[:4])
    assert edges == {"events": "edges=3", "observed_aggregate": "edges=3", "sampling_metadata": "edges=3",
                     "observed_overlap": "edges=3"}


POOL_CODE = """
import hashlib, pyarrow as pa
from trekora import _core
from tests.copresence.test_ties import arguments, stays
table = stays(21, 300, 6, 10, 4000)
out = []
for replicas in (1, 12):
    items = _core.recast_validate(*arguments(300, table, 1800000, 0.05, replicas, 77))
    classified = _core.recast_classify(*arguments(300, table, 1800000, 0.05, replicas, 77))
    for x in items + list(classified):
        out.append(repr(x) if isinstance(x, (int, float)) else pa.array(x).to_numpy(zero_copy_only=False).tobytes().hex())
print(hashlib.sha256("".join(out).encode()).hexdigest())
"""


def test_results_do_not_depend_on_the_pool_size(with_threads):
    assert with_threads(POOL_CODE, 1) == with_threads(POOL_CODE, 3) == with_threads(POOL_CODE, 8)


GOOD = dict(node_count=5, users=u32([0, 1]), locations=u32([1, 1]), starts_ms=i64([0, 0]), ends_ms=i64([HOUR, HOUR]),
            min_contact_ms=1000, p_rnd=0.05, replicas=2, seed=1)


@pytest.mark.parametrize("function", [_core.recast_classify, _core.recast_validate])
@pytest.mark.parametrize(
    "changes, error, message",
    [
        (dict(locations=u32([1])), ValueError, "users, locations, starts_ms and ends_ms must have the same length"),
        # The length check comes before the other value checks.
        (dict(ends_ms=i64([HOUR]), min_contact_ms=0), ValueError,
         "users, locations, starts_ms and ends_ms must have the same length"),
        (dict(min_contact_ms=0), ValueError, "min_contact_ms must be positive"),
        (dict(min_contact_ms=-5, p_rnd=2.0), ValueError, "min_contact_ms must be positive"),
        (dict(p_rnd=float("nan")), ValueError, "p_rnd must be between 0 and 1"),
        (dict(p_rnd=-0.5), ValueError, "p_rnd must be between 0 and 1"),
        (dict(p_rnd=1.5, replicas=0), ValueError, "p_rnd must be between 0 and 1"),
        (dict(replicas=0), ValueError, "replicas must be at least 1"),
        (dict(ends_ms=i64([HOUR, -1])), ValueError, "ends_ms must be >= starts_ms"),
        (dict(users=u32([0, 5])), ValueError, "user codes must be smaller than node_count"),
        (dict(node_count=0), ValueError, "user codes must be smaller than node_count"),
        (dict(node_count=2**32 + 1), ValueError, "node_count must be at most 4294967296"),
        (dict(users=pa.array([0, 1], pa.int32())), ValueError, "expected uint32 Arrow array for users"),
        (dict(locations=pa.array([1, None], pa.uint32())), ValueError, "Arrow array for locations must not contain nulls"),
        (dict(starts_ms=pa.array([0.0, 0.0])), ValueError, "expected int64 Arrow array for starts_ms"),
        (dict(users=[0, 1]), TypeError, "users"),
        (dict(node_count=-1), OverflowError, None),
        (dict(replicas=2**64), OverflowError, None),
        (dict(min_contact_ms=2**63), OverflowError, None),
        (dict(p_rnd="x"), TypeError, "p_rnd"),
        (dict(seed=1.5), TypeError, "seed"),
    ],
)
def test_refusals(function, changes, error, message):
    with pytest.raises(error) as raised:
        function(**{**GOOD, **changes})
    if message is not None:
        assert message in str(raised.value)


@pytest.mark.parametrize("function", [_core.recast_classify, _core.recast_validate])
def test_accepted_ends_of_p_rnd(function):
    for p_rnd in (0, 1, 0.0, 1.0):
        function(**{**GOOD, "p_rnd": p_rnd})
