"""Common part of links and commuters on hand-derived cases and against a
brute-force rendering; the distance score against numpy histograms."""
import math
from collections import defaultdict

import numpy as np
import pyarrow as pa
import pytest

from trekora import _core

SCORES = {
    "links": (_core.common_part_of_links, _core.common_part_of_links_u64),
    "commuters": (_core.common_part_of_commuters, _core.common_part_of_commuters_u64),
}
ALL_FLOW_SCORES = [f for pair in SCORES.values() for f in pair]


def ids(values, u64=False):
    return pa.array(values, pa.uint64() if u64 else pa.uint32())


def weights(values):
    return None if values is None else pa.array(values, pa.float64())


def score(kind, side_a, side_b, u64=False):
    function = SCORES[kind][1 if u64 else 0]
    (oa, da, wa), (ob, db, wb) = side_a, side_b
    return function(ids(oa, u64), ids(da, u64), weights(wa), ids(ob, u64), ids(db, u64), weights(wb))


def oracle(side_a, side_b):
    maps = []
    for origins, destinations, ws in (side_a, side_b):
        links = defaultdict(float)
        for i, (o, d) in enumerate(zip(origins, destinations)):
            w = 1.0 if ws is None else (0.0 if ws[i] is None else ws[i])
            if o is None or d is None or o == d or w == 0:
                continue
            links[(o, d)] += w
        maps.append(links)
    a, b = maps
    n_links = len(a) + len(b)
    shared = [k for k in a if k in b]
    links = 0.0 if n_links == 0 else 2 * len(shared) / n_links
    total = sum(a.values()) + sum(b.values())
    commuters = 0.0 if total == 0 else 2 * sum(min(a[k], b[k]) for k in shared) / total
    return {"links": links, "commuters": commuters}


@pytest.mark.parametrize("u64", [False, True])
def test_worked_example(u64):
    side_a = ([1, 1, 3, None], [2, 2, 3, 4], None)
    side_b = ([1], [2], None)
    assert score("links", side_a, side_b, u64) == 1.0
    assert score("commuters", side_a, side_b, u64) == pytest.approx(2 / 3, rel=1e-15)


@pytest.mark.parametrize(
    "side_a, side_b, links, commuters",
    [
        (([], [], None), ([], [], None), 0.0, 0.0),
        (([5, 6], [5, 6], None), ([7], [7], [1.0]), 0.0, 0.0),  # only self-loops
        (([1, 2], [2, 3], None), ([], [], None), 0.0, 0.0),
        (([], [], []), ([1], [2], [4.0]), 0.0, 0.0),
        # A null weight and a -0.0 weight drop their rows silently.
        (([1, 1, 2], [2, 3, 3], [3.0, None, -0.0]), ([1, 1], [2, 3], [1.0, 2.0]), 2 / 3, 2 * 1.0 / 6.0),
        (([1, 2], [2, 1], [2.0, 5.0]), ([2, 1], [1, 2], [4.0, 1.0]), 1.0, 2 * (1.0 + 4.0) / 12.0),
    ],
)
def test_hand_derived_cases(side_a, side_b, links, commuters):
    for u64 in (False, True):
        assert score("links", side_a, side_b, u64) == pytest.approx(links, rel=1e-15)
        assert score("commuters", side_a, side_b, u64) == pytest.approx(commuters, rel=1e-15)


def test_random_flows_against_brute_force():
    rng = np.random.default_rng(8)
    for trial in range(20):
        sides = []
        for _ in range(2):
            n = int(rng.integers(0, 300))
            o = [None if rng.random() < 0.03 else int(v) for v in rng.integers(0, 12, n)]
            d = [None if rng.random() < 0.03 else int(v) for v in rng.integers(0, 12, n)]
            w = None if trial % 3 == 0 else [None if rng.random() < 0.05 else float(v) for v in rng.choice([0.0, 0.5, 1.0, 3.25], n)]
            sides.append((o, d, w))
        expected = oracle(*sides)
        for kind in SCORES:
            for u64 in (False, True):
                assert score(kind, *sides, u64) == pytest.approx(expected[kind], rel=1e-12)


def test_u64_identifiers_beyond_32_bits():
    big = 2**40
    side_a = ([big, big + 1], [big + 1, big], None)
    side_b = ([big], [big + 1], None)
    assert score("links", side_a, side_b, True) == pytest.approx(2 / 3)


@pytest.mark.parametrize("bad", [math.nan, math.inf, -1.0, -1e-300])
@pytest.mark.parametrize("row", [(1, 2), (3, 3), (None, 4)])
@pytest.mark.parametrize("function", ALL_FLOW_SCORES)
def test_bad_weights_are_refused_in_any_row(function, row, bad):
    u64 = function.__name__.endswith("_u64")
    o, d = ids([row[0]], u64), ids([row[1]], u64)
    good = ids([1], u64), ids([2], u64), None
    with pytest.raises(ValueError, match="^flow weights must be finite and non-negative$"):
        function(o, d, weights([bad]), *good)
    with pytest.raises(ValueError, match="^flow weights must be finite and non-negative$"):
        function(*good, o, d, weights([bad]))


