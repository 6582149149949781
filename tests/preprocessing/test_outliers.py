"""Outlier removal: hampel, greedy, smart_greedy and zheng; the two layouts."""
import math

import numpy as np
import pyarrow as pa
import pytest

from trekora import _core
from tests.preprocessing import oracles
from tests.preprocessing.conftest import f64, metres_north, ms, pylist, u64

OC = _core.OutlierConfig
M = metres_north(1.0)


def run(lat, lon, t, config):
    n = len(lat)
    pre = pylist(_core.outlier_trajectory_presorted(f64(lat), f64(lon), f64(t), [(0, n)], config))
    idx = pylist(_core.outlier_trajectory_indexed(
        f64(lat), f64(lon), ms([round(x * 1000) for x in t]), u64(range(n)), u64([n]), config))
    assert pre == idx
    return pre


def from_speeds(speeds_kmh, dt=3600.0):
    """Points due north whose arrival speeds are the given values (s[0] is 0)."""
    lat, t = [0.0], [0.0]
    for v in speeds_kmh[1:]:
        lat.append(lat[-1] + v * dt / 3600 * 1000 * M)
        t.append(t[-1] + dt)
    return lat, [0.0] * len(lat), t


def test_hampel_example():
    lat, lon, t = from_speeds([0, 10, 10, 500, 10, 10, 10])
    assert run(lat, lon, t, OC("hampel")) == [True, True, True, False, True, True, True]


@pytest.mark.parametrize(
    "window_size, n, flagged",
    [
        (5, 4, False),      # no centre
        (4, 7, True),       # behaves as 5
        (1, 7, False),      # compares each speed with itself
        (0, 7, False),
        (2**64 - 1, 7, False),  # a huge window costs nothing
    ],
)
def test_hampel_windows(window_size, n, flagged):
    speeds = [0, 10, 10, 500, 10, 10, 10][:n]
    lat, lon, t = from_speeds(speeds)
    keep = run(lat, lon, t, OC("hampel", window_size=window_size))
    assert (False in keep) == flagged
    assert keep == oracles.hampel(lat, lon, t, min(window_size, 2**20), 3.0) or window_size > 2**20


def test_greedy_jump_and_back():
    lat = [0, 100 * M, 50000 * M, 200 * M, 300 * M]
    t = [0, 60, 120, 180, 240]
    assert run(lat, [0.0] * 5, t, OC("greedy")) == [True, True, False, False, True]


def test_same_time_and_exact_limit():
    lat = [0.0, 100 * M, 200 * M]
    t = [0.0, 0.0, 60.0]
    assert run(lat, [0.0] * 3, t, OC("greedy")) == [True, False, True]
    v = oracles.speed(lat, [0.0] * 3, [0.0, 10.0, 20.0], 0, 1)
    assert run(lat[:2], [0.0, 0.0], [0.0, 10.0], OC("greedy", max_speed_kmh=v)) == [True, True]
    assert run(lat[:2], [0.0, 0.0], [0.0, 10.0], OC("zheng", max_speed_kmh=v, min_seg_size=1)) == [True, True]


def test_smart_greedy_far_point():
    lat = [0, 100 * M, 50000 * M, 200 * M, 300 * M]
    t = [0, 60, 120, 180, 240]
    assert run(lat, [0.0] * 5, t, OC("smart_greedy")) == [True, True, False, True, True]
    # the far point first
    lat = [50000 * M, 100 * M, 150 * M, 200 * M]
    assert run(lat, [0.0] * 4, t[:4], OC("smart_greedy")) == [False, True, True, True]


def test_smart_greedy_equal_chains_last_wins():
    # two interleaved chains of equal length, far apart: the one appended last wins
    lat = [0, 50000 * M, 10 * M, 50010 * M]
    t = [0, 3600 * 100, 3600 * 200, 3600 * 300]
    keep = run(lat, [0.0] * 4, [0, 60, 120, 180], OC("smart_greedy"))
    assert keep == oracles.smart_greedy(lat, [0.0] * 4, [0, 60, 120, 180], 100.0)
    assert keep == [False, True, False, True]


@pytest.mark.parametrize("min_seg, expected", [(2, [False, False, True, True, True]), (0, [True] * 5),
                                               (1, [False, True, True, True, True])])
def test_zheng_pieces(min_seg, expected):
    # a lone far-off first point, then a piece of four
    lat = [0, 50000 * M, 50010 * M, 50020 * M, 50030 * M]
    t = [0, 60, 120, 180, 240]
    keep = run(lat, [0.0] * 5, t, OC("zheng", min_seg_size=min_seg))
    assert keep == oracles.zheng(lat, [0.0] * 5, t, 100.0, min_seg)
    if min_seg != 2:
        assert keep == expected


