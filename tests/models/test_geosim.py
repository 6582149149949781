"""GeoSim: seeded runs against a plain-Python rendering of its rules, the
refusals, and the behaviour of the model."""

import re

import numpy as np
import pyarrow as pa
import pytest

from tests.conftest import run_with_address_space_limit
from trekora import _core
from tests.models import social_oracle as oracle

I64_MAX = 2**63 - 1

# Eight locations and five agents: a path 0-1-2-3, a pair 4-... and an
# agent without contacts (4).
LAT = [45.0, 45.1, 45.3, 44.9, 45.6, 44.7, 45.2, 45.05]
LNG = [7.6, 7.7, 7.5, 7.9, 7.4, 7.65, 7.8, 7.55]
STARTS = [0, 1, 3, 5, 6, 6]
NEIGHBORS = [1, 0, 2, 1, 3, 2]
DAY = 86400

BASE = dict(rho=0.6, gamma=0.21, alpha=0.5, beta=0.8, tau=17.0, xmin=1.0, start_ts=1_600_000_000,
            end_ts=1_600_000_000 + 4 * DAY, indipendency_window_s=6 * 3600, dt_update_mob_sim_s=4 * 3600,
            n_agents=5)


def native(form="numpy", lat=LAT, lng=LNG, starts=STARTS, neighbors=NEIGHBORS, starting_locs=None, master_seed=7,
           **params):
    p = dict(BASE, **params)
    if form == "numpy":
        cols = [np.asarray(lat, dtype=np.float64), np.asarray(lng, dtype=np.float64),
                np.asarray(starts, dtype=np.int64), np.asarray(neighbors, dtype=np.int64)]
        sl = None if starting_locs is None else np.asarray(starting_locs, dtype=np.int64)
        fn = _core.model_geosim_simulate_agents
    else:
        cols = [pa.array(lat, pa.float64()), pa.array(lng, pa.float64()), pa.array(starts, pa.int64()),
                pa.array(neighbors, pa.int64())]
        sl = None if starting_locs is None else pa.array(starting_locs, pa.int64())
        fn = _core.model_geosim_simulate_agents_arrow
    return fn(*cols, p["rho"], p["gamma"], p["alpha"], p["beta"], p["tau"], p["xmin"], p["start_ts"], p["end_ts"],
              p["indipendency_window_s"], p["dt_update_mob_sim_s"], p["n_agents"], master_seed=master_seed,
              starting_locs=sl)


def columns(result):
    return [c if isinstance(c, np.ndarray) else pa.array(c).to_numpy() for c in result]


def rows(result):
    ids, lat, lng, ts = columns(result)
    return list(zip(ids.tolist(), lat.tolist(), lng.tolist(), ts.tolist()))


def expected(lat=LAT, lng=LNG, starts=STARTS, neighbors=NEIGHBORS, starting_locs=None, master_seed=7, **params):
    p = dict(BASE, **params)
    return oracle.geosim(lat, lng, starts, neighbors, p["rho"], p["gamma"], p["alpha"], p["beta"], p["tau"],
                         p["xmin"], p["start_ts"], p["end_ts"], p["indipendency_window_s"],
                         p["dt_update_mob_sim_s"], p["n_agents"], master_seed, starting_locs)


CASES = {
    "mixed": {},
    "always social": dict(alpha=1.0),
    "never social": dict(alpha=0.0),
    "explores often": dict(rho=1.0, gamma=0.0, alpha=0.7),
    "returns only": dict(rho=0.0),
    "no window": dict(indipendency_window_s=0, dt_update_mob_sim_s=0),
    "window beyond the period": dict(indipendency_window_s=10 * DAY),
    "negative window": dict(indipendency_window_s=-3600),
    "short waits, long period": dict(xmin=0.3, tau=5.0, end_ts=1_600_000_000 + 10 * DAY),
    "before 1970": dict(start_ts=-5 * DAY, end_ts=-DAY),
    "other seed": dict(master_seed=2**64 - 1),
    "given starts, clamped": dict(starting_locs=[-5, 3, 99]),
    "given starts, all agents": dict(starting_locs=[7, 7, 0, 1, 2, 5]),
    "non-increasing row": dict(starts=[0, 2, 1, 3, 6, 6], neighbors=[1, 2, 0, 1, 3, 2]),
    "negative contacts and starts read as 0": dict(starts=[-4, 1, 3, 5, 6, 6], neighbors=[1, -1, 2, 1, 3, 2]),
    "every agent explores the whole map": dict(rho=1.0, gamma=0.0, alpha=0.0, lat=LAT[:3], lng=LNG[:3],
                                               end_ts=1_600_000_000 + 8 * DAY),
}


@pytest.mark.parametrize("form", ["numpy", "arrow"])
@pytest.mark.parametrize("case", CASES.values(), ids=CASES.keys())
def test_seeded_runs_follow_the_rules(case, form):
    want = expected(**case)
    assert len(want) > BASE["n_agents"] or case.get("start_ts", 0) < 0
    assert rows(native(form, **case)) == want


