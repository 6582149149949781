"""Gap filling: one point per gap longer than the sampling rate."""
import math

import numpy as np
import pyarrow as pa
import pytest
from scipy.interpolate import CubicSpline

from trekora import _core

from .tracks import DEG, EARTH_RADIUS_M, Xoshiro256pp, arrow_np, f64, haversine_km, i64, random_users, shuffled_indexed, u64


def presorted(lats, lngs, times_ms, ends, **config):
    return _core.interpolate_trajectory_presorted(
        f64(lats), f64(lngs), i64(times_ms), u64(ends), _core.InterpolationConfig(**config)
    )


def columns(result):
    lat, lng, t, users = result
    return arrow_np(lat), arrow_np(lng), arrow_np(t), users


def test_one_point_per_gap_at_rate_after_the_earlier_observation():
    lat, lng, t, users = columns(presorted([10.0, 20.0], [30.0, 50.0], [0, 10_000_000], [2], sampling_rate_s=3600.0))
    assert t.tolist() == [0, 3_600_000, 10_000_000]
    np.testing.assert_allclose(lat, [10.0, 13.6, 20.0])
    np.testing.assert_allclose(lng, [30.0, 37.2, 50.0])
    assert users.dtype == np.uint64 and users.tolist() == [0, 0, 0]


@pytest.mark.parametrize(
    "gap_ms, inserted",
    [(3_600_000, False), (3_600_001, True), (1, False)],
)
def test_a_gap_must_exceed_the_rate(gap_ms, inserted):
    _, _, t, _ = columns(presorted([0.0, 1.0], [0.0, 1.0], [0, gap_ms], [2]))
    assert (len(t) == 3) == inserted


@pytest.mark.parametrize("rate", [0.0, -5.0, math.nan, math.inf, -math.inf])
@pytest.mark.parametrize("layout", ["presorted", "indexed"])
def test_a_rate_that_is_not_positive_and_finite_is_refused(rate, layout):
    config = _core.InterpolationConfig(sampling_rate_s=rate)
    with pytest.raises(ValueError, match="sampling_rate_s"):
        if layout == "presorted":
            _core.interpolate_trajectory_presorted(f64([0.0, 1.0]), f64([0.0, 1.0]), i64([0, 10**7]), u64([2]), config)
        else:
            _core.interpolate_trajectory_indexed(
                f64([0.0, 1.0]), f64([0.0, 1.0]), i64([0, 10**7]), u64([0, 1]), u64([2]), config
            )


def test_natural_cubic_spline_matches_scipy():
    rng = np.random.default_rng(3)
    n = 9
    t_s = np.cumsum(rng.uniform(500, 8000, n))
    t_s = np.round(t_s * 1000) / 1000
    lats = 40 + rng.normal(0, 0.05, n)
    lngs = 9 + rng.normal(0, 0.05, n)
    rate = 1200.0
    lat, lng, t, _ = columns(
        presorted(lats, lngs, np.round(t_s * 1000).astype(np.int64), [n], method="cubic_spline", sampling_rate_s=rate)
    )
    spline_lat = CubicSpline(t_s, lats, bc_type="natural")
    spline_lng = CubicSpline(t_s, lngs, bc_type="natural")
    gaps = np.diff(t_s) > rate
    inserted = ~np.isin(t, np.round(t_s * 1000).astype(np.int64))
    assert inserted.sum() == gaps.sum() > 3
    t_new = t_s[:-1][gaps] + rate
    np.testing.assert_allclose(lat[inserted], spline_lat(t_new), rtol=0, atol=1e-9)
    np.testing.assert_allclose(lng[inserted], spline_lng(t_new), rtol=0, atol=1e-9)


