"""DITRAS: seeded outputs against the pure-Python rendering in
tests/models/oracle.py, the errors, the edge cases and the model's
behaviour."""

import numpy as np
import pyarrow as pa
import pytest

from tests.models import oracle
from trekora import _core as core

LAT = [45.46, 45.47, 45.50, 45.44, 45.48, 45.52, 45.41]
LNG = [9.18, 9.20, 9.15, 9.22, 9.10, 9.25, 9.30]
REL = [3.0, 1.0, 0.5, 2.0, 4.0, 1.5, 0.0]
T0 = 1_600_000_000
HOUR = 3600


def diaries(n_agents, entries, seed, away_share=0.6):
    """Hourly diaries: entry 0 at home, then random home / away numbers."""
    rng = np.random.default_rng(seed)
    ts, locs, starts, ends = [], [], [], []
    for _ in range(n_agents):
        starts.append(len(ts))
        for e in range(entries):
            ts.append(T0 + e * HOUR)
            locs.append(0 if e == 0 or rng.random() > away_share else int(rng.integers(1, 4)))
        ends.append(len(ts))
    return (np.array(ts, dtype=np.int64), np.array(locs, dtype=np.int32), np.array(starts, dtype=np.int64),
            np.array(ends, dtype=np.int64))


def ditras_args(**changes):
    ts, locs, starts, ends = diaries(4, 40, 1)
    args = dict(
        latitudes=np.array(LAT), longitudes=np.array(LNG), relevances=np.array(REL), diary_timestamps=ts,
        diary_abs_locs=locs, diary_starts=starts, diary_ends=ends, deterrence_type="power_law",
        deterrence_arg=-2.0, origin_exp=1.0, destination_exp=1.0, rho=0.6, gamma=0.21, start_ts=T0 - 100,
        end_ts=T0 + 30 * HOUR, n_agents=4, master_seed=5, starting_locs=None,
    )
    args.update(changes)
    return args


ARROW_COLUMNS = ("latitudes", "longitudes", "relevances", "diary_timestamps", "diary_abs_locs", "diary_starts",
                 "diary_ends", "starting_locs")


def as_arrow(args):
    converted = dict(args)
    for name in ARROW_COLUMNS:
        if converted[name] is not None:
            converted[name] = pa.array(converted[name])
    return converted


def run_oracle(a):
    return oracle.ditras(
        list(a["latitudes"]), list(a["longitudes"]), list(a["relevances"]), list(a["diary_timestamps"]),
        list(a["diary_abs_locs"]), list(a["diary_starts"]), list(a["diary_ends"]), a["deterrence_type"],
        a["deterrence_arg"], a["origin_exp"], a["destination_exp"], a["rho"], a["gamma"], a["start_ts"],
        a["end_ts"], a["n_agents"], a["master_seed"],
        None if a["starting_locs"] is None else list(a["starting_locs"]),
    )


def columns(result):
    return [c if isinstance(c, np.ndarray) else np.asarray(pa.array(c)) for c in result]


def all_visited_diary():
    # Two locations, many away entries: every location is soon visited and
    # the later away entries return to the non-home one.
    return diaries(3, 30, 4, away_share=0.9)


SEEDED_CASES = {
    "power law": {},
    "exponential": dict(deterrence_type="exponential", deterrence_arg=0.3),
    "explore always": dict(rho=1.0, gamma=0.0),
    "return mostly": dict(rho=0.05, gamma=1.0),
    "starting locations clamped": dict(starting_locs=np.array([-4, 100, 2, 6, 1], dtype=np.int64)),
    "all relevances zero": dict(relevances=np.zeros(7)),
    "a NaN relevance": dict(relevances=np.array([1.0, np.nan, 2.0, 1.0, 1.0, 3.0, 1.0])),
    "one location": dict(latitudes=np.array([1.0]), longitudes=np.array([2.0]), relevances=np.array([1.0])),
    "every location visited": dict(
        latitudes=np.array(LAT[:3]), longitudes=np.array(LNG[:3]), relevances=np.array(REL[:3]),
        diary_timestamps=all_visited_diary()[0], diary_abs_locs=all_visited_diary()[1],
        diary_starts=all_visited_diary()[2], diary_ends=all_visited_diary()[3], n_agents=3,
    ),
    "end before start": dict(end_ts=T0 + 10 * HOUR, start_ts=T0 + 100 * HOUR),
    "seed near 2**64": dict(master_seed=2**64 - 1),
}


