"""Expected-degree reference graphs: the exact draws of a plain Python
rendering of the sampler, degree statistics over many draws, pool-size
independence, messages and hostile sizes."""
import numpy as np
import pyarrow as pa
import pytest

from trekora import _core

from .oracles import (
    DAY,
    Xoshiro256pp,
    as_lists,
    degrees_of_pairs,
    expected_degree_oracle,
    window_seed,
    windows_of,
)

u32 = lambda v: pa.array(v, pa.uint32())  # noqa: E731
u64 = lambda v: pa.array(v, pa.uint64())  # noqa: E731
i64 = lambda v: pa.array(v, pa.int64())  # noqa: E731


def draw(degrees, seed):
    edge_from, edge_to = _core.recast_expected_degree_graph(np.asarray(degrees, dtype=np.uint64), seed)
    assert edge_from.dtype == np.uint32 and edge_to.dtype == np.uint32
    pairs = list(zip(edge_from.tolist(), edge_to.tolist()))
    assert pairs == sorted(set(pairs)) and all(a < b for a, b in pairs)
    return pairs


def test_generator_oracle_matches_the_published_first_output():
    # SplitMix64 from 0: first output 0xe220a8397b1dcdaf (the reference vector).
    assert Xoshiro256pp(0).s[0] == 0xE220A8397B1DCDAF


@pytest.mark.parametrize(
    "degrees",
    [
        [1, 1],
        [2, 3, 2],
        [5, 0, 3, 0, 3, 1, 1, 0],
        [40, 1, 1, 1, 1, 1, 1, 1, 1, 1],  # p reaches 1: no skip draws
        [2**40, 2**40, 1, 0, 7],
        list(range(30)),
        [0, 0, 0, 6, 6, 6],  # zero weights first in id order, last in degree order
    ],
)
def test_draws_equal_the_python_rendering(degrees):
    for seed in [0, 1, 2, 99, 2**64 - 1]:
        assert draw(degrees, seed) == sorted(expected_degree_oracle(degrees, Xoshiro256pp(seed)))


def test_random_sequences_equal_the_python_rendering():
    rng = np.random.default_rng(8)
    for trial in range(40):
        n = int(rng.integers(2, 60))
        degrees = (rng.pareto(1.5, n) * rng.integers(0, 3, n)).astype(np.uint64).tolist()
        seed = int(rng.integers(0, 2**63))
        assert draw(degrees, seed) == sorted(expected_degree_oracle(degrees, Xoshiro256pp(seed)))


def test_degrees_one_one_draw_the_edge_when_the_first_uniform_exceeds_a_half():
    for seed in range(64):
        assert draw([1, 1], seed) == ([(0, 1)] if Xoshiro256pp(seed).uniform() > 0.5 else [])


@pytest.mark.parametrize("degrees", [[], [7], [0, 0, 0], [2**63], [2**64 - 1]])
def test_nothing_to_draw(degrees):
    assert draw(degrees, 5) == []


def test_huge_degrees_need_no_counter_per_degree_value():
    # Weights near 2^63 and 2^64 (their sum needs more than 64 bits): every
    # pair of the two large nodes has probability 1.
    assert draw([2**63, 2**63, 0], 1) == [(0, 1)]
    assert draw([2**64 - 1, 2**64 - 1, 2**64 - 1], 4) == [(0, 1), (0, 2), (1, 2)]


def test_mean_degrees_approach_the_expected_degrees():
    # Chung-Lu without self loops: E[deg v] = sum over u != v of min(w_u w_v / S, 1).
    rng = np.random.default_rng(2)
    w = np.concatenate([rng.integers(1, 12, 150), [60, 45]]).astype(np.uint64)
    n, total, draws = len(w), float(w.sum()), 400
    p = np.minimum(np.outer(w, w).astype(float) / total, 1.0)
    np.fill_diagonal(p, 0.0)
    expected = p.sum(axis=1)
    variance = (p * (1 - p)).sum(axis=1)
    sums = np.zeros(n)
    for seed in range(draws):
        edge_from, edge_to = _core.recast_expected_degree_graph(w, seed)
        np.add.at(sums, edge_from, 1)
        np.add.at(sums, edge_to, 1)
    mean = sums / draws
    bound = 5 * np.sqrt(variance / draws) + 1e-9
    assert np.all(np.abs(mean - expected) <= bound)
    # The total number of edges, which sums every pair: within 5 sigma as well.
    assert abs(sums.sum() / 2 / draws - p.sum() / 2) <= 5 * np.sqrt((p * (1 - p)).sum() / 2 / draws)


def rnd(node_count, edge_from, edge_to, seed):
    out = _core.recast_rnd(node_count, u32(edge_from), u32(edge_to), seed)
    assert [pa.array(a).type for a in out] == [pa.uint32(), pa.uint32()]
    return list(zip(*as_lists(out)))


