"""Distances between distributions against scipy."""
import math

import numpy as np
import pyarrow as pa
import pytest
from scipy.spatial.distance import jensenshannon
from scipy.stats import entropy, wasserstein_distance

from trekora import _core


def f64(values):
    return pa.array(values, pa.float64())


@pytest.mark.parametrize("seed", range(6))
def test_against_scipy_on_random_data(seed):
    rng = np.random.default_rng(seed)
    a = rng.normal(0, 3, int(rng.integers(1, 300)))
    b = rng.exponential(2, int(rng.integers(1, 300)))
    assert _core.wasserstein(f64(a), f64(b)) == pytest.approx(wasserstein_distance(a, b), rel=1e-9)
    n = int(rng.integers(1, 200))
    p = rng.random(n) * (rng.random(n) < 0.8)
    q = rng.random(n) + 0.01
    assert _core.kullback_leibler_divergence(f64(p), f64(q)) == pytest.approx(entropy(p, q), rel=1e-9, abs=1e-15)
    r = rng.random(n) * (rng.random(n) < 0.7)
    assert _core.jensen_shannon(f64(p), f64(r)) == pytest.approx(jensenshannon(p, r) ** 2, rel=1e-9, abs=1e-15)


def test_wasserstein_equal_sizes_with_repeats():
    a = np.array([3.0, 1.0, 1.0, 7.5])
    b = np.array([2.0, 2.0, 9.0, -4.0])
    assert _core.wasserstein(f64(a), f64(b)) == pytest.approx(wasserstein_distance(a, b), rel=1e-14)


@pytest.mark.parametrize(
    "function, a, b, expected",
    [
        (_core.wasserstein, [0.5, 2.0], [0.5, 2.0], 0.0),
        (_core.wasserstein, [0.0], [1.0], 1.0),
        (_core.wasserstein, [0.0, 1.0], [0.0], 0.5),
        (_core.wasserstein, [1.0, 2.0, 3.0], [3.0, 1.0, 2.0], 0.0),
        (_core.kullback_leibler_divergence, [0.2, 0.8], [0.2, 0.8], 0.0),
        (_core.kullback_leibler_divergence, [1.0, 0.0], [0.5, 0.5], math.log(2)),
        (_core.kullback_leibler_divergence, [0.5, 0.5], [1.0, 0.0], math.inf),
        (_core.kullback_leibler_divergence, [2.0, 2.0], [1.0, 1.0], 0.0),
        (_core.kullback_leibler_divergence, [], [], 0.0),
        (_core.jensen_shannon, [1.0, 0.0], [0.0, 1.0], math.log(2)),
        (_core.jensen_shannon, [0.3, 0.7], [3.0, 7.0], 0.0),
        (_core.jensen_shannon, [0.0, 0.0], [0.0, 0.0], 0.0),
        (_core.jensen_shannon, [], [], 0.0),
    ],
)
def test_worked_examples(function, a, b, expected):
    assert function(f64(a), f64(b)) == pytest.approx(expected, abs=1e-15)


def test_kullback_leibler_of_an_all_zero_true_histogram_is_nan():
    assert math.isnan(_core.kullback_leibler_divergence(f64([0.0, 0.0]), f64([0.5, 0.5])))


@pytest.mark.parametrize(
    "function, message",
    [
        (_core.wasserstein, "samples must be finite"),
        (_core.kullback_leibler_divergence, "true and pred must be finite and non-negative"),
        (_core.jensen_shannon, "distributions must be finite and non-negative"),
    ],
)
@pytest.mark.parametrize("bad", [math.nan, math.inf, -math.inf])
def test_non_finite_entries_are_refused(function, message, bad):
    # A NaN must neither turn into a plausible number (read as 0) nor come
    # back as a result.
    with pytest.raises(ValueError, match=f"^{message}$"):
        function(f64([bad, 1.0]), f64([0.0, 1.0]))
    with pytest.raises(ValueError, match=f"^{message}$"):
        function(f64([0.0, 1.0]), f64([1.0, bad]))


@pytest.mark.parametrize(
    "function, message",
    [
        (_core.kullback_leibler_divergence, "true and pred must be finite and non-negative"),
        (_core.jensen_shannon, "distributions must be finite and non-negative"),
    ],
)
def test_negative_histogram_masses_are_refused(function, message):
    with pytest.raises(ValueError, match=f"^{message}$"):
        function(f64([-0.5, 1.0]), f64([0.5, 0.5]))
    # Samples may be negative: they are values, not masses.
    assert _core.wasserstein(f64([-1.0]), f64([-3.0])) == 2.0


