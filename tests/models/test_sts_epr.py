"""STS-EPR: seeded runs against a plain-Python rendering of its rules, the
refusals, and the behaviour of the model."""

import math
import re

import numpy as np
import pyarrow as pa
import pytest

from tests.conftest import run_with_address_space_limit
from trekora import _core
from tests.models import social_oracle as oracle

HOUR, DAY = 3600, 86400
T0 = 1_700_000_000

LAT = [45.0, 45.1, 45.3, 44.9, 45.6, 44.7, 45.2]
LNG = [7.6, 7.7, 7.5, 7.9, 7.4, 7.65, 7.8]
REL = [3.0, 1.0, 0.5, 2.0, 0.0, 1.5, 4.0]
N = len(LAT)
# Agent 0 follows 1 and 2, agents 1 and 2 follow 0, agent 3 follows nobody.
STARTS = [0, 2, 3, 4, 4]
NEIGHBORS = [1, 2, 0, 0]


def make_distances(zeros=False):
    d = [[oracle.haversine_km(LAT[i], LNG[i], LAT[j], LNG[j]) for j in range(N)] for i in range(N)]
    if zeros:
        d[0][3] = 0.0
        d[6][1] = float("nan")
        d[2][5] = -4.0
    return [x for row in d for x in row]


def make_diaries(n_agents, entries, seed=0, t0=T0, spread=3 * DAY):
    """Each agent's diary: (t0, home), then `entries` entries at increasing
    times, home (0) or away (1, 2, ...)."""
    rng = np.random.default_rng(seed)
    ts, locs, starts, ends = [], [], [], []
    for _ in range(n_agents):
        starts.append(len(ts))
        ts.append(t0)
        locs.append(0)
        times = np.sort(rng.integers(t0 + 1, t0 + spread, size=entries))
        for t in times.tolist():
            ts.append(t)
            locs.append(int(rng.choice([0, 1, 2, 3], p=[0.3, 0.3, 0.2, 0.2])))
        ends.append(len(ts))
    return ts, locs, starts, ends


DIARY = make_diaries(4, 25)

BASE = dict(rho=0.6, gamma=0.21, alpha=0.4, start_ts=T0, end_ts=T0 + 3 * DAY, indipendency_window_s=4 * HOUR,
            dt_update_mob_sim_s=6 * HOUR, n_agents=4, master_seed=11, starting_locs=None,
            starting_locs_mode_relevance=False)


def inputs(lat=LAT, lng=LNG, rel=REL, distances=(), starts=STARTS, neighbors=NEIGHBORS, diary=DIARY, **params):
    p = dict(BASE, **params)
    return [lat, lng, rel, list(distances), starts, neighbors, *diary], p


def native(form="numpy", **case):
    cols, p = inputs(**case)
    types = [np.float64] * 4 + [np.int64] * 3 + [np.int32] + [np.int64] * 2
    if form == "numpy":
        arrays = [np.asarray(c, dtype=t) for c, t in zip(cols, types)]
        sl = None if p["starting_locs"] is None else np.asarray(p["starting_locs"], dtype=np.int64)
        fn = _core.model_sts_epr_simulate_agents
    else:
        arrays = [pa.array(np.asarray(c, dtype=t)) for c, t in zip(cols, types)]
        sl = None if p["starting_locs"] is None else pa.array(p["starting_locs"], pa.int64())
        fn = _core.model_sts_epr_simulate_agents_arrow
    return fn(*arrays, p["rho"], p["gamma"], p["alpha"], p["start_ts"], p["end_ts"], p["indipendency_window_s"],
              p["dt_update_mob_sim_s"], p["n_agents"], master_seed=p["master_seed"], starting_locs=sl,
              starting_locs_mode_relevance=p["starting_locs_mode_relevance"])


def expected(**case):
    cols, p = inputs(**case)
    return oracle.sts_epr(*cols, p["rho"], p["gamma"], p["alpha"], p["start_ts"], p["end_ts"],
                          p["indipendency_window_s"], p["dt_update_mob_sim_s"], p["n_agents"], p["master_seed"],
                          p["starting_locs"], p["starting_locs_mode_relevance"])


def columns(result):
    return [c if isinstance(c, np.ndarray) else pa.array(c).to_numpy() for c in result]


def rows(result):
    return list(zip(*(c.tolist() for c in columns(result))))