def test_result_columns_and_first_records():
    result = native()
    assert [np.asarray(c).dtype for c in result] == [np.int64, np.float64, np.float64, np.int64]
    arrow = native("arrow")
    assert [pa.array(c).type for c in arrow] == [pa.int64(), pa.float64(), pa.float64(), pa.int64()]
    ids, _, _, ts = columns(result)
    # One starting record per agent, in agent order, at start_ts; then batches
    # ordered by time (and by agent within a time).
    assert ids[:5].tolist() == [1, 2, 3, 4, 5] and set(ts[:5]) == {BASE["start_ts"]}
    moves = list(zip(ts[5:].tolist(), ids[5:].tolist()))
    assert all(t < BASE["end_ts"] for t, _ in moves)


def test_window_beyond_the_period_commits_everything_sorted_at_the_end():
    ids, _, _, ts = columns(native(indipendency_window_s=I64_MAX))
    moves = list(zip(ts[5:].tolist(), ids[5:].tolist()))
    assert moves == sorted(moves) and len(moves) > 10


@pytest.mark.parametrize("params", [dict(start_ts=100, end_ts=100), dict(start_ts=100, end_ts=-100),
                                    dict(xmin=1000.0, end_ts=BASE["start_ts"] + DAY)],
                         ids=["empty period", "reversed period", "first waits reach the end"])
def test_only_starting_records_when_no_event_falls_in_the_period(params):
    ids, _, _, ts = columns(native(**params))
    assert ids.tolist() == [1, 2, 3, 4, 5]
    assert set(ts.tolist()) == {params.get("start_ts", BASE["start_ts"])}


def test_waits_that_saturate_end_the_agents():
    # start + wait overflows 64 bits: it saturates and ends the agent rather
    # than wrapping to a time before the end.
    start = I64_MAX - 1000
    ids, _, _, ts = columns(native(start_ts=start, end_ts=I64_MAX, xmin=1.0))
    assert ids.tolist() == [1, 2, 3, 4, 5] and set(ts.tolist()) == {start}


def test_no_agents_gives_four_empty_columns():
    for form in ("numpy", "arrow"):
        result = native(form, starts=[0], neighbors=[], n_agents=0)
        assert [len(c) for c in result] == [0, 0, 0, 0]


def test_starts_shorter_than_the_agents_draw_the_rest():
    # Agents beyond the column draw their start from their own generator.
    ids, lat, _, _ = columns(native(starting_locs=[99]))
    assert lat[0] == LAT[-1]
    assert rows(native(starting_locs=[99]))[1:5] == rows(native())[1:5]


def test_without_exploration_agents_stay_at_their_start():
    ids, lat, lng, _ = columns(native(rho=0.0, alpha=0.5))
    for agent in range(1, 6):
        assert len(set(zip(lat[ids == agent], lng[ids == agent]))) == 1


def test_distinct_locations_grow_over_time():
    lat = np.linspace(40, 41, 60)
    lng = np.linspace(10, 11, 60)
    n_agents = 20
    starts = np.arange(n_agents + 1, dtype=np.int64)  # agent i follows agent i+1 (mod n)
    neighbors = (np.arange(n_agents, dtype=np.int64) + 1) % n_agents
    ids, la, lo, ts = columns(native(lat=lat, lng=lng, starts=starts, neighbors=neighbors,
                                                     n_agents=n_agents, end_ts=BASE["start_ts"] + 60 * DAY))
    halfway = BASE["start_ts"] + 30 * DAY
    early = {(a, x) for a, x, t in zip(ids, la, ts) if t < halfway}
    late = {(a, x) for a, x in zip(ids, la)}
    assert len(late) > len(early) >= n_agents


def test_threads_do_not_change_the_result(with_threads):
    code = ("import hashlib, numpy as np\nfrom trekora import _core\n"
            "r = _core.model_geosim_simulate_agents(np.linspace(0, 1, 30), np.linspace(0, 1, 30),"
            " np.arange(21, dtype=np.int64) * 2, np.arange(40, dtype=np.int64) % 20, 0.6, 0.21, 0.5, 0.8, 17.0,"
            " 1.0, 0, 40 * 86400, 3600, 7200, 20, master_seed=3)\n"
            "print(len(r[0]), hashlib.sha256(b''.join(c.tobytes() for c in r)).hexdigest())")
    assert with_threads(code, 1) == with_threads(code, 8)


def test_unseeded_runs_differ():
    assert rows(native(master_seed=None)) != rows(native(master_seed=None))


