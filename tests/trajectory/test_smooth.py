"""Constant-velocity Kalman smoothing with the backward pass."""
import numpy as np
import pyarrow as pa
import pytest

from trekora import _core

from .tracks import arrow_np, f64, i64, random_users, shuffled_indexed, u64

R_KM = 6371.0088
DEG = np.pi / 180


def kalman_rts(z, t, q, r):
    """The textbook filter and Rauch-Tung-Striebel pass with numpy matrices."""
    n = len(z)
    if n < 2:
        return np.array(z, dtype=float)
    x = np.array([z[0], 0.0])
    P = np.array([[r, 0.0], [0.0, 1e6]])
    xs_f, Ps_f, xs_p, Ps_p, Fs = [x], [P], [x], [P], [np.eye(2)]
    H = np.array([[1.0, 0.0]])
    for k in range(1, n):
        dt = max(t[k] - t[k - 1], 1e-6)
        F = np.array([[1.0, dt], [0.0, 1.0]])
        Q = q * np.array([[dt**3 / 3, dt**2 / 2], [dt**2 / 2, dt]])
        xp = F @ x
        Pp = F @ P @ F.T + Q
        S = (H @ Pp @ H.T)[0, 0] + r
        K = (Pp @ H.T / S)[:, 0]
        x = xp + K * (z[k] - xp[0])
        P = (np.eye(2) - np.outer(K, H[0])) @ Pp
        xs_f.append(x), Ps_f.append(P), xs_p.append(xp), Ps_p.append(Pp), Fs.append(F)
    xs = [None] * n
    xs[-1] = xs_f[-1]
    for k in range(n - 2, -1, -1):
        C = Ps_f[k] @ Fs[k + 1].T @ np.linalg.inv(Ps_p[k + 1])
        xs[k] = xs_f[k] + C @ (xs[k + 1] - xs_p[k + 1])
    return np.array([s[0] for s in xs])


def smooth_reference(lats, lngs, t, q_std, r_std):
    lats, lngs = np.asarray(lats, float), np.asarray(lngs, float)
    if len(lats) <= 1:
        return lats, lngs
    c = np.cos(np.mean(lats) * DEG)
    y = lats * DEG * R_KM
    x = lngs * DEG * R_KM * c
    xs = kalman_rts(x, t, q_std**2, r_std**2)
    ys = kalman_rts(y, t, q_std**2, r_std**2)
    return ys / R_KM / DEG, xs / (c * R_KM) / DEG


def smooth_presorted(lats, lngs, times, ends, **config):
    lat, lng = _core.smooth_trajectory_presorted(
        f64(lats), f64(lngs), i64(times), u64(ends), _core.SmoothConfig(**config)
    )
    return arrow_np(lat), arrow_np(lng)


@pytest.mark.parametrize("q_std, r_std", [(0.05, 0.1), (0.5, 0.02), (0.001, 1.0)])
def test_matches_an_independent_filter_and_backward_pass(q_std, r_std):
    rng = np.random.default_rng(17)
    lats, lngs, times, ends = random_users(rng, 20, max_points=30)
    times[5] = times[4]  # a repeated time is filtered with dt = 1e-6
    ends_list = ends.tolist()
    lat, lng = smooth_presorted(lats, lngs, times, ends, process_noise_std_km=q_std, measurement_noise_std_km=r_std)
    assert len(lat) == ends_list[-1]
    start = 0
    for end in ends_list:
        want_lat, want_lng = smooth_reference(lats[start:end], lngs[start:end], times[start:end] / 1000, q_std, r_std)
        np.testing.assert_allclose(lat[start:end], want_lat, rtol=0, atol=1e-8)
        np.testing.assert_allclose(lng[start:end], want_lng, rtol=0, atol=1e-8)
        start = end


def test_zero_measurement_noise_leaves_positions_alone():
    rng = np.random.default_rng(2)
    lats, lngs, times, ends = random_users(rng, 5, max_points=20)
    lat, lng = smooth_presorted(lats, lngs, times, ends, measurement_noise_std_km=0.0)
    np.testing.assert_allclose(lat, lats[: len(lat)], atol=1e-9)
    np.testing.assert_allclose(lng, lngs[: len(lng)], atol=1e-9)


