"""Trajectory segmentation: the five methods, bucket_ids, the two layouts."""
import math

import numpy as np
import pyarrow as pa
import pytest

from trekora import _core
from tests.preprocessing.conftest import f64, metres_north, ms, pylist, u64

SC = _core.SegmentConfig
M = metres_north(1.0)


def seg(lat, lon, t, config, buckets=None):
    n = len(lat)
    pre = pylist(_core.segment_trajectory_presorted(f64(lat), f64(lon), f64(t), [(0, n)], config, buckets))
    idx = pylist(_core.segment_trajectory_indexed(
        f64(lat), f64(lon), ms([round(x * 1000) for x in t]), u64(range(n)), u64([n]), config, buckets))
    assert pre == idx
    return pre


def test_observation_gap():
    assert seg([0.0] * 4, [0.0] * 4, [0, 10, 4000, 4010], SC("observation_gap", gap_s=3600)) == [0, 0, 1, 1]
    assert seg([0.0] * 3, [0.0] * 3, [0, 3600, 7200], SC("observation_gap", gap_s=3600)) == [0, 0, 0]


def heading(points_deg, step_km=1.0):
    """Positions along successive headings (degrees clockwise from north)."""
    lat, lon = [0.0], [0.0]
    for b in points_deg:
        lat.append(lat[-1] + step_km * math.cos(math.radians(b)) * 1000 * M)
        lon.append(lon[-1] + step_km * math.sin(math.radians(b)) * 1000 * M)
    return lat, lon


def test_angle_change_reference_is_last_opening_step():
    # east, then two steps each turning 30 degrees to the north
    lat, lon = heading([90, 60, 30])
    t = [0, 60, 120, 180]
    assert seg(lat, lon, t, SC("angle_change", min_angle_deg=45)) == [0, 0, 0, 1]
    assert seg(lat, lon, t, SC("angle_change", min_angle_deg=45, angle_min_speed_kmh=1e6)) == [0, 0, 0, 0]
    # the first step opens a segment only when min_angle_deg <= 0
    assert seg(lat, lon, t, SC("angle_change", min_angle_deg=0)) == [0, 1, 2, 3]


def test_angle_change_identical_points_have_bearing_zero():
    # a step between identical points: bearing 0 (north), speed 0, not ignored
    lat = [0.0, 1000 * M, 1000 * M, 2000 * M]
    assert seg(lat, [0.0] * 4, [0, 60, 120, 180], SC("angle_change", min_angle_deg=45)) == [0, 0, 0, 0]
    lat2, lon2 = heading([90])
    lat2.append(lat2[-1])
    lon2.append(lon2[-1])
    # east, then a zero step (bearing 0 differs by 90 from east)
    assert seg(lat2, lon2, [0, 60, 120], SC("angle_change", min_angle_deg=45)) == [0, 0, 1]


def speed_track(stretch_seconds):
    # rows 0..2 fast (1 km per 60 s), rows 3..9 arrive slowly, row 10 onward fast
    lat, t = [0.0], [0.0]
    for i in range(1, 14):
        if 3 <= i <= 9:
            dt = stretch_seconds / 6 if i > 3 else 60.0
            lat.append(lat[-1] + 1 * M)
        else:
            dt = 60.0
            lat.append(lat[-1] + 1000 * M)
        t.append(t[-1] + dt)
    return lat, t


def test_speed_band_long_and_short_stretch():
    config = SC("speed", speed_min_kmh=5.0, duration_s=300.0)
    lat, t = speed_track(400.0)
    assert seg(lat, [0.0] * len(lat), t, config) == [0, 0, 0] + [1] * 7 + [2] * 4
    lat, t = speed_track(200.0)
    assert seg(lat, [0.0] * len(lat), t, config) == [0] * 14
    # defaults: every finite speed is in range
    assert seg(lat, [0.0] * len(lat), t, SC("speed")) == [0] * 14


def test_speed_band_ending_inside_a_long_stretch():
    lat = [0.0, 1000 * M, 1001 * M, 1002 * M]
    t = [0, 60, 400, 800]
    assert seg(lat, [0.0] * 4, t, SC("speed", speed_min_kmh=5.0, duration_s=300.0)) == [0, 0, 1, 1]


def test_stop_starting_inside_a_stay():
    lat = [0, 10 * M, 20 * M, 1000 * M, 2000 * M, 3000 * M]
    t = [0, 600, 1200, 1500, 1600, 1700]
    config = SC("stop", stop_radius_km=0.1, stop_minutes_for_a_stop=10.0)
    # the stay runs from t 0 to 1500 (the leaving point's time is inside it)
    assert seg(lat, [0.0] * 6, t, config) == [0, 0, 0, 0, 1, 1]
    assert seg(lat, [0.0] * 6, t, SC("stop", stop_radius_km=0.1, stop_minutes_for_a_stop=1000.0)) == [0] * 6


def test_value_change():
    buckets = np.array([5, 5, 7, 7, 5], dtype=np.int64)
    assert seg([0.0] * 5, [0.0] * 5, [0, 1, 2, 3, 4], SC("value_change"), buckets) == [0, 0, 1, 1, 2]
    assert seg([0.0] * 5, [0.0] * 5, [0, 1, 2, 3, 4], SC("value_change")) == [0] * 5