@pytest.mark.parametrize("function", ALL_FLOW_SCORES)
def test_column_and_length_refusals_in_order(function):
    u64 = function.__name__.endswith("_u64")
    width = "uint64" if u64 else "uint32"
    one = ids([1], u64)
    two = ids([1, 2], u64)
    wrong = ids([1], not u64)
    with pytest.raises(ValueError, match=f"^expected {width} Arrow array for destination_a$"):
        function(one, wrong, pa.array([1], pa.int64()), wrong, one, None)
    with pytest.raises(ValueError, match=f"^expected {width} Arrow array for origin_b$"):
        function(one, one, pa.array([1], pa.int64()), wrong, one, None)
    with pytest.raises(ValueError, match="^weight_a must be an Arrow float64 array$"):
        function(two, one, pa.array([1.0], pa.float32()), one, two, pa.array([1], pa.int64()))
    with pytest.raises(ValueError, match="^weight_b must be an Arrow float64 array$"):
        function(two, one, None, one, two, pa.array([1], pa.int64()))
    with pytest.raises(ValueError, match="^origin_a, destination_a, and weight_a must have equal lengths$"):
        function(two, one, None, one, two, None)
    with pytest.raises(ValueError, match="^origin_a, destination_a, and weight_a must have equal lengths$"):
        function(one, one, weights([1.0, 1.0]), one, one, None)
    with pytest.raises(ValueError, match="^origin_b, destination_b, and weight_b must have equal lengths$"):
        function(one, one, weights([math.nan]), one, one, weights([]))
    with pytest.raises(TypeError, match="weight_b"):
        function(one, one, None, one, one)
    with pytest.raises(ValueError, match="^Expected object with __arrow_c_array__ method or implementing buffer protocol.$"):
        function(one, one, None, one, "x", None)


# ------------------------------------------------------- by distance --


def distance_oracle(a, b):
    """The two histograms of bins [2k, 2k + 2) over [0, M], by numpy."""
    if len(a) == 0:
        return 0.0
    k = 0.0
    for v in a:
        k += v
    if len(b) == 0 or k == 0:
        return 0.0
    both = np.concatenate([a, b]).astype(float)
    m = np.nanmax(both) if not np.all(np.isnan(both)) else math.nan
    if not math.isfinite(m) or m <= 0:
        return 0.0
    n_bins = math.ceil(m / 2)
    edges = np.arange(n_bins + 1) * 2.0
    edges[-1] = max(edges[-1], m)

    def counts(values):
        v = np.asarray(values, float)
        v = v[np.isfinite(v) & (v >= 0)]
        return np.histogram(v, bins=edges)[0]

    return float(np.minimum(counts(a), counts(b)).sum()) / k


@pytest.mark.parametrize(
    "a, b, expected",
    [
        ([1.0, 3.0], [1.5, 5.0], 0.25),
        ([4.0, 1.0], [3.0, 3.5], 1 / 5),  # M = 4: 4.0 counts in bin [2, 4]
        ([1.0, -1.0], [1.0], 0.0),  # K = 0
        ([], [1.0], 0.0),
        ([1.0], [], 0.0),
        ([-1.0, 3.0], [-2.0], 0.0),  # b has no counted value
        ([0.0, -0.0, 0.5], [0.1, 0.2, 7.0], 2 / 0.5),
    ],
)
def test_distance_score_cases(a, b, expected):
    got = _core.common_part_of_commuters_distance(pa.array(a, pa.float64()), pa.array(b, pa.float64()))
    assert got == pytest.approx(expected, rel=1e-15)
    assert got == pytest.approx(distance_oracle(a, b), rel=1e-15)


def test_distance_score_non_finite_values():
    f = lambda a, b: _core.common_part_of_commuters_distance(pa.array(a, pa.float64()), pa.array(b, pa.float64()))
    assert math.isnan(f([1.0, math.nan], [1.0]))  # K is NaN
    assert f([1.0, 3.0], [math.nan, math.inf]) == 0.0  # M is infinite
    assert f([1.0, math.inf], [1.0]) == 0.0  # K infinite, M infinite
    assert f([math.nan], [math.nan]) == 0.0  # no largest value once NaNs are ignored


def test_distance_score_against_numpy_histograms():
    rng = np.random.default_rng(2)
    for _ in range(20):
        a = rng.exponential(15, int(rng.integers(1, 400)))
        b = rng.exponential(15, int(rng.integers(1, 400)))
        b[rng.random(len(b)) < 0.05] = -3.0
        assert _core.common_part_of_commuters_distance(pa.array(a), pa.array(b)) == pytest.approx(distance_oracle(a, b), rel=1e-12)


def test_distance_score_memory_follows_the_values_not_the_largest_one():
    # Two tables of 5e17 counters would take the process down; the score only
    # needs the bins that hold values.
    got = _core.common_part_of_commuters_distance(pa.array([1.0, 1e18]), pa.array([1.5, 1e18, 3e300]))
    assert got == pytest.approx(1 / (1.0 + 1e18), rel=1e-15)
    # 1e18 and 3e300 share the last bin only when the last bin starts below 1e18.
    assert _core.common_part_of_commuters_distance(pa.array([1e18]), pa.array([1e18 + 4096])) == pytest.approx(0.0)


def test_distance_score_refusals():
    good = pa.array([1.0])
    with pytest.raises(ValueError, match="^values_a must be float64$"):
        _core.common_part_of_commuters_distance(pa.array([1], pa.int64()), pa.array([1], pa.int64()))
    with pytest.raises(ValueError, match="^values_b must be float64$"):
        _core.common_part_of_commuters_distance(good, pa.array([1.0], pa.float32()))
    # The slots under a null hold nothing defined: refused, not read.
    with pytest.raises(ValueError, match="^values_b must be float64$"):
        _core.common_part_of_commuters_distance(pa.array([None], pa.float64()), pa.array([1], pa.int64()))
    with pytest.raises(ValueError, match="^Arrow array for values_a must not contain nulls$"):
        _core.common_part_of_commuters_distance(pa.array([1.0, None]), good)
    with pytest.raises(ValueError, match="^Arrow array for values_b must not contain nulls$"):
        _core.common_part_of_commuters_distance(good, pa.array([None, 2.0]))