CASES = {
    "gravity rows": {},
    "distances": dict(distances=make_distances()),
    "zero, negative and NaN distances": dict(distances=make_distances(zeros=True), rho=1.0, gamma=0.0),
    "no relevance with distances": dict(distances=make_distances(), rel=[0.0] * N, rho=1.0, gamma=0.0),
    "no relevance with gravity rows": dict(rel=[0.0] * N, rho=1.0, gamma=0.0),
    "always social": dict(alpha=1.0),
    "never social": dict(alpha=0.0, rho=0.9),
    "explores until nothing is left": dict(rho=1.0, gamma=0.0, alpha=0.0, diary=make_diaries(4, 40, seed=3)),
    "hourly windows": dict(indipendency_window_s=HOUR, dt_update_mob_sim_s=0),
    "one window": dict(indipendency_window_s=10 * DAY),
    "windows of one second": dict(indipendency_window_s=1),
    "windows that saturate": dict(indipendency_window_s=2**63 - 1),
    "diary entries before the start and after the end": dict(diary=make_diaries(4, 30, seed=5, t0=T0 - DAY,
                                                                                spread=5 * DAY)),
    "unsorted diary": dict(diary=(DIARY[0][:5] + DIARY[0][5:][::-1], *DIARY[1:])),
    "given starts, clamped": dict(starting_locs=[-3, 50]),
    "starts by relevance": dict(starting_locs_mode_relevance=True),
    "starts by relevance, none relevant": dict(starting_locs_mode_relevance=True, rel=[0.0] * N),
    "starts by relevance, one relevant": dict(starting_locs_mode_relevance=True, rel=[0, 0, 0, 0, 2.5, 0, 0]),
    "starts by relevance, NaN relevance": dict(starting_locs_mode_relevance=True, rel=[1, 1, math.nan, 1, 1, 1, 1],
                                               distances=make_distances()),
    "short diary ranges and negatives read as 0": dict(diary=(DIARY[0], DIARY[1], [-7, 26], DIARY[3][:3])),
    "three locations": dict(lat=LAT[:3], lng=LNG[:3], rel=REL[:3], rho=1.0),
    "other seed": dict(master_seed=2**64 - 1),
    # Enough agents in each window for the windows to run on the pool.
    "two hundred agents": dict(starts=list(range(201)), neighbors=[(i + 3) % 200 for i in range(200)],
                               diary=make_diaries(200, 15, seed=9), n_agents=200, indipendency_window_s=2 * DAY),
}


@pytest.mark.parametrize("form", ["numpy", "arrow"])
@pytest.mark.parametrize("case", CASES.values(), ids=CASES.keys())
def test_seeded_runs_follow_the_rules(case, form):
    want = expected(**case)
    assert len(want) > BASE["n_agents"]
    assert rows(native(form, **case)) == want


def test_result_columns():
    assert [c.dtype for c in native()] == [np.int64, np.float64, np.float64, np.int64]
    assert [pa.array(c).type for c in native("arrow")] == [pa.int64(), pa.float64(), pa.float64(), pa.int64()]


def test_records_follow_the_diaries():
    ids, lat, lng, ts = columns(native())
    assert ids[:4].tolist() == [1, 2, 3, 4] and set(ts[:4].tolist()) == {T0}
    diary_ts, diary_locs, starts, ends = DIARY
    for agent in range(4):
        mine = ids == agent + 1
        # Every entry after the first, before the end, gives one record at its time.
        used = [t for t in diary_ts[starts[agent] + 1:ends[agent]] if t < BASE["end_ts"]]
        assert sorted(ts[mine][1:].tolist()) == sorted(used)
        # Entries labelled 0 are at home, the starting location.
        home = (lat[mine][0], lng[mine][0])
        at_home = {t for t, l in zip(diary_ts[starts[agent] + 1:ends[agent]], diary_locs[starts[agent] + 1:ends[agent]])
                   if l == 0}
        for t, la, lo in zip(ts[mine].tolist(), lat[mine], lng[mine]):
            if t in at_home:
                assert (la, lo) == home


@pytest.mark.parametrize("params", [dict(end_ts=T0), dict(end_ts=T0 - 5)], ids=["empty", "reversed"])
def test_only_starting_records_when_the_period_is_empty(params):
    ids, _, _, ts = columns(native(**params))
    assert ids.tolist() == [1, 2, 3, 4] and set(ts.tolist()) == {T0}


def test_no_agents_gives_four_empty_columns():
    for form in ("numpy", "arrow"):
        result = native(form, starts=[0], neighbors=[], n_agents=0)
        assert [len(c) for c in columns(result)] == [0, 0, 0, 0]


def test_exploration_avoids_the_current_and_home_locations():
    # Every away entry explores while it can; with three locations an agent
    # that starts at h can only ever reach the two others, and never moves
    # "to" its current location by exploring.
    lat, lng, rel = LAT[:3], LNG[:3], [1.0, 1.0, 1.0]
    diary = ([T0, T0 + 10, T0 + 20, T0 + 30], [0, 1, 1, 1], [0, 0, 0, 0], [4, 4, 4, 4])
    for distances in ((), [0.0 if i == j else 1.0 for i in range(3) for j in range(3)]):
        ids, la, _, _ = columns(native(lat=lat, lng=lng, rel=rel, distances=distances, diary=diary,
                                       rho=1.0, gamma=0.0, alpha=0.0, indipendency_window_s=5))
        for agent in range(1, 5):
            visited = [LAT.index(x) for x in la[ids == agent]]
            home = visited[0]
            assert visited[1] != home and visited[2] not in (home, visited[1])
            # Nothing left to explore: the third move returns somewhere known.
            assert visited[3] in visited[:3]


