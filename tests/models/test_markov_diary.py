"""Markov diaries: the row operations and the counting against numpy and an
element-by-element rendering, single and batch generation against a Python
rendering of the walk (tests/models/diary_oracle.py), the errors, and the
diaries as the DITRAS and STS-EPR simulators take them."""

import numpy as np
import pyarrow as pa
import pytest

from tests.models import diary_oracle as oracle
from trekora import _core as core

T0 = 1_700_006_400


def chain(S, seed, dead_share=0.2, jump_share=0.3):
    """A running-sum chain over 2S states: random counts, some dead rows, and
    transitions that jump several slots (also into home)."""
    rng = np.random.default_rng(seed)
    width = 2 * S
    counts = rng.random((width, width)) * (rng.random((width, width)) < jump_share)
    for r in range(width):
        counts[r, 2 * ((r // 2 + 1) % S) + rng.integers(0, 2)] += 1.0
    counts[rng.random(width) < dead_share] = 0.0
    return core.markov_diary_build_cdf(core.markov_diary_normalize(counts.ravel(), S), S)


# ------------------------------------------------------ row operations --

def test_row_operation_examples():
    assert core.markov_diary_build_cdf(np.array([0.25, 0.75]), 1).tolist() == [0.25, 1.0]
    # An all-zero row stays zero (no NaN); the other is divided by its sum.
    got = core.markov_diary_normalize(np.array([0.0, 0.0, 1.0, 3.0]), 1)
    assert got.tolist() == [0.0, 0.0, 0.25, 0.75]


@pytest.mark.parametrize("S, length", [(1, 8), (2, 16), (3, 40), (24, 2304), (24, 2304 + 17), (5, 3)])
def test_row_operations_match_numpy(S, length):
    rng = np.random.default_rng(length)
    values = rng.integers(0, 4, length).astype(float)
    values[: 2 * S] = 0.0  # a zero row
    if length > 4 * S:
        values[2 * S] = -5.0  # a row with a negative sum stays as it is
    width = 2 * S
    want_cdf = np.concatenate([np.cumsum(values[i:i + width]) for i in range(0, length, width)])
    want_norm = np.concatenate([
        (row / row.sum()) if row.sum() > 0 else row for row in (values[i:i + width] for i in range(0, length, width))
    ])
    np.testing.assert_array_equal(core.markov_diary_build_cdf(values, S), want_cdf)
    np.testing.assert_array_equal(core.markov_diary_normalize(values, S), want_norm)
    assert values[0] == 0.0  # the input is not modified


# ---------------------------------------------------------- counting --

def test_counting_examples():
    zeros = np.zeros(2304)
    assert np.nonzero(core.markov_diary_update_chain(np.array([1, 1, 2], np.uint64), 0, zeros))[0].tolist() == [51]
    assert np.nonzero(core.markov_diary_update_chain(np.array([1, 2, 2], np.uint64), 0, zeros))[0].tolist() == [52]
    counts = np.arange(2304, dtype=float)
    for short in ([], [1]):
        got = core.markov_diary_update_chain(np.array(short, np.uint64), 3, counts)
        assert got is not counts and got.tolist() == counts.tolist()


def random_series(rng, n, labels=(1, 1, 1, 2, 3, 7)):
    """Runs of random labels and lengths (some longer than a day)."""
    values = []
    while len(values) < n:
        values += [int(rng.choice(labels))] * int(rng.integers(1, 60))
    return values[:n]


@pytest.mark.parametrize("S", [1, 2, 7, 24])
@pytest.mark.parametrize("shift", [0, 5, 2**64 - 1])
def test_counting_matches_the_element_rendering(S, shift):
    rng = np.random.default_rng(S * 31 + shift % 97)
    counts = rng.integers(0, 3, (2 * S) ** 2).astype(float)
    want = list(counts)
    values = []
    for n in (2, 3, 50, 400):
        series = random_series(rng, n)
        values.append(series)
        oracle.count_series(series, shift, want, S)
    got = counts
    for series in values:
        got = core.markov_diary_update_chain(np.array(series, np.uint64), shift, got, S)
    assert got.tolist() == want


def test_counting_keeps_away_labels_apart():
    # Two different away labels are two stays; a stay starting at the last
    # slot is not counted, one of two slots at the end is.
    S = 4
    got = core.markov_diary_update_chain(np.array([1, 5, 5, 9, 1, 3], np.uint64), 0, np.zeros(64), S)
    want = oracle.count_series([1, 5, 5, 9, 1, 3], 0, [0.0] * 64, S)
    assert got.tolist() == want and got.sum() == 3
    tail = core.markov_diary_update_chain(np.array([1, 3, 3], np.uint64), 0, np.zeros(64), S)
    assert tail.sum() == 1


# -------------------------------------------------------- generation --

GENERATION_CASES = [
    # S, diary_length, start_ts, seed
    (24, 24 * 7, T0, 1),
    (24, 1, T0, 2),
    (24, 5, -86_400 * 365, 3),
    (7, 100, T0, 4),
    (1, 30, 0, 5),
    (2, 33, T0, 2**64 - 1),
    (48, 48 * 3, T0, 0),
]


@pytest.mark.parametrize("S, L, start_ts, seed", GENERATION_CASES)
def test_generate_matches_the_walk(S, L, start_ts, seed):
    cdf = chain(S, seed % 1000)
    ts, locs = core.markov_diary_generate(cdf, L, start_ts, seed, S)
    assert ts.dtype == np.int64 and locs.dtype == np.int32
    want_ts, want_locs = oracle.walk(cdf.tolist(), L, start_ts, seed, S)
    assert ts.tolist() == want_ts and locs.tolist() == want_locs
    delta = 86400 // S
    assert ts[0] == start_ts and locs[0] == 0
    assert np.all(np.diff(ts) > 0) and np.all((ts - start_ts) % delta == 0) and np.all(ts - start_ts < L * delta)
    assert np.all(locs[1:] != locs[:-1])


def test_generated_walk_examples():
    S = 24
    counts = np.zeros((48, 48))
    counts[1, 4] = 1.0  # (0, home) -> (2, away)
    counts[4, 7] = 1.0  # (2, away) -> (3, home)
    cdf = core.markov_diary_build_cdf(counts.ravel(), S)
    ts, locs = core.markov_diary_generate(cdf, 4, T0, 9, S)
    assert ts.tolist() == [T0, T0 + 3600, T0 + 3 * 3600] and locs.tolist() == [0, 1, 0]
    # Dead rows: slot by slot at home, one entry; no slot at all: no entry.
    assert [c.tolist() for c in core.markov_diary_generate(np.zeros(2304), 50, T0, 1)] == [[T0], [0]]
    for matrix in (np.zeros(2304), cdf):
        assert [c.tolist() for c in core.markov_diary_generate(matrix, 0, T0, 1)] == [[], []]
    # (0, home) -> (0, away): a whole day away, then (0, away) -> (1, home).
    counts = np.zeros((48, 48))
    counts[1, 0] = 1.0
    counts[0, 3] = 1.0
    cdf = core.markov_diary_build_cdf(counts.ravel(), S)
    ts, locs = core.markov_diary_generate(cdf, 30, T0, 9, S)
    assert ts.tolist() == [T0, T0 + 3600, T0 + 25 * 3600] and locs.tolist() == [0, 1, 0]


def test_batch_agents_are_single_diaries_of_derived_seeds():
    S = 24
    cdf = chain(S, 11)
    agents, master = 203, 12345  # several agents walk in turn in each block
    ts, locs, starts, ends = core.markov_diary_batch_generate(cdf, 24 * 5, T0, agents, master, S)
    assert type(starts) is list and type(ends) is list and len(starts) == len(ends) == agents
    assert starts[0] == 0 and starts[1:] == ends[:-1] and ends[-1] == len(ts)
    for i in range(agents):
        want = oracle.walk(cdf.tolist(), 24 * 5, T0, oracle.agent_seed(master, i), S)
        assert ts[starts[i]:ends[i]].tolist() == want[0] and locs[starts[i]:ends[i]].tolist() == want[1]
        if i < 3:
            single = core.markov_diary_generate(cdf, 24 * 5, T0, oracle.agent_seed(master, i), S)
            assert single[0].tolist() == want[0]
    arrow = core.markov_diary_batch_generate_arrow(pa.array(cdf), 24 * 5, T0, agents, master, S)
    assert pa.array(arrow[0]).type == pa.int64() and pa.array(arrow[1]).type == pa.int32()
    assert pa.array(arrow[0]).to_pylist() == ts.tolist() and pa.array(arrow[1]).to_pylist() == locs.tolist()
    assert arrow[2:] == (starts, ends)


def test_batch_edge_cases():
    # The default chain leads home at every next slot: one entry per agent.
    ts, locs, starts, ends = core.markov_diary_batch_generate(None, 24 * 30, T0, 5, 3)
    assert ts.tolist() == [T0] * 5 and locs.tolist() == [0] * 5 and starts == [0, 1, 2, 3, 4]
    assert core.markov_diary_batch_generate_arrow(None, 10, T0, 2, 3, 7)[2:] == ([0, 1], [1, 2])
    ts, locs, starts, ends = core.markov_diary_batch_generate(chain(24, 1), 0, T0, 4, 3)
    assert len(ts) == 0 and starts == ends == [0, 0, 0, 0]
    for generate in (core.markov_diary_batch_generate, core.markov_diary_batch_generate_arrow):
        ts, locs, starts, ends = generate(None, 10, T0, 0, 3)
        assert len(ts) == len(locs) == 0 and starts == ends == []
        assert generate(cdf_matrix=None, diary_length=3, start_ts=T0, n_agents=1, master_seed=0)[2:] == ([0], [1])


def test_batch_is_the_same_at_every_pool_size(with_threads):
    script = """
import hashlib, numpy as np
from trekora import _core as core
rng = np.random.default_rng(4)
counts = rng.random(48 * 48) * (rng.random(48 * 48) < 0.2)
cdf = core.markov_diary_build_cdf(core.markov_diary_normalize(counts), 24)
h = hashlib.sha256()
ts, locs, starts, ends = core.markov_diary_batch_generate(cdf, 24 * 60, 0, 3000, 77)
for part in (ts, locs, np.array(starts), np.array(ends)):
    h.update(part.tobytes())
print(h.hexdigest(), len(ts))
"""
    assert run_once(with_threads, script, 1) == run_once(with_threads, script, 8)


def run_once(with_threads, script, threads):
    out = with_threads(script, threads)
    assert int(out.split()[1]) > 3000
    return out


# ------------------------------------------------------------- errors --

def strided(values):
    doubled = np.repeat(np.asarray(values), 2)
    return doubled[::2]


NOT_CONTIGUOUS = "The given array is not contiguous or is misaligned."


@pytest.mark.parametrize("call", [
    lambda: core.markov_diary_build_cdf(strided(np.zeros(8)), 1),
    lambda: core.markov_diary_normalize(strided(np.zeros(8)), 1),
    lambda: core.markov_diary_generate(strided(np.zeros(2304)), 5, 0, 1),
    lambda: core.markov_diary_batch_generate(strided(np.zeros(2304)), 5, 0, 2, 1),
    lambda: core.markov_diary_update_chain(strided(np.ones(4, np.uint64)), 0, np.zeros(2304)),
    lambda: core.markov_diary_update_chain(np.ones(4, np.uint64), 0, strided(np.zeros(2304))),
], ids=["build_cdf", "normalize", "generate", "batch", "update values", "update counts"])
def test_strided_arrays_are_refused(call):
    with pytest.raises(TypeError, match=f"^{NOT_CONTIGUOUS}$"):
        call()


SLOT_CALLS = {
    "build_cdf": lambda S: core.markov_diary_build_cdf(np.zeros(4), S),
    "normalize": lambda S: core.markov_diary_normalize(np.zeros(4), S),
    "update_chain": lambda S: core.markov_diary_update_chain(np.ones(3, np.uint64), 0, np.zeros(0), S),
    "generate": lambda S: core.markov_diary_generate(np.zeros(4), 3, 0, 1, S),
    "batch": lambda S: core.markov_diary_batch_generate(None, 3, 0, 2, 1, S),
    "batch arrow": lambda S: core.markov_diary_batch_generate_arrow(pa.array([0.0] * 4), 3, 0, 2, 1, S),
    "fit": lambda S: core.markov_diary_fit_from_arrays(*[np.zeros(2, np.int64)] * 3, 1, S),
    "fit arrow": lambda S: core.markov_diary_fit_from_arrow(*[pa.array([0, 0], pa.int64())] * 3, 1, S),
}


@pytest.mark.parametrize("S", [0, 86401, 2**31, 2**64 - 1])
@pytest.mark.parametrize("call", SLOT_CALLS.values(), ids=SLOT_CALLS.keys())
def test_slots_per_day_out_of_range_is_a_value_error(call, S):
    # 2**31 slots would make (2S)^2 wrap to 0 in 64 bits.
    with pytest.raises(ValueError, match=f"^slots_per_day must be between 1 and 86400, got {S}$"):
        call(S)


def test_value_errors():
    with pytest.raises(ValueError, match="^counts must have length 2304 but got 2303$"):
        core.markov_diary_update_chain(np.ones(3, np.uint64), 0, np.zeros(2303))
    with pytest.raises(ValueError, match="^counts must have length 16 but got 2304$"):
        core.markov_diary_update_chain(np.ones(1, np.uint64), 0, np.zeros(2304), 2)
    for short in (np.zeros(0), np.zeros(2303)):
        with pytest.raises(ValueError, match=f"^cdf_matrix must have length 2304 but got {len(short)}$"):
            core.markov_diary_generate(short, 1, 0, 1)
        with pytest.raises(ValueError, match=f"^cdf_matrix must have length 2304 but got {len(short)}$"):
            core.markov_diary_batch_generate_arrow(pa.array(short), 1, 0, 1, 1)
    # Nothing is read when no slot is walked.
    assert len(core.markov_diary_generate(np.zeros(0), 0, 0, 1)[0]) == 0
    assert core.markov_diary_batch_generate(np.zeros(5), 4, 0, 0, 1)[2] == []
    with pytest.raises(ValueError, match="^expected float64 Arrow array for cdf_matrix$"):
        core.markov_diary_batch_generate_arrow(pa.array([1, 2], pa.int64()), 1, 0, 1, 1)
    with pytest.raises(ValueError, match="^Arrow array for cdf_matrix must not contain nulls$"):
        core.markov_diary_batch_generate_arrow(pa.array([1.0, None]), 1, 0, 1, 1)


def test_argument_errors():
    with pytest.raises(TypeError, match="cdf_matrix"):
        core.markov_diary_generate(None, 1, 0, 1)
    with pytest.raises(TypeError, match="probs"):
        core.markov_diary_build_cdf(np.zeros(4, np.float32))
    with pytest.raises(TypeError, match="values"):
        core.markov_diary_update_chain(np.ones(3, np.int64), 0, np.zeros(2304))
    with pytest.raises(OverflowError):
        core.markov_diary_generate(np.zeros(2304), -1, 0, 1)
    with pytest.raises(OverflowError):
        core.markov_diary_batch_generate(None, 1, 0, 1, 2**64)
    with pytest.raises(TypeError, match="master_seed"):
        core.markov_diary_batch_generate(None, 1, 0, 1, None)


@pytest.mark.parametrize("call", [
    lambda: core.markov_diary_generate(np.zeros(2304), 2**62, 0, 1),
    lambda: core.markov_diary_batch_generate(None, 2**40, 0, 2**30, 1),
    lambda: core.markov_diary_batch_generate(None, 2**33, 0, 2**33, 1),
    lambda: core.markov_diary_batch_generate(None, 0, 0, 2**62, 1),
], ids=["diary_length", "agents x length", "agents x length wraps", "agents"])
def test_sizes_beyond_memory_are_refused_before_any_work(call):
    with pytest.raises(MemoryError, match="cannot allocate"):
        call()


# ------------------------------------------------ as the simulators take it --

def test_generated_diaries_drive_ditras_and_sts_epr():
    rng = np.random.default_rng(5)
    n, agents, days = 40, 6, 5
    lat, lng, rel = rng.uniform(45, 46, n), rng.uniform(9, 10, n), rng.uniform(1, 5, n)
    counts = np.zeros((48, 48))
    for s in range(24):
        nxt = (s + 1) % 24
        counts[2 * s + 1, 2 * nxt + 1], counts[2 * s + 1, 2 * nxt] = 0.6, 0.4
        counts[2 * s, 2 * nxt + 1], counts[2 * s, 2 * ((s + 3) % 24)] = 0.5, 0.5
    cdf = core.markov_diary_build_cdf(counts.ravel())
    ts, locs, starts, ends = core.markov_diary_batch_generate(cdf, 24 * days, T0, agents, 8)
    starts, ends = np.array(starts, np.int64), np.array(ends, np.int64)
    ids, la, ln, t = core.model_ditras_simulate_agents(
        lat, lng, rel, ts, locs, starts, ends, "power_law", -2.0, 1.0, 1.0, 0.6, 0.21, T0, T0 + days * 86400,
        agents, 1)
    # One record per diary entry (the first is the start at home).
    assert ids.tolist() == np.repeat(np.arange(1, agents + 1), ends - starts).tolist()
    assert t.tolist() == ts.tolist()
    away = locs != 0
    home_lat = np.repeat(la[starts], ends - starts)
    assert np.all(la[~away] == home_lat[~away]) and np.any(la[away] != home_lat[away])
    graph = core.model_social_graph_random_geometric(agents, 0.5, 3)
    arrow = core.markov_diary_batch_generate_arrow(pa.array(cdf), 24 * days, T0, agents, 8)
    sts = core.model_sts_epr_simulate_agents_arrow(
        pa.array(lat), pa.array(lng), pa.array(rel), pa.array(np.empty(0)), pa.array(graph[0], pa.int64()),
        pa.array(graph[1], pa.int64()), arrow[0], arrow[1], pa.array(arrow[2], pa.int64()),
        pa.array(arrow[3], pa.int64()), 0.6, 0.21, 0.2, T0, T0 + days * 86400, 1800, 86400, agents, 1)
    assert len(pa.array(sts[0])) > agents
