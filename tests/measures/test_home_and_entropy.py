"""Home location and uncorrelated entropy."""
from collections import Counter

import numpy as np
import pyarrow as pa
import pytest
import scipy.stats

import trekora._core as core
from tests.measures.user_rows import ends_of, f64, permuted, random_users, same_floats, u64, values

NAN = float("nan")


def homes(result):
    assert isinstance(result, tuple) and len(result) == 2
    assert all(pa.array(x).type == pa.float64() for x in result)
    return list(zip(values(result[0]), values(result[1])))


def home_presorted(points, hours, start=22.0, end=6.0):
    lat = [p[0] for p in points]
    lng = [p[1] for p in points]
    return homes(core.home_location_presorted(f64(lat), f64(lng), f64(hours), u64([len(points)]), start, end))[0]


A, B, C = (1.0, 1.0), (2.0, 2.0), (3.0, 3.0)


@pytest.mark.parametrize(
    "points, hours, expected",
    [
        ([A] * 3 + [B] * 2 + [C] * 10, [23] * 5 + [12] * 10, A),
        ([A, B, B, C], [12, 13, 14, 15], B),  # no night row: all rows count
        ([B, A], [23, 2], A),  # tie: smaller latitude
        ([(1.0, 5.0), (1.0, 4.0)], [23, 23], (1.0, 4.0)),
        ([(0.0, 5.0), (-0.0, 5.0)], [23, 23], (-0.0, 5.0)),
        # 22, 23.5 and 5.99 are night hours; 6 and 21.99 are not
        ([A, B, C, C, C, C], [22, 23.5, 5.99, 6, 21.99, 12], A),
        ([B, C, C], [5.99, 6, 6], B),
        # a NaN hour is never night, but counts in the presorted fallback
        ([A, B, B], [12, NAN, NAN], B),
    ],
)
def test_presorted_examples(points, hours, expected):
    assert same_floats(home_presorted(points, hours), expected)


@pytest.mark.parametrize(
    "start, end, hours, expected",
    [
        # start <= end: start <= h < end, so (0, 6) is the early morning only
        (0.0, 6.0, [2, 12, 13], A),
        (0.0, 6.0, [6, 12, 13], B),
        (6.0, 6.0, [6, 12, 13], B),  # an empty window: no night row
        # start > end wraps midnight
        (22.0, 6.0, [21, 22, 21], B),
        (22.0, 6.0, [21, 5, 21], B),
        (22.0, 6.0, [23, 12, 12], A),
    ],
)
def test_night_window(start, end, hours, expected):
    # A once, B twice
    assert home_presorted([A, B, B], hours, start, end) == expected


def test_indexed_drops_rows_with_null_or_non_finite_hour():
    lat = f64([1.0, 2.0, 2.0, 3.0, NAN, 4.0])
    lng = f64([1.0, 2.0, 2.0, 3.0, 1.0, 4.0], nulls=[False] * 5 + [True])
    hours = f64([12, 12, 12, 23, 23, 23], nulls=[False, False, False, True, False, False])
    hours_nan = f64([12, 12, NAN, 23, 23, 23])
    ends = u64([4, 6, 6])
    got = homes(core.home_location_indexed(lat, lng, hours, u64(range(6)), ends, 22, 6))
    # user 0: row 3 (night) has a null hour, so no night row: B wins; user 1 has no kept row
    assert same_floats(got, [(2.0, 2.0), (NAN, NAN), (NAN, NAN)])
    got = homes(core.home_location_indexed(lat, lng, hours_nan, u64(range(6)), ends, 22, 6))
    assert same_floats(got[0], (3.0, 3.0))


def home_oracle(lat, lng, hours, rows, start, end, keep):
    def night(h):
        return start <= h < end if start <= end else (h >= start or h < end)
    rows = [r for r in rows if keep(r)]
    nights = [r for r in rows if night(hours[r])]
    counted = nights or rows
    if not counted:
        return (NAN, NAN)
    counts = Counter((lat[r], lng[r]) for r in counted)
    best = max(counts.values())
    return min((p for p, c in counts.items() if c == best))


