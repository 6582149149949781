"""EPR and the truncated power-law samples: seeded outputs against the
pure-Python rendering in tests/models/oracle.py, the errors, the edge cases
and the model's behaviour."""

import re

import numpy as np
import pyarrow as pa
import pytest

from tests.conftest import run_in_memory_cgroup, run_with_address_space_limit
from tests.models import oracle
from trekora import _core as core

LAT = [45.46, 45.47, 45.50, 45.44, 45.48, 45.52]
LNG = [9.18, 9.20, 9.15, 9.22, 9.10, 9.25]
REL = [3.0, 1.0, 0.5, 2.0, 4.0, 1.5]
DAY = 86_400


def epr_args(**changes):
    args = dict(
        latitudes=np.array(LAT), longitudes=np.array(LNG), relevances=np.array(REL), rho=0.6, gamma=0.21,
        beta=0.8, tau=17.0, xmin=1 / 3, start_ts=1_600_000_000, end_ts=1_600_000_000 + 3 * DAY,
        deterrence_type="power_law", deterrence_arg=-2.0, origin_exp=1.0, destination_exp=1.0, n_agents=4,
        random_state=7, starting_locs=None,
    )
    args.update(changes)
    return args


def as_arrow(args):
    converted = dict(args)
    for name in ("latitudes", "longitudes", "relevances", "starting_locs"):
        if converted[name] is not None:
            converted[name] = pa.array(converted[name])
    return converted


def run_oracle(args):
    a = dict(args)
    return oracle.epr(
        list(a["latitudes"]), list(a["longitudes"]), list(a["relevances"]), a["rho"], a["gamma"], a["beta"],
        a["tau"], a["xmin"], a["start_ts"], a["end_ts"], a["deterrence_type"], a["deterrence_arg"],
        a["origin_exp"], a["destination_exp"], a["n_agents"], a["random_state"],
        None if a["starting_locs"] is None else list(a["starting_locs"]),
    )


def columns(result):
    return [np.asarray(pa.array(c)) if not isinstance(c, np.ndarray) else c for c in result]


SEEDED_CASES = {
    "power law": {},
    "exponential": dict(deterrence_type="exponential", deterrence_arg=0.5),
    "other letter case is the power law": dict(deterrence_type="Exponential", deterrence_arg=-1.5),
    "starting locations clamped": dict(starting_locs=np.array([-5, 9, 2, 5, 0], dtype=np.int64)),
    "no return": dict(rho=1.0, gamma=0.0),
    "always return": dict(rho=0.0),
    "seed near 2**64": dict(random_state=2**64 - 1),
    "one location": dict(latitudes=np.array([1.0]), longitudes=np.array([2.0]), relevances=np.array([1.0])),
    "before 1970": dict(start_ts=-10 * DAY, end_ts=-7 * DAY),
    "sub-second waits share timestamps": dict(xmin=1e-4, tau=1e-3, end_ts=1_600_000_000 + 60),
    "zero relevances give uniform rows": dict(relevances=np.zeros(6)),
}


@pytest.mark.parametrize("changes", SEEDED_CASES.values(), ids=SEEDED_CASES.keys())
def test_seeded_output_matches_the_oracle(changes):
    args = epr_args(**changes)
    want = run_oracle(args)
    got_numpy = core.model_epr_simulate_agents(**args)
    got_arrow = core.model_epr_simulate_agents_arrow(**as_arrow(args))
    assert [c.dtype for c in got_numpy] == [np.int64, np.float64, np.float64, np.int64]
    assert [pa.array(c).type for c in got_arrow] == [pa.int64(), pa.float64(), pa.float64(), pa.int64()]
    for got in (columns(got_numpy), columns(got_arrow)):
        for column, expected in zip(got, want):
            assert column.tolist() == expected
    assert len(want[0]) > 4


def test_threads_do_not_change_the_output(with_threads):
    script = """
import hashlib, numpy as np
from trekora import _core as core
rng = np.random.default_rng(3)
n = 300
lat, lng, rel = rng.uniform(40, 41, n), rng.uniform(10, 11, n), rng.uniform(0, 5, n)
h = hashlib.sha256()
for call in (
    lambda: core.model_epr_simulate_agents(lat, lng, rel, 0.6, 0.21, 0.8, 17.0, 0.3, 0, 20 * 86400,
                                           "exponential", 0.2, 1.0, 1.0, 500, 11),
    lambda: core.model_epr_simulate_agents(lat, lng, rel, 0.6, 0.21, 0.8, 17.0, 0.3, 0, 20 * 86400,
                                           "power_law", -2.0, 1.0, 1.0, 500, 12, rng.integers(-3, n + 3, 500)),
):
    for column in call():
        h.update(column.tobytes())
print(h.hexdigest())
"""
    assert with_threads(script, 1) == with_threads(script, 8)


