"""Fitting a diary chain: the worked example, random visits against a pandas
rendering of the slot series (tests/models/diary_oracle.py), both input
forms, the errors, and a round trip through generation."""

import numpy as np
import pyarrow as pa
import pytest

from tests.models import diary_oracle as oracle
from trekora import _core as core

HOUR_NS = 3600 * 10**9


def fit_both(uids, ts, locs, n_individuals, S=24):
    arrays = [np.array(c, dtype=np.int64) for c in (uids, ts, locs)]
    got = core.markov_diary_fit_from_arrays(*arrays, n_individuals, S)
    arrow = core.markov_diary_fit_from_arrow(*[pa.array(c) for c in arrays], n_individuals, S)
    assert got.dtype == np.float64 and pa.array(arrow).type == pa.float64()
    assert pa.array(arrow).to_pylist() == got.tolist()
    return got


def test_worked_example():
    # Hours 0-1 at 5, 2-3 at 7, 5 at 5: series [1, 1, 2, 2, 2, 1].
    got = fit_both([0] * 5, np.array([0, 1, 2, 3, 5]) * HOUR_NS, [5, 5, 7, 7, 5], 1).reshape(48, 48)
    want = np.zeros((48, 48))
    want[1, 3:] = 1.0   # (0, home) -> (1, home)
    want[3, 8:] = 1.0   # (1, home) -> (4, away)
    want[8, 11:] = 1.0  # (4, away) -> (5, home)
    np.testing.assert_array_equal(got, want)