@pytest.mark.parametrize("start, end", [(22.0, 6.0), (0.0, 6.0)])
def test_home_indexed_over_permuted_rows_equals_presorted(start, end):
    lat, lng, hours, sizes = random_users(seed=5)
    ends = ends_of(sizes)
    (plat, plng, phours), indices = permuted([lat, lng, hours], sizes, seed=9, extra=2)
    presorted = homes(core.home_location_presorted(f64(lat), f64(lng), f64(hours), u64(ends), start, end))
    indexed = homes(core.home_location_indexed(f64(plat), f64(plng), f64(phours), u64(indices), u64(ends), start, end))
    assert same_floats(presorted, indexed)
    starts = np.concatenate([[0], ends[:-1]]).astype(int)
    expected = [home_oracle(lat, lng, hours, range(s, int(e)), start, end, lambda r: True) for s, e in zip(starts, ends)]
    assert same_floats(presorted, expected)


def test_home_errors_name_the_hours_times():
    good = f64([1.0, 2.0])
    with pytest.raises(ValueError, match="^expected float64 Arrow array for times$"):
        core.home_location_indexed(good, good, u64([1, 2]), u64([0, 1]), u64([2]), 22, 6)
    with pytest.raises(ValueError, match="^Arrow array for times must not contain nulls$"):
        core.home_location_presorted(good, good, f64([1.0, 2.0], [True, False]), u64([2]), 22, 6)
    for call in (
        lambda: core.home_location_indexed(good, good, f64([1.0]), u64([0, 1]), u64([2]), 22, 6),
        lambda: core.home_location_presorted(good, good, f64([1.0]), u64([2]), 22, 6),
    ):
        with pytest.raises(ValueError, match="^latitudes, longitudes, and time values must have the same length$"):
            call()
    with pytest.raises(TypeError, match="argument 'start_night'"):
        core.home_location_presorted(good, good, good, u64([2]), "22", 6)
    assert homes(core.home_location_presorted(f64([]), f64([]), f64([]), u64([]), 22, 6)) == []


def entropy(lat, lng, indices, ends, normalize):
    result = core.uncorrelated_entropy_indexed(lat, lng, u64(indices), u64(ends), normalize)
    assert pa.array(result).type == pa.float64() and pa.array(result).null_count == 0
    return values(result)


@pytest.mark.parametrize(
    "points, plain, normalized",
    [
        ([A, A, B, C], 1.5, 1.5 / np.log2(3)),
        ([A, A, A], 0.0, 0.0),
        ([A, B], 1.0, 1.0),
        ([A, B, C, (4.0, 4.0)], 2.0, 1.0),
        ([], 0.0, 0.0),
    ],
)
def test_entropy_examples(points, plain, normalized):
    lat = f64([p[0] for p in points])
    lng = f64([p[1] for p in points])
    rows = list(range(len(points)))
    assert entropy(lat, lng, rows, [len(points)], False) == pytest.approx([plain], abs=1e-15)
    assert entropy(lat, lng, rows, [len(points)], True) == pytest.approx([normalized], abs=1e-15)


def test_entropy_of_users_without_kept_rows_is_zero():
    lat = f64([NAN, 1.0, 2.0], nulls=[False, True, False])
    lng = f64([1.0, 1.0, -np.inf])
    assert entropy(lat, lng, [0, 1, 2], [3, 3], False) == [0.0, 0.0]
    assert entropy(f64([]), f64([]), [], [], True) == []


@pytest.mark.parametrize("normalize", [False, True])
def test_entropy_against_scipy(normalize):
    lat, lng, _, sizes = random_users(seed=3)
    rng = np.random.default_rng(4)
    nulls = rng.random(len(lat)) < 0.1
    ends = ends_of(sizes)
    (plat, plng, pnulls), indices = permuted([lat, lng, nulls], sizes, seed=8)
    got = entropy(f64(plat, pnulls), f64(plng), indices, ends, normalize)
    starts = np.concatenate([[0], ends[:-1]]).astype(int)
    expected = []
    for s, e in zip(starts, ends):
        counts = Counter((lat[r], lng[r]) for r in range(s, int(e)) if not nulls[r])
        h = scipy.stats.entropy(list(counts.values()), base=2) if counts else 0.0
        if normalize:
            h = h / np.log2(len(counts)) if len(counts) > 1 else 0.0
        expected.append(h)
    assert got == pytest.approx(expected, abs=1e-12)


def test_entropy_normalize_takes_numpy_bool_only():
    lat = f64([1.0])
    assert entropy(lat, lat, [0], [1], np.bool_(True)) == [0.0]
    with pytest.raises(TypeError, match="argument 'normalize'"):
        core.uncorrelated_entropy_indexed(lat, lat, u64([0]), u64([1]), 1)