def test_presorted_ranges_restart_and_outside_rows_keep_zero():
    t = [0, 4000, 8000, 0, 4000, 8000, 0]
    out = pylist(_core.segment_trajectory_presorted(f64([0.0] * 7), f64([0.0] * 7), f64(t), [(3, 6), (1, 3)],
                                                    SC("observation_gap")))
    assert out == [0, 0, 1, 0, 1, 2, 0]
    assert pa.array(_core.segment_trajectory_presorted(f64([]), f64([]), f64([]), [], SC())).type == pa.uint32()


def test_indexed_invalid_rows_repeat_the_previous_label():
    lat = pa.array([None, 0.0, 0.0, None, 0.0, math.nan, 0.0])
    t = ms([0, 0, 4_000_000, 5_000_000, 9_000_000, 9_500_000, 0])
    # user: rows 0 (null, first -> 0), 1, 2, 3 (null -> label of 2), 4, 5 (NaN -> label of 4); row 6 nobody
    out = pylist(_core.segment_trajectory_indexed(lat, f64([0.0] * 7), t, u64([0, 1, 2, 3, 4, 5]), u64([6]),
                                                  SC("observation_gap")))
    assert out == [0, 0, 1, 1, 2, 2, 0]


def test_indexed_over_permuted_rows_equals_presorted():
    rng = np.random.default_rng(2)
    sizes = [25, 0, 1, 40]
    n = sum(sizes)
    lat = np.cumsum(rng.choice([0.0, 5.0, 300.0, 2000.0], n) * M)
    lon = np.cumsum(rng.normal(0, 1e-3, n))
    t_ms = np.cumsum(rng.choice([1000, 60_000, 900_000, 4_000_000], n)).astype(np.int64)
    buckets = rng.integers(0, 3, n).astype(np.int64)
    ends = np.cumsum(sizes)
    ranges = [(int(e - s), int(e)) for s, e in zip(sizes, ends)]
    perm = rng.permutation(n)
    inverse = np.argsort(perm)
    for method in ["angle_change", "observation_gap", "speed", "stop", "value_change"]:
        config = SC(method, gap_s=1800.0, speed_min_kmh=1.0, speed_max_kmh=50.0, stop_radius_km=0.3,
                    stop_minutes_for_a_stop=5.0)
        pre = pylist(_core.segment_trajectory_presorted(f64(lat), f64(lon), f64(t_ms / 1000.0), ranges, config,
                                                        buckets))
        idx = pylist(_core.segment_trajectory_indexed(f64(lat[perm]), f64(lon[perm]), ms(t_ms[perm]), u64(inverse),
                                                      u64(ends), config, buckets[perm]))
        assert [idx[inverse[r]] for r in range(n)] == pre, method


def test_bucket_ids_errors():
    col = f64([0.0, 0.0])
    with pytest.raises(TypeError, match="argument 'bucket_ids'"):
        _core.segment_trajectory_presorted(col, col, col, [(0, 2)], SC(), np.array([1.0, 2.0]))
    with pytest.raises(TypeError, match="argument 'bucket_ids'"):
        _core.segment_trajectory_presorted(col, col, col, [(0, 2)], SC(), np.zeros((2, 1), dtype=np.int64))
    with pytest.raises(TypeError, match="^The given array is not contiguous or is misaligned.$"):
        _core.segment_trajectory_presorted(col, col, col, [(0, 2)], SC(), np.arange(4, dtype=np.int64)[::2])
    with pytest.raises(ValueError, match="^bucket_ids must have the same length as latitudes$"):
        _core.segment_trajectory_presorted(col, col, col, [(0, 2)], SC(), np.arange(1, dtype=np.int64))
    with pytest.raises(ValueError, match="^bucket_ids must have the same length as latitudes$"):
        _core.segment_trajectory_indexed(col, col, ms([0, 0]), u64([0, 1]), u64([2]), SC(),
                                         np.arange(3, dtype=np.int64))


def test_layout_errors():
    col = f64([0.0, 0.0])
    with pytest.raises(ValueError, match="^ranges must not overlap$"):
        _core.segment_trajectory_presorted(col, col, col, [(0, 2), (1, 2)], SC())
    with pytest.raises(ValueError, match="^sorted_indices must not repeat a row$"):
        _core.segment_trajectory_indexed(col, col, ms([0, 0]), u64([0, 0]), u64([1, 2]), SC())
    with pytest.raises(ValueError, match="^range end must be within coordinate array bounds$"):
        _core.segment_trajectory_presorted(col, col, f64([0.0]), [(0, 2)], SC())
    with pytest.raises(TypeError, match="argument 'config'"):
        _core.segment_trajectory_presorted(col, col, col, [(0, 2)], _core.FilterConfig())
    with pytest.raises(ValueError, match="^range ends must be monotonically non-decreasing$"):
        _core.segment_trajectory_indexed(col, col, ms([0, 0]), u64([0, 1]), u64([2, 1]), SC())