ERRORS = [
    (dict(relevances=np.ones(5)), ValueError, "relevances must have the same length as the coordinate arrays"),
    (dict(latitudes=np.ones(5)), ValueError, "latitudes must have the same length as the coordinate arrays"),
    (dict(latitudes=np.ones(5), relevances=np.ones(4)), ValueError,
     "relevances must have the same length as the coordinate arrays"),
    (dict(starting_locs=np.zeros(3, dtype=np.int64)), ValueError, "starting_locs length must be at least n_agents"),
    (dict(n_agents=0, starting_locs=np.zeros(0, dtype=np.int64), latitudes=np.ones(1)), ValueError,
     "latitudes must have the same length as the coordinate arrays"),
    (dict(xmin=0.0), ValueError, "xmin must be a positive finite number"),
    (dict(xmin=float("nan")), ValueError, "xmin must be a positive finite number"),
    (dict(tau=-1.0), ValueError, "tau must be a positive finite number"),
    (dict(tau=float("inf")), ValueError, "tau must be a positive finite number"),
    (dict(beta=float("nan")), ValueError, "beta must be a finite number"),
    (dict(xmin=1e-12, tau=1e-12), ValueError,
     "xmin and tau give waiting times below one second: the simulated time does not advance"),
    (dict(n_agents=-1), OverflowError, None),
    (dict(random_state=2**64), OverflowError, None),
    (dict(start_ts=2**63), OverflowError, None),
    (dict(rho="a"), TypeError, "rho"),
    (dict(deterrence_type=1), TypeError, "deterrence_type"),
    (dict(latitudes=[1.0] * 6), TypeError, "latitudes"),
    (dict(starting_locs=np.zeros(4, dtype=np.int32)), TypeError, "starting_locs"),
    (dict(relevances=np.ones(12)[::2]), TypeError, "The given array is not contiguous or is misaligned."),
    (dict(n_agents=2**62), MemoryError, None),
]


@pytest.mark.parametrize("changes,kind,text", ERRORS)
def test_errors(changes, kind, text):
    with pytest.raises(kind) as raised:
        core.model_epr_simulate_agents(**epr_args(**changes))
    if text is not None:
        assert text in str(raised.value)
        if kind is ValueError:
            assert str(raised.value) == text


ARROW_ERRORS = [
    (dict(latitudes=pa.array([1, 2, 3, 4, 5, 6])), "expected float64 Arrow array for latitudes"),
    (dict(relevances=pa.array([1.0, None, 1.0, 1.0, 1.0, 1.0])), "Arrow array for relevances must not contain nulls"),
    (dict(starting_locs=pa.array([1, 2, 3, 4], pa.int32())), "expected int64 Arrow array for starting_locs"),
]


@pytest.mark.parametrize("changes,text", ARROW_ERRORS)
def test_arrow_column_errors(changes, text):
    args = as_arrow(epr_args())
    args.update(changes)
    with pytest.raises(ValueError, match=text):
        core.model_epr_simulate_agents_arrow(**args)


@pytest.mark.parametrize(
    "changes",
    [dict(n_agents=0), dict(latitudes=np.zeros(0), longitudes=np.zeros(0), relevances=np.zeros(0))],
    ids=["no agents", "no locations"],
)
def test_nothing_to_simulate_gives_empty_columns(changes):
    for form in (core.model_epr_simulate_agents, core.model_epr_simulate_agents_arrow):
        args = epr_args(**changes)
        result = form(**(as_arrow(args) if form is core.model_epr_simulate_agents_arrow else args))
        assert [len(pa.array(c)) for c in result] == [0, 0, 0, 0]


def test_start_at_or_after_end_gives_one_record_per_agent():
    for end in (1_600_000_000, 1_600_000_000 - 5):
        ids, lat, lng, t = core.model_epr_simulate_agents(**epr_args(end_ts=end, n_agents=5))
        assert ids.tolist() == [1, 2, 3, 4, 5]
        assert t.tolist() == [1_600_000_000] * 5


