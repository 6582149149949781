"""Stay-location detection: the scan, the trim, the two layouts."""
import math

import numpy as np
import pyarrow as pa
import pytest

from trekora import _core
from tests.preprocessing.conftest import f64, metres_north, ms, pylist, u64
from tests.preprocessing.oracles import median, stays

M = metres_north(1.0)  # one metre north in degrees


def presorted(lat, lon, t, ranges, radius=0.1, minutes=10.0, nodata=60.0, min_speed=math.inf, include_last=False):
    out = _core.detect_stay_locations_batch_presorted(
        f64(lat), f64(lon), f64(t), ranges, radius, minutes, nodata, min_speed, include_last
    )
    cols = [pylist(c) for c in out[:4]]
    return list(zip(*cols)), out[4].tolist()


def one(lat, t, **kw):
    got, owners = presorted(lat, [0.0] * len(lat), t, [(0, len(lat))], **kw)
    oracle = stays(lat, [0.0] * len(lat), t, kw.get("radius", 0.1), kw.get("minutes", 10.0),
                   kw.get("nodata", 60.0), kw.get("min_speed", math.inf), kw.get("include_last", False))
    assert got == oracle
    return got


def test_stay_ends_at_the_point_that_leaves():
    # 3 points within 100 m over 20 minutes, then a point 1 km away
    lat = [0, 10 * M, 20 * M, 1000 * M, 1000 * M]
    t = [0, 600, 1200, 1500, 4000]
    got = one(lat, t)
    assert got == [(10 * M, 0.0, 0.0, 1500.0)]


@pytest.mark.parametrize(
    "lat, t, kw, count",
    [
        # exactly at the radius ends the candidate (>=); 100 m on the sphere
        ([0, 10 * M, 100 * M], [0, 600, 1200], dict(), 1),
        # duration exactly minutes * 60 is long enough
        ([0, 10 * M, 500 * M], [0, 300, 600], dict(), 1),
        ([0, 10 * M, 500 * M], [0, 300, 599.999], dict(), 0),
        # gap exactly equal to the threshold is not a gap
        ([0, 10 * M, 500 * M], [0, 3600, 3700], dict(), 1),
        ([0, 10 * M, 500 * M], [0, 3600.001, 3700], dict(), 0),
        # never leaves: nothing without include_last, one stay with it
        ([0, 10 * M, 20 * M, 30 * M], [0, 600, 1200, 1800], dict(), 0),
        ([0, 10 * M, 20 * M, 30 * M], [0, 600, 1200, 1800], dict(include_last=True), 1),
        # a gap on the last step discards the open candidate even with include_last
        ([0, 10 * M, 20 * M, 30 * M], [0, 600, 1200, 99999], dict(include_last=True), 0),
        # fewer than two points after repeated rows are dropped
        ([0, 0, 0], [5, 5, 5], dict(include_last=True, minutes=0.0), 0),
    ],
)
def test_scan_edges(lat, t, kw, count):
    assert len(one(lat, t, **kw)) == count


def test_include_last_stay_is_every_point_but_the_last():
    got = one([0, 10 * M, 20 * M, 30 * M], [0, 600, 1200, 1800], include_last=True)
    assert got == [(10 * M, 0.0, 0.0, 1800.0)]


def test_trailing_speed_trim_keeps_l_minus_one_points():
    lat = [0, 1 * M, 2 * M, 60 * M, 90 * M, 5000 * M]
    t = [0, 600, 1200, 1210, 1220, 1300]
    got = one(lat, t, min_speed=0.1, minutes=1.0)
    # speeds from point m: slow, slow, then 0.18, 0.27 and 13.8 km/h; L = 2: one point (m) kept, the stay ends at times[m + 2]
    assert got == [(0.0, 0.0, 0.0, 1200.0)]
    # the trim is off for infinite or NaN min_speed
    assert one(lat, t, min_speed=math.nan, minutes=1.0)[0][3] == 1300.0