@pytest.mark.parametrize(
    "function, a, b, message",
    [
        (_core.wasserstein, [], [1.0], "samples must be non-empty"),
        (_core.wasserstein, [1.0], [], "samples must be non-empty"),
        (_core.kullback_leibler_divergence, [1.0] * 3, [1.0] * 4, "true and pred must have the same length, got 3 and 4"),
        (_core.jensen_shannon, [1.0] * 3, [1.0] * 4, "distribution shapes must match, got 3 and 4"),
        (_core.jensen_shannon, [math.nan] * 4, [1.0] * 3, "distribution shapes must match, got 4 and 3"),
    ],
)
def test_size_refusals(function, a, b, message):
    with pytest.raises(ValueError, match=f"^{message}$"):
        function(f64(a), f64(b))


@pytest.mark.parametrize(
    "function, name_a, name_b",
    [(_core.wasserstein, "a", "b"), (_core.kullback_leibler_divergence, "true", "pred"), (_core.jensen_shannon, "a", "b")],
)
def test_column_refusals_name_the_argument(function, name_a, name_b):
    with pytest.raises(ValueError, match=f"^expected float64 Arrow array for {name_a}$"):
        function(pa.array([1], pa.int64()), pa.array([1], pa.int64()))
    with pytest.raises(ValueError, match=f"^Arrow array for {name_b} must not contain nulls$"):
        function(f64([1.0]), f64([None]))
    # An object that is no column at all is a TypeError naming the parameter.
    with pytest.raises(TypeError, match="^argument 'a': "):
        function([1.0], f64([1.0]))
    with pytest.raises(TypeError, match="^argument 'b': "):
        function(f64([1.0]), 1.0)


def left_to_right_kullback_leibler(a, b):
    total_a, total_b = 0.0, 0.0
    for x, y in zip(a, b):
        total_a += x
        total_b += y
    divergence = 0.0
    for x, y in zip(a, b):
        p = x / total_a
        if p != 0.0:
            divergence += p * math.log(p / (y / total_b))
    return divergence


def left_to_right_jensen_shannon(a, b):
    sum_a, sum_b = 0.0, 0.0
    for x, y in zip(a, b):
        sum_a += x
        sum_b += y
    p = [x / sum_a if sum_a > 0 else x for x in a]
    q = [y / sum_b if sum_b > 0 else y for y in b]
    s_p, s_q = 0.0, 0.0
    for x, y in zip(p, q):
        m = (x + y) * 0.5
        if x > 0:
            s_p += x * math.log(x / m)
        if y > 0:
            s_q += y * math.log(y / m)
    return (s_q + s_p) * 0.5


def test_short_histograms_are_summed_left_to_right():
    # Below one block of pairs the pool plays no part: the value is the plain
    # sum in index order, to the last bit.
    rng = np.random.default_rng(5)
    p = rng.random(3000) * (rng.random(3000) < 0.7)
    q = rng.random(3000) * (rng.random(3000) < 0.7) + (rng.random(3000) < 0.5) * 0.01
    assert _core.kullback_leibler_divergence(f64(p), f64(q + 0.01)) == left_to_right_kullback_leibler(p, q + 0.01)
    assert _core.jensen_shannon(f64(p), f64(q)) == left_to_right_jensen_shannon(p, q)


@pytest.mark.parametrize("n", [32_767, 32_769, 250_001])
def test_long_histograms_against_scipy(n):
    rng = np.random.default_rng(n)
    p = rng.random(n) * (rng.random(n) < 0.9)
    q = rng.random(n) + 1e-3
    r = rng.random(n) * (rng.random(n) < 0.6)
    assert _core.kullback_leibler_divergence(f64(p), f64(q)) == pytest.approx(entropy(p, q), rel=1e-12)
    assert _core.jensen_shannon(f64(p), f64(r)) == pytest.approx(jensenshannon(p, r) ** 2, rel=1e-12)


DIVERGENCES_SCRIPT = """
import numpy as np
import pyarrow as pa
from trekora import _core

rng = np.random.default_rng(11)
for n in (40_000, 1_000_003):
    p = pa.array(rng.random(n) * (rng.random(n) < 0.8))
    q = pa.array(rng.random(n) + 1e-3)
    print(_core.kullback_leibler_divergence(p, q).hex(), _core.jensen_shannon(p, q).hex())
"""


def test_divergences_do_not_depend_on_the_pool_size(with_threads):
    one = with_threads(DIVERGENCES_SCRIPT, 1)
    assert len(one.split()) == 4
    assert with_threads(DIVERGENCES_SCRIPT, 3) == one
    assert with_threads(DIVERGENCES_SCRIPT, 8) == one