def test_distinct_locations_grow_over_time():
    n = 40
    lat = np.linspace(44, 46, n).tolist()
    lng = np.linspace(7, 9, n).tolist()
    rel = np.linspace(1, 5, n).tolist()
    n_agents = 12
    starts = list(range(n_agents + 1))
    neighbors = [(i + 1) % n_agents for i in range(n_agents)]
    diary = make_diaries(n_agents, 120, seed=2, spread=20 * DAY)
    ids, la, _, ts = columns(native(lat=lat, lng=lng, rel=rel, starts=starts, neighbors=neighbors, diary=diary,
                                    n_agents=n_agents, end_ts=T0 + 20 * DAY))
    halfway = T0 + 10 * DAY
    early = {(a, x) for a, x, t in zip(ids, la, ts) if t < halfway}
    late = set(zip(ids, la))
    assert len(late) > len(early) >= n_agents


def test_threads_do_not_change_the_result(with_threads):
    # Daily windows: every agent acts in every window, so the windows run on
    # the pool.
    code = ("import hashlib, numpy as np\nfrom trekora import _core\n"
            "rng = np.random.default_rng(1)\nn, a, k = 50, 300, 40\n"
            "ts = np.concatenate([np.concatenate([[0], np.sort(rng.integers(1, 10 * 86400, k))]) for _ in range(a)])\n"
            "locs = rng.integers(0, 3, size=a * (k + 1)).astype(np.int32)\n"
            "starts = np.arange(a, dtype=np.int64) * (k + 1)\n"
            "r = _core.model_sts_epr_simulate_agents(rng.uniform(44, 46, n), rng.uniform(7, 9, n),"
            " rng.uniform(0, 3, n), np.empty(0), np.arange(a + 1, dtype=np.int64),"
            " (np.arange(a, dtype=np.int64) + 7) % a, ts.astype(np.int64), locs, starts, starts + k + 1,"
            " 0.6, 0.21, 0.3, 0, 10 * 86400, 86400, 7200, a, master_seed=5)\n"
            "print(len(r[0]), hashlib.sha256(b''.join(c.tobytes() for c in r)).hexdigest())")
    assert with_threads(code, 1) == with_threads(code, 8)


def test_unseeded_runs_differ():
    assert rows(native(master_seed=None)) != rows(native(master_seed=None))


def diary_with(**changes):
    ts, locs, starts, ends = (list(c) for c in DIARY)
    parts = dict(ts=ts, locs=locs, starts=starts, ends=ends)
    parts.update(changes)
    return parts["ts"], parts["locs"], parts["starts"], parts["ends"]


REFUSALS = {
    "two locations": (dict(lat=LAT[:2], lng=LNG[:2], rel=REL[:2]), "need at least 3 locations"),
    "two locations, bad distances": (dict(lat=LAT[:2], distances=[1.0]), "need at least 3 locations"),
    "distances of another length": (dict(distances=[1.0] * 5),
                                    "distances must be empty or have length n_locations*n_locations=49, got 5"),
    "short neighbor_starts": (dict(starts=[0, 2, 3]), "neighbor_starts must have length n_agents+1=5, got 3"),
    "short longitudes": (dict(lng=LNG[:-1]), "longitudes must have the same length as the coordinate arrays"),
    "long relevances": (dict(rel=REL + [1.0]), "relevances must have the same length as the coordinate arrays"),
    "decreasing neighbor_starts": (dict(starts=[0, 2, 1, 4, 4]), "neighbor_starts must be non-decreasing"),
    "start beyond neighbors": (dict(starts=[0, 2, 3, 4, 5]),
                               "neighbor_starts values must not exceed the length of neighbors"),
    "contact beyond the agents": (dict(neighbors=[1, 2, 0, 4]), "neighbors must hold agent indices below n_agents"),
    "diary range beyond the timestamps": (dict(diary=diary_with(ts=DIARY[0][:-1])),
                                          "diary ranges must be within diary_timestamps"),
    "diary range beyond the labels": (dict(diary=diary_with(locs=DIARY[1][:-1])),
                                      "diary ranges must be within diary_abs_locs"),
    "diary range far beyond": (dict(diary=diary_with(ends=[5, 2**62, 7, 8])),
                               "diary ranges must be within diary_timestamps"),
    "zero window": (dict(indipendency_window_s=0), "indipendency_window_s must be positive"),
    "negative window": (dict(indipendency_window_s=-HOUR), "indipendency_window_s must be positive"),
}