def test_a_track_across_the_antimeridian_stays_there():
    lngs = [179.8, 179.9, -179.95, -179.85, -179.7]
    lat, lng = smooth_presorted([0.0, 0.001, 0.002, 0.003, 0.004], lngs, [0, 60_000, 120_000, 180_000, 240_000], [5])
    assert np.all(np.abs(lng) > 179.5), lng
    assert np.all(np.abs(lng) <= 180.0)
    # Away from the antimeridian the same shape smooths to the same offsets.
    shifted = smooth_presorted([0.0, 0.001, 0.002, 0.003, 0.004], [(v + 360) % 360 - 100 for v in lngs],
                               [0, 60_000, 120_000, 180_000, 240_000], [5])[1]
    np.testing.assert_allclose((lng + 360) % 360 - 100, shifted, atol=1e-7)


def test_single_point_users_and_rows_after_the_last_end():
    lat, lng = smooth_presorted([1.5, 2.0, 3.0], [4.5, 5.0, 6.0], [0, 1000, 2000], [1, 1, 2])
    assert lat[0] == 1.5 and lng[0] == 4.5 and len(lat) == 2
    assert [len(c) for c in _core.smooth_trajectory_presorted(f64([1.0]), f64([1.0]), i64([0]), u64([]), _core.SmoothConfig())] == [0, 0]


def test_indexed_leaves_uncovered_and_dropped_rows_nan():
    lats = pa.array([1.0, 2.0, None, 4.0, 5.0, float("inf")], pa.float64())
    times = pa.array([0, 1000, 2000, None, 4000, 5000], pa.int64())
    lat, lng = _core.smooth_trajectory_indexed(
        lats, f64([1.0, 2.0, 3.0, 4.0, 5.0, 6.0]), times, u64([0, 1, 2, 3, 5, 4]), u64([3, 5]), _core.SmoothConfig()
    )
    lat, lng = arrow_np(lat), arrow_np(lng)
    assert len(lat) == 6
    assert np.isnan(lat[[2, 3, 4, 5]]).all() and np.isnan(lng[[2, 3, 4, 5]]).all()
    # Row 4 is not covered by any user's positions (index 4 lies past the last end).
    want_lat, want_lng = smooth_reference([1.0, 2.0], [1.0, 2.0], [0.0, 1.0], 0.05, 0.1)
    np.testing.assert_allclose(lat[[0, 1]], want_lat, atol=1e-9)


def test_indexed_equals_presorted_scattered_back_to_rows():
    rng = np.random.default_rng(23)
    lats, lngs, times, ends = random_users(rng, 30, max_points=15)
    config = _core.SmoothConfig(process_noise_std_km=0.2)
    want = _core.smooth_trajectory_presorted(f64(lats), f64(lngs), i64(times), u64(ends), config)
    s_lats, s_lngs, s_times, indices, ends = shuffled_indexed(rng, lats, lngs, times, ends)
    got = _core.smooth_trajectory_indexed(f64(s_lats), f64(s_lngs), i64(s_times), u64(indices), u64(ends), config)
    for g, w in zip(got, want):
        np.testing.assert_array_equal(arrow_np(g)[indices], arrow_np(w))


@pytest.mark.parametrize(
    "call, error, message",
    [
        (lambda: _core.smooth_trajectory_presorted(f64([0.0]), f64([0.0]), i64([0]), u64([1]), _core.InterpolationConfig()),
         TypeError, "argument 'config'"),
        (lambda: _core.smooth_trajectory_presorted(f64([0.0]), f64([0.0, 1.0]), i64([0]), u64([1]), _core.SmoothConfig()),
         ValueError, "latitudes and longitudes must have the same length"),
        (lambda: _core.smooth_trajectory_presorted(pa.array([None], pa.float64()), f64([0.0]), i64([0]), u64([1]), _core.SmoothConfig()),
         ValueError, "Arrow array for latitudes must not contain nulls"),
        (lambda: _core.smooth_trajectory_indexed(f64([0.0]), f64([0.0]), i64([0]), u64([0]), u64([1, 0]), _core.SmoothConfig()),
         ValueError, "range ends must be monotonically non-decreasing"),
        (lambda: _core.smooth_trajectory_indexed(f64([0.0]), f64([0.0]), i64([0]), pa.array([0], pa.int64()), u64([1]), _core.SmoothConfig()),
         ValueError, "expected uint64 Arrow index array"),
    ],
)
def test_errors(call, error, message):
    with pytest.raises(error, match=message):
        call()
