"""Visitation distances and the visitation-law binning, against a brute-force
Python rendering of the rings, points and logarithmic bins."""
import math
import textwrap
from collections import defaultdict

import numpy as np
import pyarrow as pa
import pytest

from trekora import _core

K = 0.017453292519943295
HALF_CIRCUMFERENCE_KM = math.pi * 6371.0088


def haversine_km(lat1, lng1, lat2, lng2):
    s1 = math.sin((lat2 - lat1) * K * 0.5)
    s2 = math.sin((lng2 - lng1) * K * 0.5)
    a = min(s1 * s1 + math.cos(lat1 * K) * math.cos(lat2 * K) * (s2 * s2), 1.0)
    return (math.asin(math.sqrt(a)) * 2) * 6371008.8 / 1000


def f64(values):
    return pa.array(values, pa.float64())


# ------------------------------------------------------------ distances --


def test_distances_match_the_formula_in_both_input_kinds():
    rng = np.random.default_rng(3)
    hl, hg, ll, lg = rng.uniform(-90, 90, 500), rng.uniform(-180, 180, 500), rng.uniform(-90, 90, 500), rng.uniform(-180, 180, 500)
    from_arrow = _core.visitation_distances(f64(hl), f64(hg), f64(ll), f64(lg))
    from_lists = _core.visitation_distances_km(list(hl), tuple(hg), ll, list(lg))
    assert type(from_arrow) is list and from_arrow == from_lists
    assert from_arrow == pytest.approx([haversine_km(*row) for row in zip(hl, hg, ll, lg)], rel=1e-13)
    assert _core.visitation_distances_km([12.5], [-3.0], [12.5], [-3.0]) == [0.0]
    assert _core.visitation_distances_km([], [], [], []) == []


def test_antipodal_points_are_half_the_circumference_not_nan():
    # Rounding lifts sin²(Δφ/2) + cos φ1 cos φ2 sin²(Δλ/2) just above 1 here.
    row = (-82.62476569148495, -174.05005120972953, 82.62476569148495, 5.949948790270469)
    (d,) = _core.visitation_distances_km(*[[v] for v in row])
    assert d == pytest.approx(HALF_CIRCUMFERENCE_KM, rel=1e-12)


def test_non_finite_coordinates_propagate():
    out = _core.visitation_distances_km([math.nan, 0.0], [0.0, math.inf], [0.0, 0.0], [0.0, 0.0])
    assert all(math.isnan(v) for v in out)


@pytest.mark.parametrize(
    "lengths, message",
    [
        ((3, 2, 3, 3), "home_latitudes and home_longitudes must have the same length"),
        ((3, 3, 3, 2), "location_latitudes and location_longitudes must have the same length"),
        ((3, 3, 2, 2), "home and location coordinate arrays must have the same length"),
        ((2, 3, 3, 2), "home_latitudes and home_longitudes must have the same length"),
    ],
)
def test_distance_length_checks_in_order(lengths, message):
    columns = [[0.0] * n for n in lengths]
    with pytest.raises(ValueError, match=f"^{message}$"):
        _core.visitation_distances_km(*columns)
    with pytest.raises(ValueError, match=f"^{message}$"):
        _core.visitation_distances(*[f64(c) for c in columns])


def test_distance_column_refusals_name_the_first_bad_column():
    good = f64([1.0, 2.0])
    with pytest.raises(ValueError, match="^Arrow array for location_latitudes must not contain nulls$"):
        _core.visitation_distances(good, good, f64([1.0, None]), f64([None, 1.0]))
    with pytest.raises(ValueError, match="^expected float64 Arrow array for home_longitudes$"):
        _core.visitation_distances(good, pa.array([1, 2]), f64([None, 1.0]), good)
    # Every column is imported before any is narrowed.
    with pytest.raises(ValueError, match="^Expected object with __arrow_c_array__ method or implementing buffer protocol.$"):
        _core.visitation_distances(pa.array([1, 2]), good, good, "no column")
    with pytest.raises(TypeError, match="location_longitudes"):
        _core.visitation_distances_km([0.0], [0.0], [0.0], "0.0")
    with pytest.raises(TypeError, match="home_latitudes"):
        _core.visitation_distances_km([object()], [0.0], [0.0], [0.0])