def test_rnd_weights_the_observed_pair_set():
    # Repeated edges in both orientations and a self loop weigh as the edge once.
    messy = ([1, 2, 1, 3, 4, 0], [2, 1, 2, 3, 0, 4])
    clean = ([1, 0], [2, 4])
    for seed in range(20):
        got = rnd(6, *messy, seed)
        assert got == rnd(6, *clean, seed)
        assert got == sorted(expected_degree_oracle([1, 1, 1, 0, 1, 0], Xoshiro256pp(seed)))


def test_rnd_on_a_random_graph_equals_the_python_rendering():
    rng = np.random.default_rng(4)
    a, b = rng.integers(0, 40, 150), rng.integers(0, 40, 150)
    pairs = {(min(x, y), max(x, y)) for x, y in zip(a.tolist(), b.tolist()) if x != y}
    for seed in (0, 17):
        expected = sorted(expected_degree_oracle(degrees_of_pairs(pairs, 45), Xoshiro256pp(seed)))
        assert rnd(45, a, b, seed) == expected


def t_rnd(node_count, starts, offsets, edge_from, edge_to, replica, seed):
    out = _core.recast_t_rnd(node_count, i64(starts), u64(offsets), u32(edge_from), u32(edge_to), replica, seed)
    assert [pa.array(a).type for a in out] == [pa.int64(), pa.uint64(), pa.uint32(), pa.uint32()]
    return as_lists(out)


def test_t_rnd_draws_each_window_with_its_own_seed():
    windows = [[(0, 1), (1, 2), (2, 3), (0, 3), (1, 3)], [], [(4, 5), (5, 4), (6, 6)], [(0, 7)]]
    offsets = np.cumsum([0] + [len(w) for w in windows]).tolist()
    flat = [e for w in windows for e in w]
    starts = [k * DAY for k in range(4)]
    for replica, seed in [(0, 0), (3, 11), (2**64 - 1, 2**64 - 1)]:
        got_starts, got_offsets, got_from, got_to = t_rnd(9, starts, offsets, [a for a, _ in flat], [b for _, b in flat], replica, seed)
        assert got_starts == starts
        expected = []
        for w, window in enumerate(windows):
            observed = {(min(a, b), max(a, b)) for a, b in window if a != b}
            rng = Xoshiro256pp(window_seed(w, seed, replica))
            expected.append(sorted(expected_degree_oracle(degrees_of_pairs(observed, 9), rng)))
        assert windows_of(got_offsets, got_from, got_to) == expected
        assert windows_of(got_offsets, got_from, got_to)[1] == []


def test_t_rnd_replica_changes_the_draws_and_zero_windows_stay_empty():
    a = list(range(0, 60, 2))
    b = list(range(1, 61, 2))
    base = t_rnd(61, [0], [0, 30], a, b, 0, 7)
    assert t_rnd(61, [0], [0, 30], a, b, 0, 7) == base
    assert t_rnd(61, [0], [0, 30], a, b, 1, 7) != base
    assert t_rnd(5, [], [0], [], [], 0, 1) == [[], [0], [], []]


def test_results_do_not_depend_on_the_pool_size(with_threads):
    code = """
import hashlib, numpy as np, pyarrow as pa
from trekora import _core
rng = np.random.default_rng(1)
W, per = 300, 2000
a = rng.integers(0, 3000, W * per); b = rng.integers(0, 3000, W * per)
offsets = np.arange(W + 1, dtype=np.uint64) * per
out = _core.recast_t_rnd(3000, pa.array(np.arange(W, dtype=np.int64)), pa.array(offsets), pa.array(a.astype(np.uint32)), pa.array(b.astype(np.uint32)), 4, 9)
w = rng.integers(0, 50, 100_000).astype(np.uint64)
e = _core.recast_expected_degree_graph(w, 3)
r = _core.recast_rnd(3000, pa.array(a.astype(np.uint32)), pa.array(b.astype(np.uint32)), 5)
blobs = [np.asarray(pa.array(x)).tobytes() for x in out + r] + [x.tobytes() for x in e]
print(hashlib.sha256(b"".join(blobs)).hexdigest())
"""
    assert with_threads(code, 1) == with_threads(code, 8)


PER_WINDOW = "edge_offsets must start at 0, end at edge count, and have one entry per window plus one"


