"""Radius of gyration and k-radius of gyration against numpy oracles and
hand-derived values."""

import math

import numpy as np
import pyarrow as pa
import pytest

from trekora import _core
from tests.measures.helpers import (COORDINATES, F64, I64, R_KM, U64, haversine_km, indexed, kept, presorted,
                                    random_users, values)

NAN = float("nan")
INF = float("inf")
TIMED = (F64, F64, I64)


def rog_oracle(points):
    if not points:
        return 0.0
    lat, lng = np.array(points, dtype=float).T
    d = haversine_km(lat, lng, lat.mean(), lng.mean())
    return math.sqrt(np.mean(d ** 2))


def rog_indexed(users, **kw):
    radius, has_rows = _core.radius_of_gyration_indexed(*indexed(users, **kw))
    return values(radius), has_rows


def rog_presorted(users):
    radius, has_rows = _core.radius_of_gyration_presorted(*presorted(users))
    return values(radius), has_rows


@pytest.mark.parametrize("points, expected", [
    ([(0.0, 0.0), (0.0, 1.0)], math.pi / 360 * R_KM),          # half of one degree of the equator
    ([(0.0, 179.9), (0.0, -179.9)], 179.9 / 180 * math.pi * R_KM),  # centroid at longitude 0
    ([(10.0, 20.0)], 0.0),
    ([(10.0, 20.0)] * 3, 0.0),
])
def test_radius_worked_examples(points, expected):
    for radius, has_rows in (rog_indexed([points]), rog_presorted([points])):
        assert radius[0] == pytest.approx(expected, rel=1e-12, abs=1e-9)
        assert has_rows.tolist() == [True]


def test_radius_matches_oracle_and_both_forms_agree_exactly():
    rng = np.random.default_rng(5)
    users = random_users(rng, 300, 12, spread=2.0)
    ind, ind_rows = rog_indexed(users, seed=3, extra_rows=[(NAN, 1.0), (2.0, 3.0)])
    pre, pre_rows = rog_presorted(users)
    np.testing.assert_array_equal(ind, pre)
    np.testing.assert_allclose(pre, [rog_oracle(u) for u in users], rtol=1e-9, atol=1e-9)
    assert ind_rows.dtype == np.bool_ and ind_rows.tolist() == [len(u) > 0 for u in users]
    assert pre_rows.tolist() == ind_rows.tolist()


def test_radius_indexed_drops_null_and_non_finite_rows():
    users = [
        [(0.0, 0.0), (None, 5.0), (0.0, 1.0), (NAN, 3.0), (4.0, INF)],  # two kept rows
        [(None, 1.0), (1.0, None), (NAN, 2.0)],                         # none kept
        [(3.0, None), (5.0, 6.0)],                                      # one kept
        [],
    ]
    radius, has_rows = rog_indexed(users)
    assert radius[0] == pytest.approx(rog_oracle([(0.0, 0.0), (0.0, 1.0)]), rel=1e-12)
    assert radius[1:].tolist() == [0.0, 0.0, 0.0]
    assert has_rows.tolist() == [True, False, True, False]


def test_radius_presorted_keeps_nan_rows_as_nan_values():
    radius, has_rows = _core.radius_of_gyration_presorted(
        pa.array([0.0, NAN, 1.0], type=F64), pa.array([0.0, 0.0, 1.0], type=F64), pa.array([2, 2, 3], type=U64))
    assert math.isnan(values(radius)[0]) and pa.array(radius).null_count == 0
    assert values(radius)[1:].tolist() == [0.0, 0.0]
    assert has_rows.tolist() == [True, False, True]


def test_radius_empty_grouping():
    for radius, has_rows in (rog_indexed([]), rog_presorted([])):
        assert len(radius) == 0 and has_rows.shape == (0,) and has_rows.dtype == np.bool_


# ----------------------------------------------------------------- k-radius --

def weighted_oracle(locations, k):
    """locations: (lat, lng, count) already ranked."""
    chosen = locations[:k]
    if not chosen:
        return 0.0
    lat, lng, c = (np.array(v, dtype=float) for v in zip(*chosen))
    if c.sum() == 0:
        return 0.0
    latc, lngc = (lat * c).sum() / c.sum(), (lng * c).sum() / c.sum()
    d = haversine_km(lat, lng, latc, lngc)
    return math.sqrt((d * d * c).sum() / c.sum())