def test_cubic_spline_with_three_distinct_times_is_linear():
    lats, lngs, times = [0.0, 1.0, 3.0, 2.0], [0.0, 2.0, 1.0, 5.0], [0, 10_000_000, 10_000_000, 30_000_000]
    spline = columns(presorted(lats, lngs, times, [4], method="cubic_spline"))
    linear = columns(presorted(lats, lngs, times, [4], method="linear"))
    for a, b in zip(spline[:3], linear[:3]):
        np.testing.assert_array_equal(a, b)


def kinematic_reference(v_before, t_before, v_prev, t_prev, v_cur, t_cur, tau):
    """The cubic from (t_prev, v_prev) with the previous segment's velocity that
    reaches v_cur at t_cur with the gap's mean velocity, solved by numpy."""
    T = t_cur - t_prev
    v0 = (v_prev - v_before) / (t_prev - t_before)
    d = v_cur - v_prev
    # p(s) = v_prev + v0 s + a s²/2 + j s³/6; p(T) = v_cur, p'(T) = d / T.
    a, j = np.linalg.solve([[T**2 / 2, T**3 / 6], [T, T**2 / 2]], [d - v0 * T, d / T - v0])
    return v_prev + v0 * tau + a * tau**2 / 2 + j * tau**3 / 6


def test_kinematic_continues_the_previous_segment():
    lats = [45.0, 45.01, 45.03]
    lngs = [7.0, 7.02, 7.01]
    times_s = [0.0, 600.0, 4600.0]
    rate = 1000.0
    lat, lng, t, _ = columns(
        presorted(lats, lngs, [int(x * 1000) for x in times_s], [3], method="kinematic", sampling_rate_s=rate)
    )
    assert t.tolist() == [0, 600_000, 1_600_000, 4_600_000]
    want_lat = kinematic_reference(lats[0], 0.0, lats[1], 600.0, lats[2], 4600.0, rate)
    want_lng = kinematic_reference(lngs[0], 0.0, lngs[1], 600.0, lngs[2], 4600.0, rate)
    assert lat[2] == pytest.approx(want_lat, abs=1e-10)
    assert lng[2] == pytest.approx(want_lng, abs=1e-10)
    # The same move with a speed limit it breaks is filled linearly.
    slow = columns(
        presorted(lats, lngs, [int(x * 1000) for x in times_s], [3], method="kinematic", sampling_rate_s=rate,
                  max_speed_kmh=0.5)
    )
    frac = rate / 4000.0
    assert slow[0][2] == pytest.approx(45.01 + 0.02 * frac)


def test_kinematic_first_gap_is_linear():
    args = ([45.0, 46.0, 46.5], [7.0, 7.5, 8.0], [0, 10_000_000, 20_000_000], [3])
    kin = columns(presorted(*args, method="kinematic"))
    lin = columns(presorted(*args, method="linear"))
    assert kin[0][1] == lin[0][1] and kin[1][1] == lin[1][1]


def random_walk_reference(lat_lin, lng_lin, step_std_km, gen):
    u1 = gen.uniform(1.0)
    u2 = gen.uniform(1.0)
    bearing = gen.uniform(360.0)
    z = math.sqrt(-2 * math.log(max(u1, 1e-12))) * math.cos(6.283185307179586 * u2)
    delta = step_std_km * abs(z) * 1000 / EARTH_RADIUS_M
    phi1, lam1, theta = lat_lin * DEG, lng_lin * DEG, bearing * DEG
    phi2 = math.asin(math.sin(phi1) * math.cos(delta) + math.cos(phi1) * math.sin(delta) * math.cos(theta))
    dlam = math.atan2(math.sin(theta) * math.sin(delta) * math.cos(phi1), math.cos(delta) - math.sin(phi1) * math.sin(phi2))
    return phi2 / DEG, math.fmod((lam1 + dlam) / DEG + 540, 360) - 180