@pytest.mark.parametrize("changes", SEEDED_CASES.values(), ids=SEEDED_CASES.keys())
def test_seeded_output_matches_the_oracle(changes):
    args = ditras_args(**changes)
    want = run_oracle(args)
    got_numpy = core.model_ditras_simulate_agents(**args)
    got_arrow = core.model_ditras_simulate_agents_arrow(**as_arrow(args))
    assert [c.dtype for c in got_numpy] == [np.int64, np.float64, np.float64, np.int64]
    assert [pa.array(c).type for c in got_arrow] == [pa.int64(), pa.float64(), pa.float64(), pa.int64()]
    for got in (columns(got_numpy), columns(got_arrow)):
        for column, expected in zip(got, want):
            assert column.tolist() == expected
    assert len(want[0]) > 8


def test_threads_do_not_change_the_output(with_threads):
    script = """
import hashlib, numpy as np
from trekora import _core as core
rng = np.random.default_rng(3)
n, agents, entries = 300, 400, 200
lat, lng, rel = rng.uniform(40, 41, n), rng.uniform(10, 11, n), rng.uniform(0, 5, n)
ts = np.tile(np.arange(entries, dtype=np.int64) * 3600, agents)
locs = (rng.random(agents * entries) < 0.6).astype(np.int32) * 2
starts = np.arange(agents, dtype=np.int64) * entries
h = hashlib.sha256()
for seed, home in ((9, None), (10, rng.integers(-3, n + 3, agents))):
    for column in core.model_ditras_simulate_agents(lat, lng, rel, ts, locs, starts, starts + entries, "exponential",
                                                    0.3, 1.0, 1.0, 0.6, 0.21, 0, 150 * 3600, agents, seed, home):
        h.update(column.tobytes())
print(h.hexdigest())
"""
    assert with_threads(script, 1) == with_threads(script, 8)


def test_diary_rules_on_a_hand_made_diary():
    # Agent 1: one entry; agent 2: no entry; agent 3: home entries only, then
    # an entry at exactly end_ts and an earlier one after it; agent 4 shares
    # agent 3's entries (ranges may overlap).
    ts = np.array([5, 10, 20, 30, 40, 25], dtype=np.int64)
    locs = np.array([0, 0, 0, 0, 3, 0], dtype=np.int32)
    starts = np.array([0, 3, 0, 1], dtype=np.int64)
    ends = np.array([1, 3, 6, 6], dtype=np.int64)
    ids, lat, lng, t = core.model_ditras_simulate_agents(
        np.array(LAT), np.array(LNG), np.array(REL), ts, locs, starts, ends, "power_law", -2.0, 1.0, 1.0, 0.6,
        0.21, 7, 40, 4, 1, np.array([2, 3, 5, 1], dtype=np.int64),
    )
    assert ids.tolist() == [1, 2, 3, 3, 3, 3, 4, 4, 4]
    assert t.tolist() == [7, 7, 7, 10, 20, 30, 7, 20, 30]
    assert lat.tolist() == [LAT[2], LAT[3]] + [LAT[5]] * 4 + [LAT[1]] * 3


def test_exploring_agents_reach_new_locations():
    # rho = 1, gamma = 0: every away entry explores while unvisited locations remain.
    rng = np.random.default_rng(2)
    n = 100
    lat, lng, rel = rng.uniform(40, 41, n), rng.uniform(10, 11, n), rng.uniform(1, 5, n)
    entries = 41
    ts = np.arange(entries, dtype=np.int64)
    locs = np.ones(entries, dtype=np.int32)
    ids, la, ln, t = core.model_ditras_simulate_agents(
        lat, lng, rel, ts, locs, np.zeros(10, np.int64), np.full(10, entries, np.int64), "power_law", -2.0, 1.0,
        1.0, 1.0, 0.0, 0, 10**9, 10, 4,
    )
    for k in range(1, 11):
        places = list(zip(la[ids == k], ln[ids == k]))
        assert len(set(places)) == entries  # home plus 40 new locations