def test_zheng_drops_pieces_of_two():
    lat = [0, 10 * M, 50000 * M, 50010 * M, 50020 * M]
    t = [0, 60, 120, 180, 240]
    assert run(lat, [0.0] * 5, t, OC("zheng", min_seg_size=2)) == [False, False, True, True, True]


@pytest.mark.parametrize("seed", range(6))
def test_random_tracks_against_oracles(seed):
    rng = np.random.default_rng(seed)
    n = 40
    lat = np.cumsum(rng.choice([10.0, 100.0, 2000.0, -3000.0], n) * M).tolist()
    lon = np.cumsum(rng.normal(0, 1e-4, n)).tolist()
    t = np.cumsum(rng.choice([0, 30, 60, 120], n)).astype(float).tolist()
    assert run(lat, lon, t, OC("hampel", window_size=7, n_sigma=2.0)) == oracles.hampel(lat, lon, t, 7, 2.0)
    assert run(lat, lon, t, OC("smart_greedy", max_speed_kmh=60.0)) == oracles.smart_greedy(lat, lon, t, 60.0)
    assert run(lat, lon, t, OC("zheng", max_speed_kmh=60.0, min_seg_size=2)) == oracles.zheng(lat, lon, t, 60.0, 2)
    greedy = [True] + [oracles.step_ok(lat, lon, t, i - 1, i, 60.0) for i in range(1, n)]
    assert run(lat, lon, t, OC("greedy", max_speed_kmh=60.0)) == greedy


@pytest.mark.parametrize("method", ["hampel", "greedy", "smart_greedy", "zheng"])
def test_one_point_is_kept(method):
    assert run([1.0], [2.0], [3.0], OC(method)) == [True]


def test_indexed_nulls_and_rows_outside():
    lat = pa.array([0.0, None, 10 * M, math.nan, 20 * M, None])
    t = ms([0, 60_000, 120_000, 180_000, 240_000, 0])
    out = pylist(_core.outlier_trajectory_indexed(lat, f64([0.0] * 6), t, u64([0, 1, 2, 3, 4]), u64([5]),
                                                  OC("greedy")))
    assert out == [True, False, True, False, True, True]
    assert pylist(_core.outlier_trajectory_indexed(f64([0.0]), f64([0.0]), ms([0]), u64([]), u64([]), OC())) == [True]


def test_indexed_over_permuted_rows_equals_presorted():
    rng = np.random.default_rng(8)
    sizes = [30, 0, 1, 45]
    n = sum(sizes)
    lat = np.cumsum(rng.choice([10.0, 100.0, 4000.0], n) * M)
    lon = np.zeros(n)
    t_ms = np.cumsum(rng.choice([0, 60_000, 120_000], n)).astype(np.int64)
    ends = np.cumsum(sizes)
    ranges = [(int(e - s), int(e)) for s, e in zip(sizes, ends)]
    perm = rng.permutation(n)
    inverse = np.argsort(perm)
    for method in ["hampel", "greedy", "smart_greedy", "zheng"]:
        pre = pylist(_core.outlier_trajectory_presorted(f64(lat), f64(lon), f64(t_ms / 1000.0), ranges, OC(method)))
        idx = pylist(_core.outlier_trajectory_indexed(f64(lat[perm]), f64(lon[perm]), ms(t_ms[perm]), u64(inverse),
                                                      u64(ends), OC(method)))
        assert [idx[inverse[r]] for r in range(n)] == pre, method


def test_errors():
    col = f64([0.0, 0.0])
    with pytest.raises(ValueError, match="^range start must be less than or equal to range end$"):
        _core.outlier_trajectory_presorted(col, col, col, [(1, 0)], OC())
    with pytest.raises(ValueError, match="^ranges must not overlap$"):
        _core.outlier_trajectory_presorted(col, col, col, [(0, 2), (0, 1)], OC())
    with pytest.raises(ValueError, match="^sorted_indices must not repeat a row$"):
        _core.outlier_trajectory_indexed(col, col, ms([0, 0]), u64([1, 0, 1]), u64([2, 3]), OC())
    with pytest.raises(TypeError, match="argument 'config'"):
        _core.outlier_trajectory_indexed(col, col, ms([0, 0]), u64([0]), u64([1]), _core.SimplifyConfig())
    with pytest.raises(ValueError, match="^latitudes and longitudes must have the same length$"):
        _core.outlier_trajectory_indexed(col, f64([0.0]), ms([0, 0]), u64([0]), u64([1]), OC())