# -------------------------------------------------------------- binning --


def binned_oracle(users, locations, r, f, n_bins, w):
    """Rings, points and bins as the definition reads, with the outer edges
    set to the extreme x values."""
    rings = defaultdict(set)
    for user, location, ri, fi in zip(users, locations, r, f):
        if not (math.isfinite(ri) and ri > 0 and math.isfinite(fi) and fi > 0):
            continue
        centre = w * 0.5 + w * math.floor(ri / w)
        rings[(location, centre, fi)].add(user)
    points = []
    for (_, centre, fi), visitors in rings.items():
        area = w * (centre * 6.283185307179586)
        x = centre * fi
        density = len(visitors) / area
        if area > 0 and x > 0 and density > 0:
            points.append((x, density))
    points.sort()
    if not points:
        return [], []
    low, high = points[0][0], points[-1][0]
    if low == high:
        return [low], [sum(d for _, d in points) / len(points)]
    lo_log, hi_log = math.log10(low), math.log10(high)
    edges = [10 ** (lo_log + (i * (hi_log - lo_log)) / n_bins) for i in range(n_bins + 1)]
    edges[0], edges[-1] = low, high
    xs, densities = [], []
    for b in range(n_bins):
        lo, hi = edges[b], edges[b + 1]
        last = b == n_bins - 1
        members = [d for x, d in points if lo <= x and (x <= hi if last else x < hi)]
        if members:
            xs.append(math.sqrt(lo * hi))
            densities.append(sum(members) / len(members))
    return xs, densities


def binned(users, locations, r, f, n_bins, w):
    x, density = map(pa.array, _core.bin_visitation_law_arrow(users, locations, f64(r), f64(f), n_bins, w))
    assert x.type == pa.float64() and density.type == pa.float64() and x.null_count == 0
    return x.to_pylist(), density.to_pylist()


def random_observations(seed, n):
    rng = np.random.default_rng(seed)
    users = rng.integers(0, 40, n)
    locations = rng.integers(0, 15, n)
    r = rng.lognormal(1.0, 1.2, n)
    f = rng.integers(1, 6, n).astype(float)
    r[rng.random(n) < 0.05] = 0.0
    f[rng.random(n) < 0.05] = math.nan
    return users, locations, r, f


@pytest.mark.parametrize("seed, n, n_bins, w", [(1, 400, 8, 1.0), (2, 2000, 30, 0.5), (3, 50, 1, 2.5), (4, 3000, 200, 0.25)])
def test_binning_matches_the_brute_force_rendering(seed, n, n_bins, w):
    users, locations, r, f = random_observations(seed, n)
    expected = binned_oracle(users.tolist(), locations.tolist(), r.tolist(), f.tolist(), n_bins, w)
    got = binned(pa.array(users), pa.array(locations), r, f, n_bins, w)
    assert got[0] == pytest.approx(expected[0], rel=1e-12)
    assert got[1] == pytest.approx(expected[1], rel=1e-12)
    assert len(got[0]) <= n_bins