def test_extra_starting_locations_are_ignored():
    starts = np.array([4, 1, 3, 0, 2, 5, 5], dtype=np.int64)
    ids, lat, lng, t = core.model_epr_simulate_agents(**epr_args(starting_locs=starts))
    firsts = [np.flatnonzero(ids == k)[0] for k in range(1, 5)]
    assert [LAT.index(lat[i]) for i in firsts] == [4, 1, 3, 0]


def test_random_state_none_draws_a_fresh_seed():
    a = core.model_epr_simulate_agents(**epr_args(random_state=None, n_agents=50))
    b = core.model_epr_simulate_agents(**epr_args(random_state=None, n_agents=50))
    assert not all(np.array_equal(x, y) for x, y in zip(a, b))


def test_saturated_wait_ends_the_agent():
    # A wait of 10**30 hours saturates instead of wrapping into the past.
    args = epr_args(xmin=1e30, tau=1.0, start_ts=0, end_ts=2**63 - 1, n_agents=3)
    ids, lat, lng, t = core.model_epr_simulate_agents(**args)
    assert ids.tolist() == [1, 2, 3] and t.tolist() == [0, 0, 0]


@pytest.mark.parametrize("form", ["numpy", "arrow"])
def test_records_that_outgrow_the_memory_left_are_a_memory_error(form):
    # Waits of about 20 minutes over 2**62 s: the agent's records would grow
    # until the memory runs out. Under a limit of 384 MB more than the
    # interpreter holds, the growth is refused as an allocation that counts
    # the records asked for.
    got = run_with_address_space_limit(
        "import os; os.environ['TREKORA_NUM_THREADS'] = '1'\n"
        f"cols = [np.array(c) for c in ({LAT}, {LNG}, {REL})]\n"
        f"fn = core.model_epr_simulate_agents\n"
        + ("cols = [pa.array(c) for c in cols]; fn = core.model_epr_simulate_agents_arrow\n" if form == "arrow" else "")
        + f"limit_address_space({384 * 2**20})\n"
        "print(outcome(lambda: fn(*cols, 0.6, 0.21, 0.8, 17.0, 1 / 3, 0, 2**62, 'power_law', -2.0, 1.0, 1.0, 1, 7)))",
        timeout=60,
    )
    assert re.match(r"^MemoryError: cannot allocate \d+ bytes for \d+ records of the agents' trajectories$", got), got


def test_agents_growing_side_by_side_stop_before_the_kernel_ends_them():
    # Sixteen agents over 2**62 s on eight threads under a memory cgroup of
    # 1.5 GiB. A cgroup counts memory once it is touched, so each agent's
    # reservation alone seems to fit while the reservations together do not:
    # the run must end in a MemoryError that counts the records, not be
    # killed by the kernel.
    done = run_in_memory_cgroup(
        "import numpy as np, trekora._core as core\n"
        f"cols = [np.array(c) for c in ({LAT}, {LNG}, {REL})]\n"
        "try:\n"
        "    core.model_epr_simulate_agents(*cols, 0.6, 0.21, 0.8, 17.0, 1 / 3, 0, 2**62, 'power_law', -2.0,"
        " 1.0, 1.0, 16, 7)\n"
        "    print('done')\n"
        "except MemoryError as error:\n"
        "    print('MemoryError:', error)\n",
        limit_bytes=1536 * 2**20, threads=8, timeout=120,
    )
    assert done.returncode == 0, (done.returncode, done.stderr[-2000:])
    assert re.match(r"^MemoryError: cannot allocate \d+ bytes for \d+ records of the agents' trajectories$",
                    done.stdout.strip()), done.stdout


def test_gravity_rows_beyond_the_memory_left_are_computed_again():
    # About 140 explorations over a million locations, each from a new
    # origin: 140 gravity rows of 8 MB, more than a limit of 768 MB above what
    # the interpreter holds. The cache keeps fewer rows, and the trajectory is
    # the one the same call draws without a limit.
    got = run_with_address_space_limit(
        "n = 10**6; rng = np.random.default_rng(4)\n"
        "args = (rng.uniform(40, 50, n), rng.uniform(0, 10, n), np.ones(n), 1.0, 0.0, 0.8, 0.01, 1.0, 0, 140 * 3600,"
        " 'power_law', 0.0, 1.0, 1.0, 1, 3)\n"
        "free = [c.tolist() for c in core.model_epr_simulate_agents(*args)]\n"
        f"limit_address_space({768 * 2**20})\n"
        "limited = []\n"
        "print(outcome(lambda: limited.extend(c.tolist() for c in core.model_epr_simulate_agents(*args))))\n"
        "print(len(set(free[1])) > 110, limited == free)",
        timeout=120,
    )
    assert got.split("\n")[:2] == ["done", "True True"], got


