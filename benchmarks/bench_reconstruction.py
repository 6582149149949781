"""Reconstruction and comparison kernels against their Python baselines, at
pool size 1 and all cores.

    PYTHONPATH=<dev build site> python benchmarks/bench_reconstruction.py

- `interpolate_trajectory_presorted` (linear, cubic_spline) vs per-user
  `numpy.interp` / scipy `CubicSpline(bc_type="natural")` at the gap points;
- `trajectory_distance` (dtw) vs an anti-diagonal NumPy DTW (and
  `dtaidistance` when it is installed; it works in the plane, so it is only a
  speed reference);
- `cluster_trajectory_shape_signatures` vs scikit-learn `DBSCAN` on the same
  float32 rows;
- `nearest_event_within_window` vs `numpy.searchsorted` windows with a NumPy
  Haversine per query, and scikit-learn's `BallTree` (haversine) with its
  32 nearest events filtered by time.

Each pool size runs in a child interpreter (the pool is sized once per
process). Each timing is the best of a few runs.
"""
from __future__ import annotations

import argparse

import numpy as np
import pyarrow as pa
from timing import best_of, pool_sizes, run_child

R_KM = 6371008.8 / 1000
DEG = np.pi / 180


def haversine_km(lat1, lng1, lat2, lng2):
    h = np.sin((lat2 - lat1) * DEG / 2) ** 2 + np.cos(lat1 * DEG) * np.cos(lat2 * DEG) * np.sin((lng2 - lng1) * DEG / 2) ** 2
    return 2 * np.arcsin(np.sqrt(np.clip(h, 0, 1))) * R_KM


def users(rng, n_users, per_user):
    n = n_users * per_user
    lat = 45 + np.cumsum(rng.normal(0, 0.001, n))
    lng = 7 + np.cumsum(rng.normal(0, 0.001, n))
    t = np.cumsum(rng.integers(60, 7200, n)) * 1000
    ends = np.arange(1, n_users + 1, dtype=np.uint64) * per_user
    return lat, lng, t, ends


def per_user_gap_points(lat, lng, t_ms, ends, rate, spline):
    from scipy.interpolate import CubicSpline

    out = []
    start = 0
    for end in ends.tolist():
        t = t_ms[start:end] / 1000
        gaps = np.diff(t) > rate
        t_new = t[:-1][gaps] + rate
        if spline:
            out.append((CubicSpline(t, lat[start:end], bc_type="natural")(t_new),
                        CubicSpline(t, lng[start:end], bc_type="natural")(t_new)))
        else:
            out.append((np.interp(t_new, t, lat[start:end]), np.interp(t_new, t, lng[start:end])))
        start = end
    return out


def numpy_dtw(a, b):
    d = haversine_km(a[0][:, None], a[1][:, None], b[0][None, :], b[1][None, :])
    n, m = d.shape
    D = np.full((n + 1, m + 1), np.inf)
    D[0, 0] = 0.0
    for k in range(2, n + m + 1):  # anti-diagonals i + j = k
        i = np.arange(max(1, k - m), min(n, k - 1) + 1)
        j = k - i
        D[i, j] = d[i - 1, j - 1] + np.minimum(np.minimum(D[i - 1, j], D[i, j - 1]), D[i - 1, j - 1])
    return D[n, m]


def searchsorted_nearest(q_lat, q_lng, q_t, r_lat, r_lng, r_t, r_idx, window):
    lo = np.searchsorted(r_t, q_t - window, side="left")
    hi = np.searchsorted(r_t, q_t + window, side="right")
    index = np.full(len(q_t), -1, dtype=np.int64)
    dist = np.full(len(q_t), np.inf)
    for i in range(len(q_t)):
        if hi[i] > lo[i]:
            d = haversine_km(q_lat[i], q_lng[i], r_lat[lo[i]:hi[i]], r_lng[lo[i]:hi[i]]) * 1000
            k = int(np.argmin(d))
            index[i], dist[i] = r_idx[lo[i] + k], d[k]
    return index, dist


def ball_tree_nearest(q_lat, q_lng, q_t, r_lat, r_lng, r_t, r_idx, window, k=32):
    from sklearn.neighbors import BallTree

    tree = BallTree(np.radians(np.column_stack([r_lat, r_lng])), metric="haversine")
    dist, idx = tree.query(np.radians(np.column_stack([q_lat, q_lng])), k=k)
    inside = np.abs(r_t[idx] - q_t[:, None]) <= window
    first = np.where(inside.any(axis=1), inside.argmax(axis=1), -1)
    rows = np.arange(len(q_t))
    return np.where(first >= 0, r_idx[idx[rows, first]], -1), np.where(first >= 0, dist[rows, first] * R_KM * 1000, np.inf)