def test_random_walk_draws_from_the_generator_of_seed_plus_user():
    # Two users with the same track; user k draws from the generator of seed + k.
    lats = [45.0, 45.2, 45.3] * 2
    lngs = [7.0, 7.1, 7.4] * 2
    times = [0, 10_000_000, 20_000_000] * 2
    seed = 2**64 - 1  # seed + 1 wraps to 0
    lat, lng, _, users = columns(
        presorted(lats, lngs, times, [3, 6], method="random_walk", step_std_km=2.5, seed=seed)
    )
    assert users.tolist() == [0] * 5 + [1] * 5
    frac = 3600 / 10000
    linear = [(45.0 + 0.2 * frac, 7.0 + 0.1 * frac), (45.2 + 0.1 * frac, 7.1 + 0.3 * frac)]
    for user, user_seed in [(0, seed), (1, 0)]:
        gen = Xoshiro256pp(user_seed)
        for gap, (lat_lin, lng_lin) in enumerate(linear):
            want = random_walk_reference(lat_lin, lng_lin, 2.5, gen)
            i = user * 5 + 1 + 2 * gap
            assert lat[i] == pytest.approx(want[0], abs=1e-12)
            assert lng[i] == pytest.approx(want[1], abs=1e-12)
    assert lat[1] != lat[6]  # users at different positions step differently
    again = columns(presorted(lats, lngs, times, [3, 6], method="random_walk", step_std_km=2.5, seed=seed))
    np.testing.assert_array_equal(lat, again[0])


def test_random_walk_without_a_step_is_linear():
    args = ([45.0, 45.2, 45.3], [7.0, 7.1, 7.4], [0, 10_000_000, 20_000_000], [3])
    walk = columns(presorted(*args, method="random_walk", step_std_km=0.0))
    lin = columns(presorted(*args))
    np.testing.assert_array_equal(walk[0], lin[0])
    np.testing.assert_array_equal(walk[1], lin[1])


@pytest.mark.parametrize("method", ["linear", "cubic_spline", "kinematic", "random_walk"])
def test_a_track_across_the_antimeridian_is_filled_across_it(method):
    lats = [0.0, 0.01, 0.02, 0.03, 0.04]
    lngs = [179.7, 179.9, -179.9, -179.7, -179.5]
    times = [0, 600_000, 1_200_000, 1_800_000, 2_400_000]
    lat, lng, t, _ = columns(presorted(lats, lngs, times, [5], method=method, sampling_rate_s=300.0))
    assert len(t) == 9
    inserted = lng[1::2]
    assert np.all(np.abs(inserted) >= 179.0), inserted
    assert np.all(np.abs(inserted) <= 180.0)
    # The point between 179.9 and -179.9 lies on the short way, within 0.2 degrees of both.
    assert haversine_km(lat[3], lng[3], lat[2], lng[2]) < 25


def test_indexed_drops_null_and_non_finite_rows_and_keeps_user_positions():
    lats = pa.array([0.0, None, 1.0, float("nan"), 2.0, 3.0], pa.float64())
    lngs = f64([0.0, 5.0, 1.0, 1.0, 2.0, 3.0])
    times = pa.array([0, 1000, 10_000_000, 5000, None, 20_000_000], pa.int64())
    # user 0: rows 0, 1, 2 (row 1 null); user 1: rows 3, 4 (both dropped); user 2: row 5
    result = _core.interpolate_trajectory_indexed(
        lats, lngs, times, u64([0, 1, 2, 3, 4, 5]), u64([3, 5, 6]), _core.InterpolationConfig()
    )
    lat, lng, t, users = columns(result)
    assert t.tolist() == [0, 3_600_000, 10_000_000, 20_000_000]
    assert users.tolist() == [0, 0, 0, 2]
    assert lat.tolist()[2:] == [1.0, 3.0]


def test_presorted_ignores_rows_after_the_last_end_and_empty_ends_give_empty_columns():
    _, _, t, users = columns(presorted([0.0, 1.0, 2.0], [0.0, 1.0, 2.0], [0, 1000, 2000], [2]))
    assert t.tolist() == [0, 1000]
    out = presorted([0.0], [0.0], [0], [])
    assert [len(c) for c in out] == [0, 0, 0, 0]
    assert pa.array(out[2]).type == pa.int64() and out[3].dtype == np.uint64