def test_rings_visitors_and_frequencies():
    # w = 1: r = 0.3 and 0.9 share the ring at 0.5, r = 1.0 is in the ring at 1.5.
    # The same user twice in one ring counts once; two users count twice;
    # another f is another key.
    users = pa.array(["u", "u", "v", "u", "u"])
    locations = pa.array([1, 1, 1, 1, 1])
    r = [0.3, 0.9, 0.3, 1.0, 0.3]
    f = [1.0, 1.0, 1.0, 1.0, 2.0]
    got = binned(users, locations, r, f, 3, 1.0)
    # Points (x, density): (0.5, 2/π) for u and v, (1.0, 1/π) for u at f = 2,
    # (1.5, 1/(3π)) for u at r = 1.0; one per bin of edges 0.5, 0.72, 1.04, 1.5.
    assert got[1] == pytest.approx([2 / math.pi, 1 / math.pi, 1 / (3 * math.pi)], rel=1e-14)
    assert got[0] == pytest.approx([0.5 * 3 ** (1 / 6), 0.5 * 3 ** 0.5, 1.5 * 3 ** (-1 / 6)], rel=1e-12)


@pytest.mark.parametrize("n_bins", [1, 7, 2**64 - 1])
def test_one_x_value_gives_one_bin_whatever_n_bins(n_bins):
    # Two locations with the same ring and f: two points at x = 0.5, densities
    # 1/π and 2/π.
    x, density = binned(pa.array([1, 1, 2]), pa.array([10, 20, 20]), [0.2, 0.2, 0.7], [1.0, 1.0, 1.0], n_bins, 1.0)
    assert x == [0.5]
    assert density == pytest.approx([(1 / math.pi + 2 / math.pi) / 2], rel=1e-14)


def test_the_largest_point_is_always_in_the_last_bin():
    # With the edges taken as powers of ten the top edge can round below the
    # largest x and drop it; the bins must account for every point.
    rng = np.random.default_rng(9)
    for _ in range(50):
        n = 30
        r = rng.uniform(0.01, 500, n)
        f = rng.uniform(0.1, 7, n)
        users = rng.integers(0, 5, n)
        n_bins = int(rng.integers(1, 40))
        w = float(rng.uniform(0.05, 3))
        x, density = binned(pa.array(users), pa.array(np.arange(n)), r, f, n_bins, w)
        expected = binned_oracle(users.tolist(), list(range(n)), r.tolist(), f.tolist(), n_bins, w)
        assert x == pytest.approx(expected[0], rel=1e-12)
        assert density == pytest.approx(expected[1], rel=1e-12)


def test_huge_n_bins_costs_nothing_and_keeps_every_point():
    # With 2^64 - 1 bins every distinct x has a bin of its own: the output is
    # the mean density per distinct x, at (nearly) that x.
    users, locations, r, f = random_observations(5, 300)
    x, density = binned(pa.array(users), pa.array(locations), r, f, 2**64 - 1, 1.0)
    by_x = defaultdict(list)
    rings = defaultdict(set)
    for u, l, ri, fi in zip(users.tolist(), locations.tolist(), r.tolist(), f.tolist()):
        if math.isfinite(ri) and ri > 0 and math.isfinite(fi) and fi > 0:
            rings[(l, 0.5 + math.floor(ri), fi)].add(u)
    for (_, c, fi), visitors in rings.items():
        by_x[c * fi].append(len(visitors) / (c * 6.283185307179586))
    expected_x = sorted(by_x)
    assert x == pytest.approx(expected_x, rel=1e-12)
    assert density == pytest.approx([sum(sorted(by_x[v])) / len(by_x[v]) for v in expected_x], rel=1e-12)


@pytest.mark.parametrize(
    "columns, n_bins, width, message",
    [
        ((3, 3, 3, 3), 5, 0.0, "distance_bin_width_km must be positive"),
        ((3, 3, 3, 3), 5, -1.0, "distance_bin_width_km must be positive"),
        ((3, 3, 3, 3), 5, math.nan, "distance_bin_width_km must be positive"),
        ((3, 3, 3, 3), 0, math.nan, "distance_bin_width_km must be positive"),
        ((0, 0, 0, 0), 0, 1.0, "n_bins must be positive"),
        ((3, 2, 3, 3), 0, 1.0, "n_bins must be positive"),
        ((3, 2, 3, 3), 4, 1.0, "all visitation-law columns must have the same length"),
        ((3, 3, 3, 4), 4, 1.0, "all visitation-law columns must have the same length"),
    ],
)
def test_binning_checks_in_order(columns, n_bins, width, message):
    users, locations, r, f = (pa.array([1.0] * n, pa.float64()) for n in columns)
    with pytest.raises(ValueError, match=f"^{message}$"):
        _core.bin_visitation_law_arrow(users, locations, r, f, n_bins, width)