def visits(seed, individuals, rows, span_hours, n_locations=6):
    rng = np.random.default_rng(seed)
    uids = rng.integers(0, individuals, rows)
    # Whole hours plus a random offset, so that slots hold several rows and
    # ties (in a slot and in the ranking) occur.
    ts = (rng.integers(-span_hours // 4, span_hours, rows) * HOUR_NS + rng.integers(0, HOUR_NS, rows))
    locs = rng.zipf(1.6, rows) % n_locations * 3
    return uids, ts, locs


@pytest.mark.parametrize("S", [1, 7, 24, 48])
@pytest.mark.parametrize("seed, individuals, rows, span_hours, n_individuals", [
    (1, 1, 40, 60, 1),
    (2, 5, 300, 200, 5),
    (3, 20, 2000, 24 * 20, 15),     # uids 15..19 are left out
    (4, 50, 400, 24 * 3, 60),
    (5, 3, 30, 24 * 400, 3),        # long stretches between rows
])
def test_fit_matches_the_pandas_rendering(S, seed, individuals, rows, span_hours, n_individuals):
    uids, ts, locs = visits(seed, individuals, rows, span_hours)
    got = fit_both(uids, ts, locs, n_individuals, S)
    want = oracle.fit(uids, ts, locs, n_individuals, S)
    assert got.tolist() == want
    assert got.reshape(2 * S, 2 * S)[:, -1].sum() >= 1


def test_ties_and_order():
    # Equal visit counts: the location seen first is home, whatever its code.
    ts = np.array([0, 1, 2, 3]) * HOUR_NS
    a = fit_both([0] * 4, ts, [9, 9, 4, 4], 1).reshape(48, 48)
    b = fit_both([0] * 4, ts[::-1], [4, 4, 9, 9], 1).reshape(48, 48)
    # a: home 9, series [1, 1, 2, 2]: (0, home) -> (1, home) -> (3, away).
    assert np.nonzero(a[:, -1])[0].tolist() == [1, 3] and a[3, 5] == 0 and a[3, 6] == 1
    # b: home 4, series [2, 2, 1, 1]: (0, away) -> (1, away) -> (2, home) -> (3, home).
    assert np.nonzero(b[:, -1])[0].tolist() == [0, 2, 5] and b[0, 1] == 0 and b[0, 2] == 1
    # A slot with one row of the frequent location and one of a rare one.
    ts = np.array([0, 0, 1, 2, 2, 3]) * HOUR_NS + np.array([0, 5, 0, 0, 7, 0])
    got = fit_both([0] * 6, ts, [2, 8, 2, 8, 2, 2], 1).reshape(48, 48)
    assert got[1, 3] == 1.0 and got[3, 5] == 1.0  # hours 0, 1, 2 at home


def test_empty_and_degenerate_inputs():
    zeros = np.zeros(2304)
    assert fit_both([], [], [], 5).tolist() == zeros.tolist()
    assert fit_both([0, 1], [0, 5 * HOUR_NS], [1, 2], 0).tolist() == zeros.tolist()
    # One row, or every row in one slot: no transition.
    assert fit_both([3], [7], [1], 10).tolist() == zeros.tolist()
    assert fit_both([0, 0, 0], [1, 2, 3], [4, 5, 4], 1).tolist() == zeros.tolist()
    # Rows of a uid at or above n_individuals change nothing.
    base = fit_both([0, 0, 0], np.array([0, 1, 3]) * HOUR_NS, [1, 2, 1], 1)
    more = fit_both([0, 0, 0, 1, 1, 5], np.array([0, 1, 3, 0, 7, 2]) * HOUR_NS, [1, 2, 1, 3, 4, 4], 1)
    assert base.tolist() == more.tolist()
    # Codes far above the number of rows.
    far = fit_both([2**62, 2**62, 2**62], np.array([0, 1, 3]) * HOUR_NS, [1, 2, 1], 2**63)
    assert far.tolist() == base.tolist()


def test_rows_before_1970_fall_into_their_slot_of_day():
    ts = (np.array([-3, -2, -1, 1]) * HOUR_NS).tolist()
    got = fit_both([0] * 4, ts, [1, 2, 1, 1], 1, 24)
    assert got.tolist() == oracle.fit([0] * 4, ts, [1, 2, 1, 1], 1, 24)
    assert got.reshape(48, 48)[2 * 21 + 1, -1] == 1.0  # hour 21 of the day before, at home


def test_a_stray_timestamp_far_away_is_counted_without_spelling_out_the_series():
    # Twenty years of hourly slots between two rows: a home run of 175000
    # slots, counted per slot of day.
    ts = [0, HOUR_NS, 20 * 365 * 24 * HOUR_NS]
    got = fit_both([0] * 3, ts, [1, 1, 1], 1)
    assert got.tolist() == oracle.fit([0] * 3, ts, [1, 1, 1], 1, 24)


def test_errors():
    ints = np.zeros(3, np.int64)
    with pytest.raises(ValueError, match="^uids, timestamps_ns, and loc_codes must have the same length$"):
        core.markov_diary_fit_from_arrays(ints, ints[:2], ints, 1)
    with pytest.raises(ValueError, match="^uids must contain non-negative factorized codes$"):
        core.markov_diary_fit_from_arrays(np.array([0, -1, 0]), ints, np.array([-1, 0, 0]), 1)
    with pytest.raises(ValueError, match="^loc_codes must contain non-negative factorized codes$"):
        core.markov_diary_fit_from_arrow(pa.array(ints), pa.array(ints), pa.array([0, -1, 0]), 1)
    with pytest.raises(TypeError, match="^The given array is not contiguous or is misaligned.$"):
        core.markov_diary_fit_from_arrays(ints, np.zeros(6, np.int64)[::2], ints, 1)
    with pytest.raises(TypeError, match="uids"):
        core.markov_diary_fit_from_arrays(ints.astype(np.int32), ints, ints, 1)
    with pytest.raises(ValueError, match="^expected int64 Arrow array for timestamps_ns$"):
        core.markov_diary_fit_from_arrow(pa.array(ints), pa.array(ints, pa.int32()), pa.array(ints), 1)
    with pytest.raises(ValueError, match="^Arrow array for loc_codes must not contain nulls$"):
        core.markov_diary_fit_from_arrow(pa.array(ints), pa.array(ints), pa.array([0, None, 0], pa.int64()), 1)
    # A series of more than 2^32 slots (one-second slots over 580 years).
    with pytest.raises(ValueError, match="^timestamps_ns of individual 1 span 18446744074 slots"):
        core.markov_diary_fit_from_arrays(np.array([0, 1, 1, 2]), np.array([0, -2**63, 2**63 - 1, 5]),
                                          np.array([1, 1, 2, 1]), 3, 86400)


def test_fit_is_the_same_at_every_pool_size(with_threads):
    script = """
import hashlib, numpy as np
from trekora import _core as core
rng = np.random.default_rng(8)
n = 400_000
uids = rng.integers(0, 5000, n)
ts = rng.integers(0, 24 * 60, n) * 3600 * 10**9 + rng.integers(0, 3600 * 10**9, n)
locs = rng.zipf(1.5, n) % 50
print(hashlib.sha256(core.markov_diary_fit_from_arrays(uids, ts, locs, 5000).tobytes()).hexdigest())
"""
    assert with_threads(script, 1) == with_threads(script, 8)


def test_fitted_chain_reproduces_the_generating_chain():
    # Diaries drawn from a known hourly chain, written as visits (home = code
    # 0, each away stay a new code), fit back to about the same chain.
    S = 24
    counts = np.zeros((48, 48))
    for s in range(S):
        nxt = (s + 1) % S
        counts[2 * s + 1, 2 * nxt + 1], counts[2 * s + 1, 2 * ((s + 2) % S)] = 0.7, 0.3
        counts[2 * s, 2 * nxt + 1] = 1.0
    cdf = core.markov_diary_build_cdf(core.markov_diary_normalize(counts.ravel()))
    agents, days = 300, 30
    ts, locs, starts, ends = core.markov_diary_batch_generate(cdf, 24 * days, 0, agents, 4)
    uid = np.repeat(np.arange(agents), np.diff(np.r_[0, ends]))
    # Every slot a row, the location of the entry in force.
    hours = np.arange(24 * days)
    rows_uid, rows_ts, rows_loc = [], [], []
    for i in range(agents):
        t, code = ts[starts[i]:ends[i]] // 3600, np.cumsum(locs[starts[i]:ends[i]] != 0)
        at = np.searchsorted(t, hours, side="right") - 1
        loc = np.where(locs[starts[i]:ends[i]][at] == 0, 0, code[at])
        rows_uid.append(np.full(len(hours), i)), rows_ts.append(hours * HOUR_NS), rows_loc.append(loc)
    fitted = core.markov_diary_fit_from_arrays(np.concatenate(rows_uid), np.concatenate(rows_ts),
                                               np.concatenate(rows_loc), agents).reshape(48, 48)
    probabilities = np.diff(np.c_[np.zeros(48), fitted], axis=1)
    want = np.diff(np.c_[np.zeros(48), cdf.reshape(48, 48)], axis=1)
    np.testing.assert_allclose(probabilities, want, atol=0.05)