def test_distinct_locations_grow_over_time():
    rng = np.random.default_rng(6)
    n, agents, entries = 300, 100, 24 * 30
    lat, lng, rel = rng.uniform(40, 42, n), rng.uniform(10, 12, n), rng.uniform(1, 10, n)
    ts = np.tile(np.arange(entries, dtype=np.int64) * HOUR, agents)
    locs = (rng.random(agents * entries) < 0.4).astype(np.int32)
    starts = np.arange(agents, dtype=np.int64) * entries
    ids, la, ln, t = core.model_ditras_simulate_agents(
        lat, lng, rel, ts, locs, starts, starts + entries, "power_law", -2.0, 1.0, 1.0, 0.6, 0.21, 0,
        entries * HOUR, agents, 13,
    )
    mean_distinct = []
    for days in (2, 10, 30):
        keep = t < days * 24 * HOUR
        mean_distinct.append(np.mean([len(set(zip(la[keep & (ids == k)], ln[keep & (ids == k)])))
                                      for k in range(1, agents + 1)]))
    assert mean_distinct[0] < mean_distinct[1] < mean_distinct[2] < 15 * mean_distinct[0]


ERRORS = [
    (dict(longitudes=np.ones(6)), "longitudes must have the same length as the coordinate arrays"),
    (dict(relevances=np.ones(6)), "relevances must have the same length as the coordinate arrays"),
    (dict(latitudes=np.ones(6), relevances=np.ones(6)),
     "longitudes must have the same length as the coordinate arrays"),
    (dict(diary_starts=np.zeros(3, np.int64)), "diary_starts/diary_ends must have at least 4 entries"),
    (dict(diary_ends=np.zeros(3, np.int64)), "diary_starts/diary_ends must have at least 4 entries"),
    (dict(starting_locs=np.zeros(3, np.int64)), "starting_locs must have at least 4 entries"),
    (dict(diary_starts=np.array([0, 40, 81, 120], np.int64), diary_ends=np.array([40, 80, 80, 160], np.int64)),
     "diary ranges must be ordered and within diary_timestamps"),
    (dict(diary_ends=np.array([40, 80, 120, 161], np.int64)),
     "diary ranges must be ordered and within diary_timestamps"),
    (dict(diary_starts=np.array([0, -1, 80, 120], np.int64)),
     "diary ranges must be ordered and within diary_timestamps"),
    (dict(diary_ends=np.array([40, 80, -120, 160], np.int64)),
     "diary ranges must be ordered and within diary_timestamps"),
    (dict(diary_abs_locs=np.zeros(150, np.int32)), "diary ranges must be within diary_abs_locs"),
]


@pytest.mark.parametrize("changes,text", ERRORS)
def test_errors(changes, text):
    for form in (core.model_ditras_simulate_agents, core.model_ditras_simulate_agents_arrow):
        args = ditras_args(**changes)
        with pytest.raises(ValueError) as raised:
            form(**(as_arrow(args) if form is core.model_ditras_simulate_agents_arrow else args))
        assert str(raised.value) == text


@pytest.mark.parametrize(
    "changes,kind,text",
    [
        (dict(diary_abs_locs=np.zeros(160, np.int64)), TypeError, "diary_abs_locs"),
        (dict(diary_timestamps=np.arange(320, dtype=np.int64)[::2]), TypeError,
         "The given array is not contiguous or is misaligned."),
        (dict(n_agents=-1), OverflowError, None),
        (dict(master_seed=-1), OverflowError, None),
        (dict(rho=None), TypeError, "rho"),
    ],
)
def test_argument_errors(changes, kind, text):
    with pytest.raises(kind) as raised:
        core.model_ditras_simulate_agents(**ditras_args(**changes))
    if text is not None:
        assert text in str(raised.value)


@pytest.mark.parametrize(
    "column,value,text",
    [
        ("diary_abs_locs", pa.array(np.zeros(160, np.int64)), "expected int32 Arrow array for diary_abs_locs"),
        ("diary_timestamps", pa.array(np.zeros(160)), "expected int64 Arrow array for diary_timestamps"),
        ("diary_ends", pa.array([40, None, 120, 160], pa.int64()), "Arrow array for diary_ends must not contain nulls"),
    ],
)
def test_arrow_column_errors(column, value, text):
    args = as_arrow(ditras_args())
    args[column] = value
    with pytest.raises(ValueError) as raised:
        core.model_ditras_simulate_agents_arrow(**args)
    assert str(raised.value) == text


@pytest.mark.parametrize(
    "changes",
    [dict(n_agents=0), dict(latitudes=np.zeros(0), longitudes=np.zeros(0), relevances=np.zeros(0))],
    ids=["no agents", "no locations"],
)
def test_nothing_to_simulate_gives_empty_columns(changes):
    result = core.model_ditras_simulate_agents(**ditras_args(**changes))
    assert [len(c) for c in result] == [0, 0, 0, 0]