def test_binning_argument_refusals():
    ids = pa.array([1, 2])
    values = f64([1.0, 2.0])
    with pytest.raises(ValueError, match="^expected float64 Arrow array for r_km$"):
        _core.bin_visitation_law_arrow(ids, ids, pa.array([1, 2]), pa.array([1, 2]), 0, 0.0)
    with pytest.raises(ValueError, match="^Arrow array for f must not contain nulls$"):
        _core.bin_visitation_law_arrow(ids, ids, values, f64([1.0, None]), 0, 0.0)
    with pytest.raises(OverflowError):
        _core.bin_visitation_law_arrow(ids, ids, values, values, -1, 1.0)
    with pytest.raises(TypeError, match="n_bins"):
        _core.bin_visitation_law_arrow(ids, ids, values, values, 2.5, 1.0)
    with pytest.raises(TypeError, match="distance_bin_width_km"):
        _core.bin_visitation_law_arrow(ids, ids, values, values, 2, "1")
    # A factorization failure comes before the width check.
    with pytest.raises(ValueError, match="^unsupported Arrow dtype for factorization"):
        _core.bin_visitation_law_arrow(pa.array([[1], [2]]), ids, values, values, 0, 0.0)


@pytest.mark.parametrize(
    "r, f",
    [([], []), ([0.0, -1.0, math.inf], [1.0, 1.0, 1.0]), ([1.0, 2.0, math.nan], [0.0, -2.0, 1.0])],
)
def test_no_usable_row_gives_two_empty_arrays(r, f):
    ids = pa.array(range(len(r)), pa.int64())
    assert binned(ids, ids, r, f, 4, 1.0) == ([], [])


def test_identifiers_of_any_type_and_nulls_as_one_identifier():
    r = [0.5, 0.5, 0.5, 2.5]
    f = [1.0, 1.0, 1.0, 1.0]
    with_nulls = binned(pa.array([None, None, "b", "a"]), pa.array([None, None, None, 3]), r, f, 3, 1.0)
    expected = binned_oracle([None, None, "b", "a"], [None, None, None, 3], r, f, 3, 1.0)
    assert with_nulls == (pytest.approx(expected[0], rel=1e-12), pytest.approx(expected[1], rel=1e-12))
    # +0.0 and -0.0 are one user, as are all NaNs.
    signed_zero = binned(pa.array([0.0, -0.0, math.nan, math.nan]), pa.array([1, 1, 2, 2]), [0.5] * 4, [1.0] * 4, 2, 1.0)
    assert signed_zero[1] == pytest.approx([1 / math.pi], rel=1e-14)


def test_binning_is_the_same_on_1_and_4_threads(with_threads):
    script = textwrap.dedent(
        """
        import numpy as np, pyarrow as pa
        from trekora import _core
        rng = np.random.default_rng(17)
        n = 300_000
        users = pa.array(rng.integers(0, 50_000, n).astype(str))
        locations = pa.array(rng.integers(0, 2_000, n))
        r = pa.array(rng.lognormal(1, 1, n))
        f = pa.array(rng.integers(1, 9, n).astype(float))
        x, d = _core.bin_visitation_law_arrow(users, locations, r, f, 40, 0.7)
        print(pa.array(x).to_pylist(), pa.array(d).to_pylist())
        print(_core.visitation_distances(r, r, f, f)[:1000:7])
        """
    )
    assert with_threads(script, 1) == with_threads(script, 4)
