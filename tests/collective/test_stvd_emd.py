import math

import numpy as np
import ot
import pyarrow as pa
import pytest

import trekora._core as core


def cost_matrix(a, b, alpha, period):
    """The space-time cost of every pair, as float64, then rounded to float32."""
    (lat_a, lng_a, t_a), (lat_b, lng_b, t_b) = (np.asarray(x)[:3] for x in (a, b))
    k = math.pi / 180
    dlat = (lat_b[None, :] - lat_a[:, None]) * k
    dlng = (lng_b[None, :] - lng_a[:, None]) * k
    h = np.sin(dlat / 2) ** 2 + np.cos(lat_a[:, None] * k) * np.cos(lat_b[None, :] * k) * np.sin(dlng / 2) ** 2
    d = 2 * np.arcsin(np.sqrt(np.clip(h, 0, 1))) * 6371008.8
    theta = lambda t: np.mod(t, period) / period * 2 * math.pi
    delta = np.abs(theta(t_a)[:, None] - theta(t_b)[None, :])
    delta = np.minimum(delta, 2 * math.pi - delta)
    chord = 2 * (alpha * period / (2 * math.pi)) * np.sin(delta / 2)
    return np.sqrt(d**2 + chord**2).astype(np.float32).astype(np.float64)


def columns(points):
    return [pa.array(np.asarray(c, dtype=np.float64)) for c in points]


def emd(a, b, **kwargs):
    return core.stvd_emd(*columns(a), *columns(b), **kwargs)


def cluster(rng, n, lat=45.0, lng=7.0, spread=0.002):
    """n points within a few hundred metres: every pair is a candidate."""
    return [lat + rng.uniform(-spread, spread, n), lng + rng.uniform(-spread, spread, n),
            rng.uniform(0, 1440, n), rng.uniform(0.5, 2.0, n)]


def test_identical_distributions_cost_nothing():
    rng = np.random.default_rng(0)
    a = cluster(rng, 6)
    assert emd(a, a, reg=1.0, max_iter=2000, tol=3e-5) == pytest.approx(0.0, abs=1e-3)


@pytest.mark.parametrize("seed", [1, 2, 3])
def test_small_regularisation_matches_exact_transport(seed):
    rng = np.random.default_rng(seed)
    a, b = cluster(rng, 5), cluster(rng, 6)
    m = cost_matrix(a, b, 10.0, 1440.0)
    wa, wb = a[3] / a[3].sum(), b[3] / b[3].sum()
    exact = ot.emd2(wa, wb, m)
    got = emd(a, b, reg=1.0, max_iter=20000, tol=5e-5)
    assert got == pytest.approx(exact, rel=1e-4)


@pytest.mark.parametrize("reg", [5.0, 50.0])
def test_matches_log_domain_sinkhorn_at_the_same_regularisation(reg):
    rng = np.random.default_rng(7)
    a, b = cluster(rng, 7), cluster(rng, 9)
    m = cost_matrix(a, b, 10.0, 1440.0)
    wa, wb = a[3] / a[3].sum(), b[3] / b[3].sum()
    want = ot.sinkhorn2(wa, wb, m, reg, method="sinkhorn_log", numItermax=100000, stopThr=1e-12)
    got = emd(a, b, reg=reg, max_iter=5000, tol=3e-5)
    assert got == pytest.approx(float(want), rel=1e-4)


def test_time_cost_wraps_around_the_period_and_alpha_sign_does_not_matter():
    # One point each at the same place: the cost is the time chord alone.
    a = [[45.0], [7.0], [10.0], [1.0]]
    for t_b, delta in [(10.0 + 1440.0, 0.0), (10.0 - 1440.0 * 3, 0.0), (10.0 + 720.0, math.pi)]:
        b = [[45.0], [7.0], [t_b], [1.0]]
        want = 2 * (10.0 * 1440.0 / (2 * math.pi)) * math.sin(delta / 2)
        for alpha in (10.0, -10.0):
            got = emd(a, b, alpha=alpha, reg=1.0, max_iter=50, tol=1e-5)
            assert got == pytest.approx(abs(want) * (1 - 1e-7), rel=1e-5, abs=1e-3)


def test_points_beyond_every_ring_are_linked_to_the_nearest_occupied_cell():
    # Two far-apart sets: every edge comes from the fallback, and the plan still exists.
    a = [[0.0, 0.001], [0.0, 0.0], [0.0, 0.0], [1.0, 1.0]]
    b = [[10.0], [10.0], [0.0], [1.0]]
    m = cost_matrix(a, b, 10.0, 1440.0)
    got = emd(a, b, reg=1e4, max_iter=200, tol=3e-5)
    assert got == pytest.approx(m.mean(), rel=1e-4)


def test_defaults_either_converge_or_raise():
    rng = np.random.default_rng(9)
    for spread in (0.002, 0.05):
        a, b = cluster(rng, 20, spread=spread), cluster(rng, 20, spread=spread)
        try:
            value = emd(a, b)
        except ValueError as error:
            assert str(error) == "Sinkhorn did not converge in 200 iterations"
        else:
            assert math.isfinite(value) and value >= 0


