"""The truncated power-law fit: histogram worked example, refusals, and a
brute-force grid search over every point of both grids."""
import math
import sys
import textwrap

import numpy as np
import pytest

from trekora import _core

START = (math.inf, 1.0, 1.0, 1.5, 100.0)


def histogram(values, n_bins):
    sample = sorted(v for v in values if v > 0 and math.isfinite(v))
    n = len(sample)
    lo, hi = max(sample[0], 1e-9), sample[-1]
    nb = max(min(n_bins, n), 2)
    edges = [10 ** (math.log10(lo) + (k * (math.log10(hi) - math.log10(lo))) / nb) for k in range(nb + 1)]
    centres, densities = [], []
    for k in range(nb):
        last = k == nb - 1
        count = sum(1 for v in sample if edges[k] <= v and (v <= edges[k + 1] if last else v < edges[k + 1]))
        width = edges[k + 1] - edges[k]
        if count >= 1 and width > 0:
            centres.append(math.sqrt(edges[k] * edges[k + 1]))
            densities.append(count / (width * n))
    return centres, densities


def lin(a, b, m):
    return [a + ((b - a) * k) / (m - 1) for k in range(m)]


def logg(a, b, m):
    return [math.exp(math.log(a) + ((math.log(b) - math.log(a)) * k) / (m - 1)) for k in range(m)]


def grid_search(x, log_y, r0s, betas, kappas):
    best = START
    for r0 in r0s:
        for beta in betas:
            for kappa in kappas:
                g = [math.log(xk + r0) * (-beta) - xk / kappa for xk in x]
                log_c = sum(ly - gk for ly, gk in zip(log_y, g)) / len(x)
                error = sum((ly - (log_c + gk)) ** 2 for ly, gk in zip(log_y, g))
                if error < best[0]:
                    best = (error, math.exp(log_c) if log_c < 709.0 else math.inf, r0, beta, kappa)
    return best


def fit_oracle(values, n_bins):
    x, y = histogram(values, n_bins)
    log_y = [math.log(v) for v in y]
    xmax = max(v for v in values if v > 0 and math.isfinite(v))
    coarse = grid_search(x, log_y, logg(0.01, max(xmax, 1.0), 10), lin(0.2, 4.0, 16), logg(1.0, max(20 * xmax, 10.0), 14))
    _, _, r0, beta, kappa = coarse
    a_r0, a_kappa = max(r0 / 3, 0.001), max(kappa / 3, 0.1)
    refined = grid_search(x, log_y, logg(a_r0, max(3 * r0, 1.01 * a_r0), 12), lin(max(beta - 0.6, 0.01), beta + 0.6, 14),
                          logg(a_kappa, max(3 * kappa, 1.01 * a_kappa), 12))
    best = refined if refined[0] <= coarse[0] else coarse
    return best, coarse, refined, x, y


def test_two_value_histogram():
    (c, r0, beta, kappa), x, y = _core.fit_truncated_powerlaw_grid(np.array([1.0, 10.0]), 2)
    assert x == pytest.approx([10**0.25, 10**0.75], rel=1e-14)
    assert y == pytest.approx([1 / (2 * (10**0.5 - 1)), 1 / (2 * (10 - 10**0.5))], rel=1e-14)
    assert all(isinstance(v, float) for v in (c, r0, beta, kappa))


@pytest.mark.parametrize(
    "values, n_bins",
    [
        ([1.0, 10.0], 2),
        ([0.5, 1.2, 1.3, 2.0, 3.5, 8.0, 8.5, 30.0, 31.0, 120.0, -4.0, math.nan, 0.0, math.inf], 6),
        (list(np.random.default_rng(0).pareto(1.5, 300) + 0.2), 15),
        (list(np.random.default_rng(1).exponential(40.0, 500)), 25),
        (list(np.random.default_rng(2).lognormal(0, 2, 200)), 0),
    ],
)
def test_fit_equals_an_exhaustive_grid_search(values, n_bins):
    (best, coarse, refined, x, y) = fit_oracle(values, n_bins)
    params, centres, densities = _core.fit_truncated_powerlaw_grid(np.array(values, dtype=float), n_bins)
    assert centres == pytest.approx(x, rel=1e-13) and densities == pytest.approx(y, rel=1e-13)
    assert params == pytest.approx(best[1:], rel=1e-9)
    assert all(b > a for a, b in zip(centres, centres[1:])) and len(centres) >= 2