def k_rog_oracle(rows, k):
    """rows: (lat, lng, ms) in time order; rank by count, first time, first seen."""
    seen = {}
    for position, (lat, lng, ms) in enumerate(rows):
        key = (struct_bits(lat), struct_bits(lng))
        if key not in seen:
            seen[key] = [lat, lng, 0, ms, position]
        seen[key][2] += 1
        seen[key][3] = min(seen[key][3], ms)
    ranked = sorted(seen.values(), key=lambda r: (-r[2], r[3], r[4]))
    return weighted_oracle([(r[0], r[1], r[2]) for r in ranked], k)


def struct_bits(value):
    return np.float64(value).view(np.uint64).item()


def k_rog(users, k, **kw):
    ind = values(_core.k_radius_of_gyration_indexed(*indexed(users, types=TIMED, **kw), k))
    pre = values(_core.k_radius_of_gyration_presorted(*presorted(users, types=TIMED), k))
    return ind, pre


@pytest.mark.parametrize("coords, counts, k, expected", [
    ([(0.0, 0.0), (0.0, 1.0)], [1, 1], 2, math.pi / 360 * R_KM),
    ([(0.0, 0.0), (0.0, 1.0)], [3, 1], 2, None),
    ([(0.0, 0.0), (0.0, 1.0), (5.0, 5.0)], [2, 2, 1], 2, math.pi / 360 * R_KM),  # k drops the least visited
    ([(0.0, 0.0), (0.0, 1.0)], [1, 1], 0, 0.0),
    ([(0.0, 0.0), (0.0, 1.0)], [0, 0], 2, 0.0),
    ([(7.0, 8.0)], [9], 5, 0.0),
    ([], [], 3, 0.0),
])
def test_k_radius_km_examples(coords, counts, k, expected):
    if expected is None:
        ranked = sorted(((la, lo, c) for (la, lo), c in zip(coords, counts)), key=lambda r: -r[2])
        expected = weighted_oracle(ranked, k)
    assert _core.k_radius_of_gyration_km(coords, counts, k) == pytest.approx(expected, rel=1e-12, abs=1e-12)


def test_k_radius_km_equal_counts_keep_input_order_at_every_size():
    # 30 locations of one visit each and k = 2: the first two in input order.
    coords = [(0.0, float(i)) for i in range(30)]
    assert _core.k_radius_of_gyration_km(coords, [1] * 30, 2) == pytest.approx(math.pi / 360 * R_KM, rel=1e-12)
    coords = [(0.0, 10.0), (0.0, 0.0)] + [(0.0, 0.5)] * 28
    counts = [5, 1] + [1] * 28
    assert _core.k_radius_of_gyration_km(coords, counts, 2) == pytest.approx(
        weighted_oracle([(0.0, 10.0, 5), (0.0, 0.0, 1)], 2), rel=1e-12)


@pytest.mark.parametrize("args, exception, text", [
    (([(0.0, 0.0)], [1, 2], 0), ValueError, "coords and visit_counts must have the same length"),
    (([[0.0, 0.0]], [1], 1), TypeError, None),
    (([(0.0, 0.0, 1.0)], [1], 1), ValueError, "expected tuple of length 2, but got tuple of length 3"),
    (("ab", [1], 1), TypeError, "argument 'coords': Can't extract `str` to `Vec`"),
    (([(0.0, 0.0)], [-1], 1), OverflowError, None),
    (([(0.0, 0.0)], [1], -1), OverflowError, None),
    (([(0.0, 0.0)], [1], 1.5), TypeError, None),
])
def test_k_radius_km_argument_errors(args, exception, text):
    with pytest.raises(exception) as raised:
        _core.k_radius_of_gyration_km(*args)
    if text is not None:
        assert str(raised.value) == text


def test_k_radius_ties_go_to_the_earliest_first_visit():
    # Three locations with three visits each; k = 2 takes A and C, whose first
    # visits come first, whatever the order of the rows' storage.
    a, b, c = (0.0, 0.0), (0.0, 3.0), (0.0, 1.0)
    rows = [(*a, 1000), (*c, 2000), (*b, 3000), (*a, 4000), (*b, 5000), (*c, 6000), (*b, 7000), (*a, 8000),
            (*c, 9000)]
    for result in k_rog([rows], 2, seed=9):
        assert result[0] == pytest.approx(math.pi / 360 * R_KM, rel=1e-12)
    # Equal first times: the earlier row wins (C's first row precedes B's).
    rows = [(*a, 0), (*c, 0), (*b, 0), (*b, 1), (*c, 1), (*a, 1)]
    for result in k_rog([rows], 2):
        assert result[0] == pytest.approx(math.pi / 360 * R_KM, rel=1e-12)