def line(name, ours, base, base_name):
    print(f"{name:<34} trekora {ours:8.4f} s   {base_name:<12} {base:8.4f} s   speed-up {base / ours:6.1f}x", flush=True)


def measure(args) -> None:
    from trekora import _core

    rng = np.random.default_rng(0)
    lat, lng, t, ends = users(rng, args.users, args.per_user)
    cols = (pa.array(lat), pa.array(lng), pa.array(t), pa.array(ends))
    for method, spline in [("linear", False), ("cubic_spline", True)]:
        config = _core.InterpolationConfig(method=method, sampling_rate_s=3600.0)
        ours = best_of(args.repeat, lambda: _core.interpolate_trajectory_presorted(*cols, config))
        base = best_of(1, lambda: per_user_gap_points(lat, lng, t, ends, 3600.0, spline))
        line(f"interpolate {method} {args.users:,} users", ours, base, "scipy" if spline else "numpy.interp")

    n = args.dtw_points
    a = (lat[:n].copy(), lng[:n].copy())
    b = (lat[n:2 * n].copy(), lng[n:2 * n].copy())
    cfg = _core.DistanceConfig("dtw")
    arrays = [pa.array(x) for x in (*a, *b)]
    ours = best_of(args.repeat, lambda: _core.trajectory_distance(*arrays, cfg))
    assert np.isclose(_core.trajectory_distance(*arrays, cfg), numpy_dtw(a, b))
    line(f"dtw {n:,} x {n:,}", ours, best_of(1, lambda: numpy_dtw(a, b)), "numpy")
    try:
        from dtaidistance import dtw_ndim

        series = (np.column_stack(a), np.column_stack(b))
        line(f"dtw {n:,} x {n:,}", ours, best_of(args.repeat, lambda: dtw_ndim.distance_fast(*series)), "dtaidistance")
    except ImportError:
        print("dtaidistance not installed: skipped", flush=True)

    from sklearn.cluster import DBSCAN

    rows = np.concatenate([rng.uniform(0, 1, (40, 10))[rng.integers(0, 40, args.rows)] + rng.normal(0, 0.02, (args.rows, 10))])
    rows32 = rows.astype(np.float32)
    flat = rows32.astype(np.float64).ravel()
    fits = []
    base = best_of(1, lambda: fits.append(DBSCAN(eps=0.08, min_samples=5, algorithm="kd_tree").fit(rows32)))
    assert np.array_equal(_core.cluster_trajectory_shape_signatures(flat, 10, 0.08, 5), fits[0].labels_)
    ours = best_of(args.repeat, lambda: _core.cluster_trajectory_shape_signatures(flat, 10, 0.08, 5))
    line(f"DBSCAN {args.rows:,} rows x 10", ours, base, "scikit-learn")

    nq, nr = args.queries, args.queries // 2
    q = (rng.uniform(45, 46, nq), rng.uniform(7, 8, nq), rng.integers(0, 86_400_000, nq))
    r_t = np.sort(rng.integers(0, 86_400_000, nr))
    r = (rng.uniform(45, 46, nr), rng.uniform(7, 8, nr), r_t, np.arange(nr, dtype=np.int64))
    window = 600_000
    ours = best_of(args.repeat, lambda: _core.nearest_event_within_window(*q, *r, window))
    assert np.array_equal(_core.nearest_event_within_window(*q, *r, window)[0], searchsorted_nearest(*q, *r, window)[0])
    line(f"nearest event {nq:,} queries", ours, best_of(1, lambda: searchsorted_nearest(*q, *r, window)), "searchsorted")
    line(f"nearest event {nq:,} queries", ours, best_of(1, lambda: ball_tree_nearest(*q, *r, window)), "BallTree")


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--users", type=int, default=20_000)
    parser.add_argument("--per-user", type=int, default=50)
    parser.add_argument("--dtw-points", type=int, default=2_000)
    parser.add_argument("--rows", type=int, default=50_000)
    parser.add_argument("--queries", type=int, default=200_000)
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--child", action="store_true", help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.child:
        measure(args)
        return
    for threads in pool_sizes():
        print(f"--- pool size {threads} ---", flush=True)
        run_child(__file__, ["--users", args.users, "--per-user", args.per_user, "--dtw-points", args.dtw_points,
                             "--rows", args.rows, "--queries", args.queries, "--repeat", args.repeat], threads)


if __name__ == "__main__":
    main()