@pytest.mark.parametrize("method", ["linear", "cubic_spline", "kinematic", "random_walk"])
def test_indexed_equals_presorted(method):
    rng = np.random.default_rng(11)
    lats, lngs, times, ends = random_users(rng, 40)
    config = _core.InterpolationConfig(method=method, sampling_rate_s=1800.0, step_std_km=0.3, seed=5)
    want = _core.interpolate_trajectory_presorted(f64(lats), f64(lngs), i64(times), u64(ends), config)
    s_lats, s_lngs, s_times, indices, ends = shuffled_indexed(rng, lats, lngs, times, ends)
    got = _core.interpolate_trajectory_indexed(f64(s_lats), f64(s_lngs), i64(s_times), u64(indices), u64(ends), config)
    for a, b in zip(got[:3], want[:3]):
        np.testing.assert_array_equal(arrow_np(a), arrow_np(b))
    np.testing.assert_array_equal(got[3], want[3])
    assert len(want[3]) > len(times)


def test_observations_come_back_with_their_millisecond_values():
    times = [1_600_000_000_123, 1_600_000_000_124, 1_700_000_000_999]
    _, _, t, _ = columns(presorted([1.0, 2.0, 3.0], [1.0, 2.0, 3.0], times, [3]))
    assert t.tolist() == [times[0], times[1], times[1] + 3_600_000, times[2]]


CONFIG = _core.InterpolationConfig()


@pytest.mark.parametrize(
    "call, error, message",
    [
        (lambda: _core.interpolate_trajectory_presorted(f64([0.0]), f64([0.0]), i64([0]), u64([1]), "x"),
         TypeError, "argument 'config'"),
        (lambda: _core.interpolate_trajectory_presorted(f64([0.0]), f64([0.0, 1.0]), i64([0]), u64([1]), CONFIG),
         ValueError, "latitudes and longitudes must have the same length"),
        (lambda: _core.interpolate_trajectory_presorted(f64([0.0]), f64([0.0]), i64([0, 1]), u64([1]), CONFIG),
         ValueError, "latitudes, longitudes, and time values must have the same length"),
        (lambda: _core.interpolate_trajectory_presorted(f64([0.0]), f64([0.0]), pa.array([None], pa.int64()), u64([1]), CONFIG),
         ValueError, "Arrow array for timestamps_ms must not contain nulls"),
        (lambda: _core.interpolate_trajectory_presorted(f64([0.0]), f64([0.0]), i64([0]), u64([2]), CONFIG),
         ValueError, "range end must be within array bounds"),
        (lambda: _core.interpolate_trajectory_presorted(f64([0.0]), f64([0.0]), i64([0]), u64([1, 0]), CONFIG),
         ValueError, "range ends must be monotonically non-decreasing"),
        (lambda: _core.interpolate_trajectory_indexed(f64([0.0]), f64([0.0]), f64([0.0]), u64([0]), u64([1]), CONFIG),
         ValueError, "expected int64 Arrow array for timestamps_ms"),
        (lambda: _core.interpolate_trajectory_indexed(f64([0.0]), f64([0.0]), i64([0]), u64([1]), u64([1]), CONFIG),
         ValueError, "index must be within coordinate array bounds"),
        (lambda: _core.interpolate_trajectory_indexed(f64([0.0]), f64([0.0]), i64([0]), u64([0]), u64([2]), CONFIG),
         ValueError, "range end must be within index array bounds"),
        # The configuration is checked before any column type.
        (lambda: _core.interpolate_trajectory_indexed(f64([0.0]), f64([0.0]), f64([0.0]), u64([0]), u64([1]), None),
         TypeError, "argument 'config'"),
    ],
)
def test_errors(call, error, message):
    with pytest.raises(error, match=message):
        call()