def test_trim_to_zero_points_emits_nothing_and_restarts_at_the_leaving_point():
    lat = [0, 1 * M, 60 * M, 5000 * M, 5001 * M, 5002 * M]
    t = [0, 600, 610, 700, 1400, 2100]
    got = one(lat, t, min_speed=0.1, minutes=1.0, include_last=True)
    assert got[0][2] == 700.0  # the first candidate (speeds slow, fast) is not emitted


def test_repeated_rows_count_once_but_rows_differing_in_time_are_kept():
    lat = [0, 0, 0, 5 * M, 500 * M]
    t = [0, 0, 600, 600, 700]
    got = one(lat, t, minutes=10.0)
    # the median is over 0, 0 (t 600) and 5 m (t 600): the repeated first row counts once
    assert got == [(0.0, 0.0, 0.0, 700.0)]


@pytest.mark.parametrize("seed", range(8))
def test_random_tracks_against_oracle(seed):
    rng = np.random.default_rng(seed)
    n = 80
    steps = rng.choice([0.0, 5.0, 50.0, 400.0], n) * M
    lat = np.cumsum(steps * rng.choice([-1, 1], n)).tolist()
    lon = np.cumsum(rng.normal(0, 1e-5, n)).tolist()
    t = np.cumsum(rng.choice([0, 60, 300, 900, 5000], n)).astype(float).tolist()
    for include_last in (False, True):
        for min_speed in (math.inf, 1.0):
            got, _ = presorted(lat, lon, t, [(0, n)], radius=0.2, minutes=10.0, nodata=60.0,
                               min_speed=min_speed, include_last=include_last)
            assert got == stays(lat, lon, t, 0.2, 10.0, 60.0, min_speed, include_last)


def test_presorted_ranges_positions_and_empty():
    lat = [0, 10 * M, 1000 * M, 0, 10 * M, 1000 * M]
    t = [0, 600, 1200, 0, 600, 1200]
    got, owners = presorted(lat, [0.0] * 6, t, [(3, 6), (0, 0), (0, 3), (1, 4)])
    # ranges may overlap here (nothing is written per row)
    assert owners == [0, 2, 3]
    assert [g[3] for g in got] == [1200.0, 1200.0, 1200.0]
    out = _core.detect_stay_locations_batch_presorted(f64([]), f64([]), f64([]), [], 0.1, 1.0, 1.0, 1.0, False)
    assert [len(pa.array(c)) for c in out[:4]] == [0, 0, 0, 0] and out[4].dtype == np.uint64


def test_indexed_matches_presorted_and_converts_to_milliseconds():
    rng = np.random.default_rng(3)
    sizes = [30, 0, 1, 50]
    n = sum(sizes)
    lat = np.cumsum(rng.choice([0.0, 10.0, 500.0], n) * M)
    lon = np.zeros(n)
    t_ms = np.cumsum(rng.choice([1, 60_000, 600_500], n)).astype(np.int64)
    ends = np.cumsum(sizes)
    ranges = [(int(e - s), int(e)) for s, e in zip(sizes, ends)]
    args = (0.2, 10.0, 60.0, math.inf, True)
    pre = _core.detect_stay_locations_batch_presorted(f64(lat), f64(lon), f64(t_ms / 1000.0), ranges, *args)
    perm = rng.permutation(n)
    inverse = np.argsort(perm)
    idx = _core.detect_stay_locations_batch_indexed(
        f64(lat[perm]), f64(lon[perm]), ms(t_ms[perm]), u64(inverse), u64(ends), *args
    )
    assert pylist(idx[0]) == pylist(pre[0]) and pylist(idx[1]) == pylist(pre[1])
    assert pa.array(idx[2]).type == pa.int64()
    assert pylist(idx[2]) == [int(round(s * 1000)) for s in pylist(pre[2])]
    assert pylist(idx[3]) == [int(round(s * 1000)) for s in pylist(pre[3])]
    assert idx[4].tolist() == pre[4].tolist()
    assert len(idx[4]) > 0


