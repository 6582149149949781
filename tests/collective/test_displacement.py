"""Square displacement and its population mean against a brute-force Python
rendering of the per-user lag scan."""
import math
import textwrap

import numpy as np
import pyarrow as pa
import pytest

from trekora import _core

K = 0.017453292519943295
ONE_DEGREE_KM = math.pi * 6371.0088 / 180


def square_km2(lat0, lng0, lat1, lng1):
    p0, p1 = lat0 * K, lat1 * K
    a = math.sin((p1 - p0) / 2) ** 2 + math.cos(p0) * math.cos(p1) * math.sin((lng1 * K - lng0 * K) / 2) ** 2
    d = 2 * math.asin(math.sqrt(min(a, 1.0))) * 6371008.8 / 1000
    return d * d


def test_square_displacement():
    assert _core.square_displacement_km2(0, 0, 0, 1) == pytest.approx(ONE_DEGREE_KM**2, rel=1e-14)
    assert _core.square_displacement_km2(0.0, 0.0, 0.0, 1.0) == pytest.approx(12364.346, abs=1e-3)
    assert _core.square_displacement_km2(45.5, 7.25, 45.5, 7.25) == 0.0
    assert math.isnan(_core.square_displacement_km2(math.nan, 0, 0, 0))
    assert math.isnan(_core.square_displacement_km2(0, 0, math.inf, 0))
    # Rounding lifts the Haversine term above 1 for these antipodes: the
    # answer is the squared half circumference, not NaN.
    antipodal = _core.square_displacement_km2(21.638421362768, 178.2347418847167, -21.638421362768, 358.2347418847167)
    assert antipodal == pytest.approx((math.pi * 6371.0088) ** 2, rel=1e-12)
    with pytest.raises(TypeError, match="lng_t"):
        _core.square_displacement_km2(0, 0, 0, "1")


def msd_oracle(lat, lng, t_ms, indices, ends, delta_s):
    total, count, start = 0.0, 0, 0
    for end in ends:
        usable = []
        for row in indices[start:end]:
            if lat[row] is None or lng[row] is None or t_ms[row] is None:
                continue
            seconds = t_ms[row] / 1000.0
            if all(math.isfinite(v) for v in (lat[row], lng[row], seconds)):
                usable.append((row, seconds))
        start = end
        if not usable:
            continue
        origin, t0 = usable[0]
        last = origin
        for row, seconds in usable:
            if not seconds <= t0 + delta_s:
                break
            last = row
        total += square_km2(lat[origin], lng[origin], lat[last], lng[last])
        count += 1
    return 0.0 if count == 0 else total / count


def msd(lat, lng, t_ms, indices, ends, delta_s):
    return _core.mean_square_displacement_indexed(
        pa.array(lat, pa.float64()), pa.array(lng, pa.float64()), pa.array(t_ms, pa.int64()),
        pa.array(indices, pa.uint64()), pa.array(ends, pa.uint64()), delta_s,
    )


def random_users(seed, n=3000, users=200):
    rng = np.random.default_rng(seed)
    lat = [None if rng.random() < 0.03 else float(v) for v in rng.uniform(-60, 60, n)]
    lng = [None if rng.random() < 0.03 else float(v) for v in rng.uniform(-170, 170, n)]
    lat = [math.nan if (v is not None and rng.random() < 0.02) else v for v in lat]
    t_ms = [None if rng.random() < 0.03 else int(v) for v in rng.integers(0, 10_000_000, n)]
    indices = [int(v) for v in rng.permutation(n)]
    # Times ordered within each user, mostly: sort each user's rows by time.
    cuts = sorted(int(v) for v in rng.integers(0, n, users - 1))
    ends = cuts + [n]
    start = 0
    for end in ends:
        block = indices[start:end]
        block.sort(key=lambda r: (t_ms[r] is None, t_ms[r] or 0))
        if rng.random() < 0.2:
            block.reverse()  # a user whose times run backwards
        indices[start:end] = block
        start = end
    return lat, lng, t_ms, indices, ends


@pytest.mark.parametrize("delta_s", [0.0, 1.0, 900.0, 3600.0, 1e5, math.inf])
def test_mean_square_displacement_against_brute_force(delta_s):
    data = random_users(4)
    assert msd(*data, delta_s) == pytest.approx(msd_oracle(*data, delta_s), rel=1e-12)