def test_the_answer_is_never_worse_than_the_coarse_fit():
    # The refined grid around the coarse optimum need not contain it; the
    # coarse point wins when the refined search only finds worse ones.
    rng = np.random.default_rng(7)
    found = False
    for _ in range(40):
        values = list(rng.lognormal(float(rng.uniform(-1, 3)), float(rng.uniform(0.3, 2.5)), int(rng.integers(5, 60))))
        n_bins = int(rng.integers(2, 12))
        best, coarse, refined, _, _ = fit_oracle(values, n_bins)
        params, _, _ = _core.fit_truncated_powerlaw_grid(np.array(values), n_bins)
        assert params == pytest.approx(best[1:], rel=1e-9)
        found = found or refined[0] > coarse[0]
    assert found, "no sample where the refined search is worse; the test shows nothing"


@pytest.mark.parametrize(
    "values, n_bins, message",
    [
        ([], 5, "at least two positive finite values are required"),
        ([3.0, -1.0, 0.0, math.nan, math.inf], 5, "at least two positive finite values are required"),
        ([5.0, 5.0, 5.0], 5, "positive values must span a non-zero range"),
        ([1e-12, 1e-10], 2, "positive values must span a non-zero range"),
        ([1e-12, 2e-9], 2, "not enough occupied histogram bins to fit"),
        # An infinite top edge leaves no grid point with a finite error.
        ([1.0, sys.float_info.max], 2, "no grid point gives a finite fit error"),
    ],
)
def test_refusals(values, n_bins, message):
    with pytest.raises(ValueError, match=f"^{message}$"):
        _core.fit_truncated_powerlaw_grid(np.array(values, dtype=float), n_bins)


def test_bin_count_is_bounded_by_the_sample():
    values = np.array([1.0, 2.0, 4.0, 8.0])
    _, x_huge, _ = _core.fit_truncated_powerlaw_grid(values, 2**64 - 1)
    _, x_four, _ = _core.fit_truncated_powerlaw_grid(values, 4)
    _, x_zero, _ = _core.fit_truncated_powerlaw_grid(values, 0)
    _, x_two, _ = _core.fit_truncated_powerlaw_grid(values, 2)
    assert x_huge == x_four and x_zero == x_two


def test_argument_refusals():
    with pytest.raises(TypeError, match="values"):
        _core.fit_truncated_powerlaw_grid([1.0, 2.0], 3)
    with pytest.raises(TypeError, match="values"):
        _core.fit_truncated_powerlaw_grid(np.array([1, 2]), 3)
    with pytest.raises(TypeError, match=r"^The given array is not contiguous or is misaligned\.$"):
        _core.fit_truncated_powerlaw_grid(np.arange(10.0)[::2], 3)
    with pytest.raises(OverflowError):
        _core.fit_truncated_powerlaw_grid(np.array([1.0, 2.0]), -1)
    with pytest.raises(TypeError, match="n_bins"):
        _core.fit_truncated_powerlaw_grid(np.array([1.0, 2.0]), 1.5)


def test_same_result_on_1_and_4_threads(with_threads):
    script = textwrap.dedent(
        """
        import numpy as np
        from trekora import _core
        v = np.random.default_rng(5).pareto(1.2, 100_000) + 0.1
        print(repr(_core.fit_truncated_powerlaw_grid(v, 40)))
        """
    )
    assert with_threads(script, 1) == with_threads(script, 4)