def test_unconverged_plan_is_refused_with_and_without_tol():
    rng = np.random.default_rng(4)
    a, b = cluster(rng, 30, spread=0.01), cluster(rng, 30, spread=0.01)
    for tol in (1e-9, None):
        with pytest.raises(ValueError, match=r"^Sinkhorn did not converge in 3 iterations$"):
            emd(a, b, reg=0.01, max_iter=3, tol=tol)


def test_positive_weight_with_only_zero_weight_partners_is_refused():
    a = [[0.0, 50.0], [0.0, 50.0], [0.0, 0.0], [1.0, 1.0]]
    b = [[0.0, 50.0], [0.0, 50.0], [0.0, 0.0], [1.0, 0.0]]
    with pytest.raises(ValueError, match="has positive weight but every nearby point of distribution B has zero weight"):
        emd(a, b, reg=1.0, tol=3e-5)


def test_zero_weight_points_contribute_nothing():
    rng = np.random.default_rng(5)
    a, b = cluster(rng, 5), cluster(rng, 5)
    base = emd(a, b, reg=5.0, max_iter=5000, tol=3e-5)
    a2 = [np.append(c, extra) for c, extra in zip(a, [45.0005, 7.0005, 100.0, 0.0])]
    assert emd(a2, b, reg=5.0, max_iter=5000, tol=3e-5) == pytest.approx(base, rel=1e-4)


GOOD = [[45.0], [7.0], [0.0], [1.0]]


@pytest.mark.parametrize("a, b, kwargs, message", [
    ([[], [7.0], [0.0], [1.0]], GOOD, {}, "distributions must be non-empty"),
    ([[45.0], [7.0, 8.0], [0.0], [1.0]], GOOD, {}, "all arrays for distribution A must have the same length"),
    (GOOD, [[45.0], [7.0], [0.0], []], {}, "all arrays for distribution B must have the same length"),
    (GOOD, GOOD, {"cyclical_period": 0.0}, "cyclical_period must be positive"),
    (GOOD, GOOD, {"cyclical_period": math.nan}, "alpha and cyclical_period must be finite"),
    (GOOD, GOOD, {"alpha": math.inf}, "alpha and cyclical_period must be finite"),
    ([[45.0], [math.nan], [0.0], [1.0]], GOOD, {}, "coordinates and times must be finite"),
    (GOOD, [[45.0], [7.0], [math.inf], [1.0]], {}, "coordinates and times must be finite"),
    ([[45.0], [7.0], [0.0], [-1.0]], GOOD, {}, "weights must be finite and non-negative"),
    (GOOD, GOOD, {"reg": 0.0}, "sinkhorn reg must be positive and finite"),
    (GOOD, GOOD, {"reg": 1e-50}, "sinkhorn reg must be positive and finite"),
    (GOOD, GOOD, {"reg": math.inf}, "sinkhorn reg must be positive and finite"),
    (GOOD, GOOD, {"max_iter": 0}, "sinkhorn max_iter must be positive"),
    (GOOD, GOOD, {"tol": -1.0}, "sinkhorn tol must be positive and finite"),
    (GOOD, GOOD, {"tol": 1e300}, "sinkhorn tol must be positive and finite"),
    ([[45.0], [7.0], [0.0], [0.0]], GOOD, {}, "weights must sum to a positive value"),
])
def test_refusals(a, b, kwargs, message):
    with pytest.raises(ValueError) as raised:
        emd(a, b, **kwargs)
    assert str(raised.value) == message


def test_argument_errors():
    cols = columns(GOOD) * 2
    with pytest.raises(OverflowError):
        core.stvd_emd(*cols, max_iter=-1)
    with pytest.raises(TypeError, match="^argument 'max_iter': "):
        core.stvd_emd(*cols, max_iter=1.5)
    bad = list(cols)
    bad[5] = pa.array([7], pa.int64())
    with pytest.raises(ValueError, match="^expected float64 Arrow array for lngs_b$"):
        core.stvd_emd(*bad)
    bad[5] = pa.array([None], pa.float64())
    with pytest.raises(ValueError, match="^Arrow array for lngs_b must not contain nulls$"):
        core.stvd_emd(*bad)


def test_same_result_at_every_pool_size(with_threads):
    code = (
        "import numpy as np, pyarrow as pa, trekora._core as core\n"
        "rng = np.random.default_rng(1)\n"
        "def pts(n): return [pa.array(x) for x in (45 + rng.uniform(-.05, .05, n), 7 + rng.uniform(-.05, .05, n), rng.uniform(0, 1440, n), rng.uniform(.5, 2, n))]\n"
        "print(repr(core.stvd_emd(*pts(3000), *pts(2500), reg=50.0, max_iter=300, tol=1e-4)))\n"
    )
    assert with_threads(code, 1) == with_threads(code, 4)