def test_k_radius_matches_oracle_both_forms_exactly():
    rng = np.random.default_rng(8)
    users = []
    for _ in range(200):
        places = [(rng.uniform(-50, 50), rng.uniform(-100, 100)) for _ in range(int(rng.integers(1, 8)))]
        count = int(rng.integers(0, 25))
        picks = rng.integers(0, len(places), count)
        ms = np.sort(rng.integers(0, 10**12, count))
        users.append([(*places[p], int(t)) for p, t in zip(picks, ms)])
    for k in (0, 1, 3, 50):
        ind, pre = k_rog(users, k, seed=k)
        np.testing.assert_array_equal(ind, pre)
        np.testing.assert_allclose(pre, [k_rog_oracle(u, k) for u in users], rtol=1e-9, atol=1e-9)


def test_k_radius_indexed_ignores_rows_with_null_time_or_bad_coordinates():
    a, b = (0.0, 0.0), (0.0, 1.0)
    rows = [(*a, 0), (*b, 1000), (*b, None), (*b, None), (None, 2.0, 5), (NAN, 0.0, 6), (*b, 7), (*a, 8)]
    # Without the null-time rows A and B have two visits each: both count.
    result = values(_core.k_radius_of_gyration_indexed(*indexed([rows], types=TIMED), 1))
    assert result[0] == 0.0
    result = values(_core.k_radius_of_gyration_indexed(*indexed([rows], types=TIMED), 2))
    assert result[0] == pytest.approx(math.pi / 360 * R_KM, rel=1e-12)


def test_k_radius_smallest_int64_is_an_instant_not_a_null():
    # A valid row at the smallest int64 is the earliest first visit, not NaN.
    low = -(2**63)
    a, b, c = (0.0, 0.0), (0.0, 1.0), (0.0, 7.0)
    rows = [(*c, 10), (*a, low), (*b, 20), (*c, 30), (*a, 40), (*b, 50)]
    ind, pre = k_rog([rows], 2)
    # Two visits each; first visits A (low) < C (10) < B (20): A and C are kept.
    expected = weighted_oracle([(0.0, 0.0, 2), (0.0, 7.0, 2)], 2)
    assert ind[0] == pytest.approx(expected, rel=1e-12)
    assert pre[0] == pytest.approx(expected, rel=1e-12)


def test_k_radius_presorted_nan_coordinates_form_their_own_location():
    rows = [(NAN, 0.0, 0), (NAN, 0.0, 1), (0.0, 0.0, 2)]
    pre = values(_core.k_radius_of_gyration_presorted(*presorted([rows], types=TIMED), 1))
    assert math.isnan(pre[0])
    pre = values(_core.k_radius_of_gyration_presorted(*presorted([rows], types=TIMED), 0))
    assert pre[0] == 0.0


def test_k_radius_argument_errors_of_the_grouped_forms():
    lat, lng, ms, ends = presorted([[(0.0, 0.0, 1)]], types=TIMED)
    with pytest.raises(ValueError, match="^latitudes, longitudes, and time values must have the same length$"):
        _core.k_radius_of_gyration_presorted(lat, lng, pa.array([1, 2], type=I64), ends, 1)
    with pytest.raises(ValueError, match="^expected int64 Arrow array for timestamps_ms$"):
        _core.k_radius_of_gyration_presorted(lat, lng, pa.array([1.0], type=F64), ends, 1)
    with pytest.raises(ValueError, match="^Arrow array for timestamps_ms must not contain nulls$"):
        _core.k_radius_of_gyration_presorted(lat, lng, pa.array([None], type=I64), ends, 1)
    with pytest.raises(OverflowError):
        _core.k_radius_of_gyration_presorted(lat, lng, ms, ends, -1)
    # The columns are imported before k is converted.
    with pytest.raises(ValueError, match="buffer protocol"):
        _core.k_radius_of_gyration_presorted(lat, lng, ms, [1], -1)
    with pytest.raises(TypeError, match="^argument 'k': "):
        _core.k_radius_of_gyration_indexed(lat, lng, ms, pa.array([0], type=U64), ends, "2")