@pytest.mark.parametrize("form", ["numpy", "arrow"])
@pytest.mark.parametrize("case, message", REFUSALS.values(), ids=REFUSALS.keys())
def test_refusals(case, message, form):
    with pytest.raises(ValueError) as error:
        native(form, **case)
    assert str(error.value) == message


def test_ranges_that_read_nothing_are_accepted():
    # A range ending at or before the entry after its first reads nothing,
    # wherever it points.
    diary = diary_with(starts=[0, 2**62, 500, 26], ends=[26, 3, 501, 26])
    ids, _, _, _ = columns(native(diary=diary))
    assert sorted(set(ids.tolist())) == [1, 2, 3, 4] and (ids == 2).sum() == 1 and (ids == 3).sum() == 1


def test_argument_errors():
    cols, _ = inputs()
    types = [np.float64] * 4 + [np.int64] * 3 + [np.int32] + [np.int64] * 2
    good = [np.asarray(c, dtype=t) for c, t in zip(cols, types)]
    scalars = [0.6, 0.21, 0.4, T0, T0 + DAY, HOUR, HOUR, 4]
    fn = _core.model_sts_epr_simulate_agents
    with pytest.raises(TypeError, match="diary_abs_locs"):
        fn(*good[:7], good[7].astype(np.int64), *good[8:], *scalars)
    with pytest.raises(TypeError, match="^The given array is not contiguous or is misaligned.$"):
        fn(*good[:6], np.repeat(good[6], 2)[::2], *good[7:], *scalars)
    with pytest.raises(TypeError, match="starting_locs_mode_relevance"):
        fn(*good, *scalars, starting_locs_mode_relevance=1)
    assert len(fn(*good, *scalars, starting_locs_mode_relevance=np.bool_(True))[0]) > 4
    arrow = [pa.array(c) for c in good]
    fa = _core.model_sts_epr_simulate_agents_arrow
    with pytest.raises(ValueError, match="^expected int32 Arrow array for diary_abs_locs$"):
        fa(*arrow[:7], pa.array(good[7].astype(np.int64)), *arrow[8:], *scalars)
    with pytest.raises(ValueError, match="^expected float64 Arrow array for distances$"):
        fa(*arrow[:3], pa.array([], pa.float32()), *arrow[4:], *scalars)
    with pytest.raises(ValueError, match="^Arrow array for diary_ends must not contain nulls$"):
        fa(*arrow[:9], pa.array([1, None, 3, 4], pa.int64()), *scalars)


@pytest.mark.parametrize("window", [HOUR, 2**62], ids=["records", "moves of one window"])
def test_diaries_read_many_times_over_the_memory_left_are_a_memory_error(window):
    # 2,000 agents whose ranges all cover one diary of 200,000 entries: 4 x
    # 10^8 records from a few megabytes of input. Under a limit of 384 MB
    # more than the interpreter holds, the growth is refused as an allocation
    # that counts the records asked for.
    got = run_with_address_space_limit(
        "import os; os.environ['TREKORA_NUM_THREADS'] = '1'\n"
        "n, agents, entries = 10, 2000, 200_000\n"
        "locs = np.ones(entries, np.int32); locs[::3] = 0\n"
        "args = (np.linspace(45, 46, n), np.linspace(9, 10, n), np.ones(n), np.zeros(0),"
        " np.zeros(agents + 1, np.int64), np.zeros(0, np.int64), np.arange(entries, dtype=np.int64) * 60, locs,"
        " np.zeros(agents, np.int64),"
        f" np.full(agents, entries, np.int64), 0.6, 0.21, 0.2, 0, 2**62, {window}, 3600, agents, 1)\n"
        f"limit_address_space({384 * 2**20})\n"
        "print(outcome(lambda: core.model_sts_epr_simulate_agents(*args)))",
        timeout=60,
    )
    assert re.match(r"^MemoryError: cannot allocate \d+ bytes for \d+ records of the agents' trajectories$", got), got


def test_visit_counts_beyond_memory_are_a_memory_error():
    # Ten million locations for a million agents: 40 TB of visit counts. The
    # zeroed inputs are never touched, so they cost no memory.
    lat = np.zeros(10**7)
    starts = np.zeros(10**6 + 1, dtype=np.int64)
    empty = np.empty(0, dtype=np.int64)
    with pytest.raises(MemoryError, match=r"^cannot allocate \d+ bytes for the agents' visit counts$"):
        _core.model_sts_epr_simulate_agents(lat, lat, lat, np.empty(0), starts, empty, empty,
                                            np.empty(0, dtype=np.int32), empty, empty, 0.6, 0.21, 0.2, T0, T0 + DAY,
                                            HOUR, HOUR, 10**6)