def test_lag_scan_cases():
    lat = [0.0, 0.0, 0.0, 0.0, 0.0]
    lng = [0.0, 1.0, 2.0, 0.5, 3.0]
    # One user: times 0, 10, 20 s, then back to 5 s, then 30 s.
    t = [0, 10_000, 20_000, 5_000, 30_000]
    rows = [0, 1, 2, 3, 4]
    assert msd(lat, lng, t, rows, [5], 0.0) == 0.0
    assert msd(lat, lng, t, rows, [5], 15.0) == pytest.approx(ONE_DEGREE_KM**2, rel=1e-12)
    # The row back within the lag after an exceeding one is never considered.
    assert msd(lat, lng, t, [0, 2, 3], [3], 12.0) == 0.0
    assert msd(lat, lng, t, rows, [5], math.inf) == pytest.approx((3 * ONE_DEGREE_KM) ** 2, rel=1e-12)
    # Several rows at the origin's time with a zero lag: the last of them.
    assert msd(lat, lng, [0, 0, 1, 0, 0], [0, 1, 2], [3], 0.0) == pytest.approx(ONE_DEGREE_KM**2, rel=1e-12)


def test_unusable_rows_and_users():
    lat = [None, math.nan, 0.0, 0.0, 0.0]
    lng = [0.0, 0.0, 0.0, 2.0, 9.0]
    t = [0, 0, 1_000, 2_000, None]
    # The first two rows are unusable, so row 2 is the origin; row 4 has no time.
    assert msd(lat, lng, t, [0, 1, 2, 3, 4], [5], math.inf) == pytest.approx((2 * ONE_DEGREE_KM) ** 2, rel=1e-12)
    # Users without usable rows do not count; empty users neither.
    assert msd(lat, lng, t, [0, 1, 4, 2, 3], [0, 3, 3, 5], 10.0) == pytest.approx((2 * ONE_DEGREE_KM) ** 2, rel=1e-12)
    assert msd(lat, lng, t, [0, 1], [2], 10.0) == 0.0
    assert msd([], [], [], [], [], 10.0) == 0.0


@pytest.mark.parametrize("delta_s", [-1.0, -math.inf, math.nan])
def test_a_negative_or_nan_lag_is_refused(delta_s):
    # Such a lag would make every user's displacement 0 and report it as a
    # measurement.
    with pytest.raises(ValueError, match="^delta_s must be non-negative$"):
        msd([0.0], [0.0], [0], [0], [1], delta_s)


@pytest.mark.parametrize(
    "arguments, error, message",
    [
        (dict(latitudes=pa.array([1], pa.int64())), ValueError, "^expected float64 Arrow array for latitudes$"),
        (dict(timestamps_ms=pa.array([0.0])), ValueError, "^expected int64 Arrow array for timestamps_ms$"),
        (dict(longitudes=pa.array([0.0, 1.0])), ValueError, "^latitudes and longitudes must have the same length$"),
        (dict(timestamps_ms=pa.array([0, 1])), ValueError,
         "^latitudes, longitudes, and time values must have the same length$"),
        (dict(indices=pa.array([0], pa.int64())), ValueError, "^expected uint64 Arrow index array$"),
        (dict(ends=pa.array([None], pa.uint64())), ValueError, "^Arrow index arrays must not contain nulls$"),
        (dict(ends=pa.array([1, 0], pa.uint64())), ValueError, "^range ends must be monotonically non-decreasing$"),
        (dict(ends=pa.array([2], pa.uint64())), ValueError, "^range end must be within index array bounds$"),
        (dict(indices=pa.array([1], pa.uint64()), ends=pa.array([0], pa.uint64())), ValueError,
         "^index must be within coordinate array bounds$"),
        (dict(delta_s="1"), TypeError, "delta_s"),
        (dict(ends=[1]), ValueError, "^Expected object with __arrow_c_array__ method or implementing buffer protocol.$"),
        # The columns are checked before the lag.
        (dict(latitudes=pa.array([1], pa.int64()), delta_s=-1.0), ValueError, "^expected float64 Arrow array for latitudes$"),
    ],
)
def test_refusals_in_order(arguments, error, message):
    base = dict(
        latitudes=pa.array([0.0]), longitudes=pa.array([0.0]), timestamps_ms=pa.array([0]),
        indices=pa.array([0], pa.uint64()), ends=pa.array([1], pa.uint64()), delta_s=1.0,
    )
    base.update(arguments)
    with pytest.raises(error, match=message):
        _core.mean_square_displacement_indexed(**base)


def test_same_result_on_1_and_4_threads(with_threads):
    script = textwrap.dedent(
        """
        import numpy as np, pyarrow as pa
        from trekora import _core
        rng = np.random.default_rng(3)
        n = 500_000
        lat = pa.array(rng.uniform(-60, 60, n)); lng = pa.array(rng.uniform(-170, 170, n))
        t = pa.array(np.sort(rng.integers(0, 10**9, n)))
        idx = pa.array(np.arange(n, dtype=np.uint64))
        ends = np.sort(rng.integers(0, n, 20_000)).astype(np.uint64); ends[-1] = n
        print(repr(_core.mean_square_displacement_indexed(lat, lng, t, idx, pa.array(ends), 3600.0)))
        """
    )
    assert with_threads(script, 1) == with_threads(script, 4)
