"""Finite parameters so extreme that a draw could never end: refused at once
with a ValueError naming them, while every call that finishes keeps its
result. Each refusal runs in a fresh interpreter with a timeout, so that an
endless draw fails its own case instead of hanging the suite."""

import numpy as np
import pyarrow as pa
import pytest

from tests.conftest import run_with_address_space_limit
from tests.models import oracle
from trekora import _core as core

WAITS = "xmin, tau and beta make the truncated power law accept almost no proposal: its draws would not end"
SAMPLES = "xmin, lambda_ and alpha make the truncated power law accept almost no proposal: its draws would not end"
OUTFLOWS = "tot_outflows must be below 2^64 to be sampled"

CALLS = """
LAT, LNG, REL = [45.46, 45.47, 45.50, 45.44], [9.18, 9.20, 9.15, 9.22], [3.0, 1.0, 0.5, 2.0]

def columns(form, *values):
    return [pa.array(v) if form == "arrow" else np.array(v) for v in values]

def epr(form, n_agents=4, **changes):
    params = dict(rho=0.6, gamma=0.21, beta=0.8, tau=17.0, xmin=1 / 3, start_ts=0, end_ts=3 * 86400,
                  deterrence_type="power_law", deterrence_arg=-2.0, origin_exp=1.0, destination_exp=1.0,
                  n_agents=n_agents, random_state=7)
    params.update(changes)
    f = core.model_epr_simulate_agents_arrow if form == "arrow" else core.model_epr_simulate_agents
    return f(*columns(form, LAT, LNG, REL), **params)

def geosim(form, n_agents=3, **changes):  # n_agents 3 or 0
    params = dict(rho=0.6, gamma=0.21, alpha=0.5, beta=0.8, tau=17.0, xmin=1.0, start_ts=0, end_ts=3 * 86400,
                  indipendency_window_s=3600, dt_update_mob_sim_s=3600, n_agents=n_agents, master_seed=7)
    params.update(changes)
    f = core.model_geosim_simulate_agents_arrow if form == "arrow" else core.model_geosim_simulate_agents
    # Agents 0 and 1 know each other; agent 2 knows no one.
    starts, neighbors = ([0, 1, 2, 2], [1, 0]) if n_agents else ([0], [])
    graph = [pa.array(v, pa.int64()) if form == "arrow" else np.array(v, dtype=np.int64) for v in (starts, neighbors)]
    return f(*columns(form, LAT, LNG), *graph, **params)

def sampled(tot_outflows, relevances=(1.0, 1.0, 2.0)):
    return core.model_radiation_sample_flows_arrow(
        pa.array([0.0, 0.0, 0.0]), pa.array([0.0, 1.0, 2.0]), pa.array(relevances), pa.array(tot_outflows), 1)
"""

exec(CALLS)  # the same helpers in this process, for the calls that finish

REFUSED = [
    *[(f"epr('{form}', {change})", WAITS) for form in ("numpy", "arrow")
      for change in ("xmin=5e-324", "xmin=1e-300", "beta=1e308", "beta=2.0**70", "tau=1e308")],
    *[(f"geosim('{form}', {change})", WAITS) for form in ("numpy", "arrow")
      for change in ("beta=1e308", "xmin=5e-324")],
    # A run that ends before the first event still draws every first wait.
    ("geosim('numpy', beta=1e308, end_ts=0)", WAITS),
    ("core.model_truncated_power_law_samples(1.0, 1e308, 0.1, 3, 1)", SAMPLES),
    ("core.model_truncated_power_law_samples(5e-324, 2.0, 0.1, 3, 1)", SAMPLES),
    ("core.model_truncated_power_law_samples(1.0, 2.0, 5e-324, 3, 1)", SAMPLES),
    ("sampled([1e308, 3.0, 3.0])", OUTFLOWS),
    ("sampled([3.0, 3.0, 2.0**64])", OUTFLOWS),
]


@pytest.mark.parametrize("call, message", REFUSED, ids=[call for call, _ in REFUSED])
def test_draws_that_would_not_end_are_refused(call, message):
    got = run_with_address_space_limit(CALLS + f"print(outcome(lambda: {call}))", timeout=60)
    assert got.strip() == f"ValueError: {message}"


def test_calls_that_draw_nothing_are_not_refused():
    for form in ("numpy", "arrow"):
        assert [len(c) for c in epr(form, n_agents=0, xmin=5e-324)] == [0, 0, 0, 0]
        assert [len(c) for c in geosim(form, n_agents=0, beta=1e308)] == [0, 0, 0, 0]
    assert core.model_truncated_power_law_samples(1.0, 1e308, 0.1, 0, 1) == []
    # Origin 0 holds no relevance: its row is 0 / 0 and is passed by without
    # a draw, whatever its outflow.
    rel = [0.0, 1.0, 2.0]
    assert [pa.array(c).to_pylist() for c in sampled([1e308, 3.0, 3.0], rel)] == [
        pa.array(c).to_pylist() for c in sampled([0.0, 3.0, 3.0], rel)]
    # A row with a negative weight is refused for it before its outflow.
    with pytest.raises(ValueError, match="^A weight is invalid in distribution$"):
        sampled([1e308, 0.0, 0.0], [1.0, -0.5, 3.0])


@pytest.mark.parametrize("xmin, alpha, lam", [(1e14, 1e308, 1.0), (1e-4, 2.0, 1.0), (2.0, -0.5, 1e-300)])
def test_extreme_laws_that_accept_keep_their_draws(xmin, alpha, lam):
    # 1e14: a proposal within half a unit of xmin is xmin itself, accepted
    # whatever the exponent (one in 128); 1e-4: one in about 10^4; a
    # negative exponent accepts every proposal.
    g = oracle.Xoshiro(11)
    want = [oracle.truncated_power_law(g, xmin, alpha, lam) for _ in range(5)]
    assert core.model_truncated_power_law_samples(xmin, alpha, lam, 5, 11) == want