REFUSALS = {
    "one location": (dict(lat=[1.0], lng=[1.0]), "need at least 2 locations"),
    "one location before the graph": (dict(lat=[1.0], lng=[1.0], starts=[0]), "need at least 2 locations"),
    "short neighbor_starts": (dict(starts=[0, 1, 3]), "neighbor_starts must have length n_agents+1=6, got 3"),
    "long neighbor_starts": (dict(starts=STARTS + [6]), "neighbor_starts must have length n_agents+1=6, got 7"),
    "largest n_agents": (dict(n_agents=2**64 - 1),
                         "neighbor_starts must have length n_agents+1=18446744073709551616, got 6"),
    "short longitudes": (dict(lng=LNG[:-1]), "longitudes must have the same length as the coordinate arrays"),
    "start beyond neighbors": (dict(starts=[0, 1, 3, 5, 6, 7]),
                               "neighbor_starts values must not exceed the length of neighbors"),
    "contact beyond the agents": (dict(neighbors=[1, 0, 2, 1, 3, 5]),
                                  "neighbors must hold agent indices below n_agents"),
    "zero xmin": (dict(xmin=0.0), "xmin must be a positive finite number"),
    "NaN xmin": (dict(xmin=float("nan")), "xmin must be a positive finite number"),
    "infinite tau": (dict(tau=float("inf")), "tau must be a positive finite number"),
    "negative tau": (dict(tau=-1.0), "tau must be a positive finite number"),
    "NaN beta": (dict(beta=float("nan")), "beta must be a finite number"),
    "waits below a second": (dict(xmin=1e-7, tau=1e-7),
                             "xmin and tau give waiting times below one second: the simulated time does not advance"),
}


@pytest.mark.parametrize("form", ["numpy", "arrow"])
@pytest.mark.parametrize("case, message", REFUSALS.values(), ids=REFUSALS.keys())
def test_refusals(case, message, form):
    with pytest.raises(ValueError) as error:
        native(form, **case)
    assert str(error.value) == message


def test_argument_errors():
    good = [np.asarray(LAT), np.asarray(LNG), np.asarray(STARTS, dtype=np.int64),
            np.asarray(NEIGHBORS, dtype=np.int64)]
    scalars = [0.6, 0.21, 0.5, 0.8, 17.0, 1.0, 0, DAY, 3600, 3600, 5]
    fn = _core.model_geosim_simulate_agents
    with pytest.raises(TypeError, match="neighbor_starts"):
        fn(*good[:2], good[2].astype(np.int32), good[3], *scalars)
    with pytest.raises(TypeError, match="latitudes"):
        fn(list(LAT), *good[1:], *scalars)
    with pytest.raises(TypeError, match="^The given array is not contiguous or is misaligned.$"):
        fn(np.repeat(good[0], 2)[::2], *good[1:], *scalars)
    with pytest.raises(OverflowError):
        fn(*good, *scalars[:-1], -1)
    with pytest.raises(TypeError, match="master_seed"):
        fn(*good, *scalars, master_seed="x")
    arrow = [pa.array(LAT), pa.array(LNG), pa.array(STARTS, pa.int64()), pa.array(NEIGHBORS, pa.int64())]
    fa = _core.model_geosim_simulate_agents_arrow
    with pytest.raises(ValueError, match="^expected float64 Arrow array for longitudes$"):
        fa(arrow[0], pa.array(LNG, pa.float32()), *arrow[2:], *scalars)
    with pytest.raises(ValueError, match="^expected int64 Arrow array for neighbors$"):
        fa(*arrow[:3], pa.array(NEIGHBORS, pa.int32()), *scalars)
    with pytest.raises(ValueError, match="^Arrow array for starting_locs must not contain nulls$"):
        fa(*arrow, *scalars, starting_locs=pa.array([1, None], pa.int64()))


@pytest.mark.parametrize("form", ["numpy", "arrow"])
@pytest.mark.parametrize("window", [6 * 3600, 2**62], ids=["records", "moves not yet visible"])
def test_records_that_outgrow_the_memory_left_are_a_memory_error(window, form):
    # Waits of about 20 minutes over 2**62 s: the records, or the moves held
    # back by a window as long as the span, would grow until the memory runs
    # out. Under a limit of 384 MB more than the interpreter holds, the growth
    # is refused as an allocation that counts the records asked for.
    got = run_with_address_space_limit(
        "import os; os.environ['TREKORA_NUM_THREADS'] = '1'\n"
        f"cols = [np.array({LAT}), np.array({LNG}), np.array([0, 0]), np.array([], np.int64)]\n"
        "fn = core.model_geosim_simulate_agents\n"
        + ("cols = [pa.array(c) for c in cols]; fn = core.model_geosim_simulate_agents_arrow\n"
           if form == "arrow" else "")
        + f"limit_address_space({384 * 2**20})\n"
        f"print(outcome(lambda: fn(*cols, 0.6, 0.21, 0.5, 0.8, 17.0, 1 / 3, 0, 2**62, {window}, 4 * 3600, 1, 7)))",
        timeout=60,
    )
    assert re.match(r"^MemoryError: cannot allocate \d+ bytes for \d+ records of the agents' trajectories$", got), got


def test_visit_counts_beyond_memory_are_a_memory_error():
    # Ten million locations for a million agents: 40 TB of visit counts. The
    # zeroed inputs are never touched, so they cost no memory.
    lat = np.zeros(10**7)
    starts = np.zeros(10**6 + 1, dtype=np.int64)
    with pytest.raises(MemoryError, match=r"^cannot allocate \d+ bytes for the agents' visit counts$"):
        _core.model_geosim_simulate_agents(lat, lat, starts, np.empty(0, dtype=np.int64), 0.6, 0.21, 0.2, 0.8,
                                           17.0, 1.0, 0, DAY, 0, 0, 10**6)
