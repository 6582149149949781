"""Trajectory compression: groups, representatives, the three layouts."""
import math

import numpy as np
import pyarrow as pa
import pytest

from trekora import _core
from tests.preprocessing.conftest import f64, metres_north, pylist, u64
from tests.preprocessing.oracles import groups, median

M = metres_north(1.0)


def reps(result):
    return list(zip(*[pylist(c) for c in result]))


@pytest.mark.parametrize(
    "lat, radius, expected",
    [
        ([0.0], 0.1, [(0, 1)]),
        ([], 0.1, []),
        # exactly at the radius stays in the group (~ 100 m sphere arithmetic)
        ([0, 50 * M, 99 * M, 150 * M, 151 * M], 0.1, [(0, 3), (3, 5)]),
        # negative radius: every finite point starts its own group
        ([0, 0, 0], -1.0, [(0, 1), (1, 2), (2, 3)]),
        # infinite radius: one group
        ([0, 1.0, 50.0], math.inf, [(0, 3)]),
        # a NaN first point swallows the range in the list form
        ([math.nan, 0.0, 5.0], 0.1, [(0, 3)]),
    ],
)
def test_batch_groups(lat, radius, expected):
    lon = [0.0] * len(lat)
    assert _core.compress_trajectory_batch(lat, lon, [(0, len(lat))], radius) == expected
    assert expected == groups(lat, lon, 0, radius)


def test_exactly_at_radius():
    from tests.preprocessing.oracles import hav_km
    d = hav_km(0.0, 0.0, 100 * M, 0.0)
    assert _core.compress_trajectory_batch([0.0, 100 * M], [0.0, 0.0], [(0, 2)], d) == [(0, 2)]
    assert _core.compress_trajectory_batch([0.0, 100 * M], [0.0, 0.0], [(0, 2)], d * (1 - 1e-12)) == [(0, 1), (1, 2)]


def test_batch_two_ranges_flat_absolute_rows():
    lat = [0, 500 * M, 0, 0, 500 * M]
    out = _core.compress_trajectory_batch(lat, [0.0] * 5, [(2, 5), (0, 2)], 0.1)
    assert out == [(2, 4), (4, 5), (0, 1), (1, 2)]
    assert all(type(v) is int for g in out for v in g)


@pytest.mark.parametrize("seed", range(5))
def test_presorted_representatives_against_oracle(seed):
    rng = np.random.default_rng(seed)
    n = 120
    lat = np.cumsum(rng.choice([0.0, 10.0, 80.0, 300.0], n) * M)
    lon = np.cumsum(rng.normal(0, 1e-5, n))
    ranges = [(0, 50), (50, 50), (50, 120)]
    got = reps(_core.compress_trajectory_representatives_presorted(f64(lat), f64(lon), ranges, 0.15))
    expected = []
    for s, e in ranges:
        for a, b in groups(lat[s:e].tolist(), lon[s:e].tolist(), s, 0.15):
            expected.append((a, median(lat[a:b].tolist()), median(lon[a:b].tolist())))
    assert got == expected


def test_indexed_over_permuted_rows_equals_presorted():
    rng = np.random.default_rng(11)
    sizes = [40, 0, 1, 60]
    n = sum(sizes)
    lat = np.cumsum(rng.choice([0.0, 30.0, 250.0], n) * M)
    lon = np.cumsum(rng.normal(0, 1e-5, n))
    ends = np.cumsum(sizes)
    ranges = [(int(e - s), int(e)) for s, e in zip(sizes, ends)]
    pre = reps(_core.compress_trajectory_representatives_presorted(f64(lat), f64(lon), ranges, 0.1))
    perm = rng.permutation(n)
    inverse = np.argsort(perm)
    idx = reps(_core.compress_trajectory_representatives_indexed(f64(lat[perm]), f64(lon[perm]), u64(inverse),
                                                                  u64(ends), 0.1))
    assert [(int(perm[r]), a, b) for r, a, b in idx] == pre
    assert pa.array(_core.compress_trajectory_representatives_indexed(f64([]), f64([]), u64([]), u64([]), 0.1)[0]
                    ).type == pa.uint64()


def test_non_finite_points_neither_start_nor_split_a_group():
    # Left out before grouping in the indexed and the presorted form, so a
    # NaN first point does not swallow the range.
    lat = [math.nan, 0.0, 500 * M, math.inf, 510 * M]
    expected = [(1, 0.0, 0.0), (2, 505 * M, 0.0)]
    pre = reps(_core.compress_trajectory_representatives_presorted(f64(lat), f64([0.0] * 5), [(0, 5)], 0.1))
    assert pre[0] == expected[0] and pre[1][0] == 2 and pre[1][1] == pytest.approx(505 * M)
    idx = reps(_core.compress_trajectory_representatives_indexed(
        pa.array([None, 0.0, 500 * M, math.inf, 510 * M]), f64([0.0] * 5), u64(range(5)), u64([5]), 0.1))
    assert idx == pre
    # a user whose points are all left out contributes nothing
    none = reps(_core.compress_trajectory_representatives_indexed(
        pa.array([None, math.nan]), f64([0.0, 0.0]), u64([0, 1]), u64([1, 2]), 0.1))
    assert none == []


def test_errors():
    with pytest.raises(ValueError, match="^range end must be within coordinate array bounds$"):
        _core.compress_trajectory_batch([0.0, 0.0], [0.0], [(0, 2)], 0.1)
    with pytest.raises(ValueError, match="^range start must be less than or equal to range end$"):
        _core.compress_trajectory_representatives_presorted(f64([0.0]), f64([0.0]), [(1, 0)], 0.1)
    with pytest.raises(TypeError, match="argument 'spatial_radius_km'"):
        _core.compress_trajectory_batch([0.0], [0.0], [(0, 1)], "x")
    # indexed: index arrays are examined before the coordinates
    with pytest.raises(ValueError, match="^expected uint64 Arrow index array$"):
        _core.compress_trajectory_representatives_indexed(f64([0.0]), u64([0]), f64([0.0]), u64([1]), 0.1)
    with pytest.raises(ValueError, match="^expected float64 Arrow array for longitudes$"):
        _core.compress_trajectory_representatives_indexed(f64([0.0]), u64([0]), u64([0]), u64([1]), 0.1)
    with pytest.raises(ValueError, match="^latitudes and longitudes must have the same length$"):
        _core.compress_trajectory_representatives_indexed(f64([0.0]), f64([0.0, 1.0]), u64([0]), u64([1]), 0.1)
    with pytest.raises(ValueError, match="^range end must be within index array bounds$"):
        _core.compress_trajectory_representatives_indexed(f64([0.0]), f64([0.0]), u64([0]), u64([2]), 0.1)