def test_indexed_skips_null_and_non_finite_rows():
    lat = pa.array([0.0, None, 10 * M, math.inf, 1000 * M, 0.0])
    t = ms([0, 100_000, 600_000, 700_000, 1_200_000, -(2**63)])
    out = _core.detect_stay_locations_batch_indexed(
        lat, f64([0.0] * 6), t, u64([0, 1, 2, 3, 4, 5]), u64([5, 6]), 0.1, 10.0, 60.0, math.inf, False
    )
    assert pylist(out[0]) == [5 * M] and pylist(out[2]) == [0] and pylist(out[3]) == [1_200_000]
    assert out[4].tolist() == [0]


def test_errors():
    lat = f64([0.0, 0.0])
    with pytest.raises(ValueError, match="^range end must be within coordinate array bounds$"):
        _core.detect_stay_locations_batch_presorted(lat, lat, f64([0.0]), [(0, 2)], 0.1, 1.0, 1.0, 1.0, False)
    with pytest.raises(ValueError, match="^range start must be less than or equal to range end$"):
        _core.detect_stay_locations_batch_presorted(lat, lat, lat, [(2, 1)], 0.1, 1.0, 1.0, 1.0, False)
    # arguments are converted before the columns are examined
    with pytest.raises(TypeError, match="argument 'include_last'"):
        _core.detect_stay_locations_batch_presorted(lat, ms([0, 0]), lat, [(0, 2)], 0.1, 1.0, 1.0, 1.0, 1)
    with pytest.raises(TypeError, match="argument 'min_speed_kmh'"):
        _core.detect_stay_locations_batch_indexed(lat, lat, ms([0, 0]), u64([0]), u64([1]), 0.1, 1.0, 1.0, "x", True)
    with pytest.raises(ValueError, match="^latitudes, longitudes, and time values must have the same length$"):
        _core.detect_stay_locations_batch_indexed(lat, lat, ms([0]), u64([0]), u64([1]), 0.1, 1.0, 1.0, 1.0, True)
    with pytest.raises(ValueError, match="^index must be within coordinate array bounds$"):
        _core.detect_stay_locations_batch_indexed(lat, lat, ms([0, 0]), u64([2]), u64([1]), 0.1, 1.0, 1.0, 1.0, True)
    with pytest.raises(TypeError):
        _core.detect_stay_locations_batch_presorted(lat, lat, lat, [(0, 2)], 0.1, 1.0, 1.0, 1.0)


@pytest.mark.parametrize(
    "values, expected",
    [([3.0, 1.0, 2.0], 2.0), ([4.0, 1.0, 3.0, 2.0], 2.5), ([5.0], 5.0)],
)
def test_median_through_a_stay(values, expected):
    # the stay's latitude is the median of its points' latitudes
    lat = [v * M for v in values] + [5000 * M]
    t = [600.0 * i for i in range(len(values) + 1)]
    got = one(lat, t, minutes=0.0, radius=1.0)
    assert got[0][0] == pytest.approx(expected * M, rel=1e-12)
    assert median(values) == expected


@pytest.mark.parametrize(
    "values, expected",
    [
        ([0.0, math.nan, 1.0], 1.0),        # positive NaN ranks above every number
        ([0.0, -math.nan, 1.0], 0.0),       # negative NaN below -inf
        ([2.0, math.nan, 1.0, 4.0], 3.0),   # (max of the lower half, ignoring NaN) + rank h
    ],
)
def test_median_total_order_with_nan(values, expected):
    # Presorted rows are taken as they are; with include_last the candidate
    # holding the NaN points is emitted on the last step.
    lat = values + [values[0]]
    t = [60.0 * i for i in range(len(lat))]
    got, _ = presorted(lat, [0.0] * len(lat), t, [(0, len(lat))], radius=1e9, minutes=0.0, include_last=True)
    assert got[0][0] == expected