@pytest.mark.parametrize(
    "args, error, message",
    [
        ((-1, u32([]), u32([]), 1), OverflowError, ""),
        ((2**64, u32([]), u32([]), 1), OverflowError, ""),
        (("3", u32([]), u32([]), 1), TypeError, "node_count"),
        ((3, [1], u32([]), 1), TypeError, "argument 'edge_from'"),
        ((3, u32([]), u32([]), -1), OverflowError, ""),
        ((3, pa.array([0], pa.int32()), u32([1]), 1), ValueError, "expected uint32 Arrow array for edge_from"),
        ((3, u32([0]), u32([None]), 1), ValueError, "Arrow array for edge_to must not contain nulls"),
        ((3, u32([0, 1]), u32([1]), 1), ValueError, "edge_from and edge_to must have the same length"),
        ((3, u32([0, 3]), u32([1, 0]), 1), ValueError, "edge endpoints must be smaller than node_count"),
        ((3, u32([0, 1]), u32([1, 3]), 1), ValueError, "edge endpoints must be smaller than node_count"),
        ((0, u32([0]), u32([0]), 1), ValueError, "edge endpoints must be smaller than node_count"),
        ((2**32 + 1, u32([0]), u32([1]), 1), ValueError, "node_count must be at most 4294967296"),
    ],
)
def test_rnd_messages(args, error, message):
    with pytest.raises(error) as raised:
        _core.recast_rnd(*args)
    if error is ValueError:
        assert str(raised.value) == message
    else:
        assert message in str(raised.value)


@pytest.mark.parametrize(
    "args, error, message",
    [
        ((-1, i64([]), u64([0]), u32([]), u32([]), 0, 1), OverflowError, ""),
        ((3, i64([]), [0], u32([]), u32([]), 0, 1), TypeError, "argument 'edge_offsets'"),
        ((3, i64([]), u64([0]), u32([]), u32([]), -1, 1), OverflowError, ""),
        ((3, u64([]), u64([0]), u32([]), u32([]), 0, 1), ValueError, "expected int64 Arrow array for window_starts_ms"),
        ((3, i64([]), u32([0]), u32([]), u32([]), 0, 1), ValueError, "expected uint64 Arrow array for edge_offsets"),
        ((3, i64([]), u64([0]), u32([]), i64([]), 0, 1), ValueError, "expected uint32 Arrow array for edge_to"),
        ((3, i64([None]), u64([0, 0]), u32([]), u32([]), 0, 1), ValueError, "Arrow array for window_starts_ms must not contain nulls"),
        ((3, i64([0]), u64([0, 1]), u32([1]), u32([]), 0, 1), ValueError, "edge_from and edge_to must have the same length"),
        ((3, i64([0]), u64([0]), u32([]), u32([]), 0, 1), ValueError, PER_WINDOW),
        ((3, i64([0]), u64([0, 0, 0]), u32([]), u32([]), 0, 1), ValueError, PER_WINDOW),
        ((3, i64([0, 1]), u64([0, 2, 1]), u32([0]), u32([1]), 0, 1), ValueError, PER_WINDOW),
        ((3, i64([0]), u64([1, 1]), u32([0]), u32([1]), 0, 1), ValueError, PER_WINDOW),
        ((3, i64([0]), u64([0, 2]), u32([0]), u32([1]), 0, 1), ValueError, PER_WINDOW),
        ((3, i64([0]), u64([0, 1]), u32([0]), u32([7]), 0, 1), ValueError, "edge endpoints must be smaller than node_count"),
        ((2**33, i64([0]), u64([0, 1]), u32([0]), u32([1]), 0, 1), ValueError, "node_count must be at most 4294967296"),
    ],
)
def test_t_rnd_messages(args, error, message):
    with pytest.raises(error) as raised:
        _core.recast_t_rnd(*args)
    if error is ValueError:
        assert str(raised.value) == message
    else:
        assert message in str(raised.value)


@pytest.mark.parametrize(
    "args, error, message",
    [
        (([1, 2], 1), TypeError, "degrees"),
        ((np.array([1, 2], np.int64), 1), TypeError, "degrees"),
        ((np.zeros((2, 2), np.uint64), 1), TypeError, "degrees"),
        ((np.array([1, 2], np.uint64), -1), OverflowError, ""),
        ((np.arange(6, dtype=np.uint64)[::2], 1), TypeError, "The given array is not contiguous or is misaligned."),
    ],
)
def test_expected_degree_graph_messages(args, error, message):
    with pytest.raises(error) as raised:
        _core.recast_expected_degree_graph(*args)
    assert message in str(raised.value)


def test_a_node_count_of_two_to_the_32_needs_no_array_per_node():
    # The largest node count: the nodes of weight 0 are never materialised
    # (one weight per node would be 32 GiB).
    top = 2**32 - 1
    seen = set()
    for seed in range(30):
        got = rnd(2**32, [0, top, top], [top, 5, top], seed)
        assert set(got) <= {(0, 5), (0, top), (5, top)}
        seen.update(got)
        starts, offsets, f, t = t_rnd(2**32, [0], [0, 2], [0, top], [top, 5], 0, seed)
        assert set(zip(f, t)) <= {(0, 5), (0, top), (5, top)}
    assert seen


def test_empty_strided_degrees_are_accepted():
    assert draw(np.arange(6, dtype=np.uint64)[:0:2], 1) == []