def test_without_exploration_agents_visit_at_most_two_locations():
    # rho = 0: the first step explores (S == 1), every later one returns.
    rng = np.random.default_rng(5)
    lat, lng, rel = rng.uniform(40, 41, 50), rng.uniform(10, 11, 50), rng.uniform(1, 5, 50)
    ids, la, ln, t = core.model_epr_simulate_agents(
        lat, lng, rel, 0.0, 0.21, 0.8, 17.0, 1 / 3, 0, 30 * DAY, "power_law", -2.0, 1.0, 1.0, 40, 3
    )
    for k in range(1, 41):
        places = set(zip(la[ids == k], ln[ids == k]))
        assert len(places) <= 2
    assert (np.bincount(ids) [1:] > 5).all()


def radius_of_gyration_km(lat, lng):
    r = np.pi / 180
    la, lo = np.mean(lat), np.mean(lng)
    d = [oracle.haversine_km(la, lo, a, b) for a, b in zip(lat, lng)]
    return float(np.sqrt(np.mean(np.square(d))))


def test_distinct_locations_and_radius_grow_over_time():
    rng = np.random.default_rng(8)
    n = 400
    lat, lng, rel = rng.uniform(40, 42, n), rng.uniform(10, 12, n), rng.uniform(1, 10, n)
    ids, la, ln, t = core.model_epr_simulate_agents(
        lat, lng, rel, 0.6, 0.21, 0.8, 17.0, 1 / 3, 0, 60 * DAY, "power_law", -2.0, 1.0, 1.0, 200, 21
    )
    distinct, radius = {}, {}
    for horizon in (2 * DAY, 10 * DAY, 60 * DAY):
        keep = t < horizon
        per_agent = [(la[keep & (ids == k)], ln[keep & (ids == k)]) for k in range(1, 201)]
        distinct[horizon] = np.mean([len(set(zip(a, b))) for a, b in per_agent])
        radius[horizon] = np.mean([radius_of_gyration_km(a, b) for a, b in per_agent])
    assert distinct[2 * DAY] < distinct[10 * DAY] < distinct[60 * DAY]
    assert radius[2 * DAY] < radius[60 * DAY]
    # Distinct locations grow sublinearly: S(t) ~ t^mu with mu < 1.
    assert distinct[60 * DAY] < 6 * distinct[10 * DAY]


SAMPLE_CASES = [(1.0, 2.0, 0.1, 50, 1), (0.5, 1.8, 1 / 17, 40, 2**64 - 1), (3.0, -0.5, 2.0, 30, 0)]


@pytest.mark.parametrize("xmin,alpha,lam,n,seed", SAMPLE_CASES)
def test_truncated_power_law_samples_match_the_oracle(xmin, alpha, lam, n, seed):
    g = oracle.Xoshiro(seed)
    want = [oracle.truncated_power_law(g, xmin, alpha, lam) for _ in range(n)]
    got = core.model_truncated_power_law_samples(xmin, alpha, lam, n, seed)
    assert isinstance(got, list) and got == want
    assert min(got) >= xmin


def test_truncated_power_law_samples_edges():
    assert core.model_truncated_power_law_samples(1.0, 2.0, 0.1, 0, 5) == []
    assert core.model_truncated_power_law_samples(1.0, 2.0, 0.1, 7, 5) == core.model_truncated_power_law_samples(
        1.0, 2.0, 0.1, 7, 5
    )
    with pytest.raises(MemoryError):
        core.model_truncated_power_law_samples(1.0, 2.0, 0.1, 2**62, 5)


@pytest.mark.parametrize(
    "xmin,alpha,lam,text",
    [
        (0.0, 2.0, 0.1, "xmin must be a positive finite number"),
        (float("inf"), 2.0, 0.1, "xmin must be a positive finite number"),
        (1.0, 2.0, 0.0, "lambda_ must be a positive finite number"),
        (1.0, 2.0, float("nan"), "lambda_ must be a positive finite number"),
        (1.0, float("nan"), 0.1, "alpha must be a finite number"),
    ],
)
def test_truncated_power_law_refuses_parameters_that_never_accept(xmin, alpha, lam, text):
    with pytest.raises(ValueError) as raised:
        core.model_truncated_power_law_samples(xmin, alpha, lam, 3, 1)
    assert str(raised.value) == text
