"""Trajectory preprocessing kernels against plain baselines, at pool size 1 and all cores.

    PYTHONPATH=<dev build site>[:<dir with shapely>] python benchmarks/bench_preprocessing.py

On 10^7 points over 10^5 users (random walks, one user after another):
- every function of the filter, stay, compression, segmentation, outlier and
  simplification families, presorted and indexed;
- a NumPy floor: one vectorised Haversine over all consecutive pairs, the
  least work any per-point kernel must do;
- the straightforward pure-Python renderings of the rules (tests/preprocessing
  /oracles.py) on a slice of whole users, checked equal to the module first,
  as the per-point cost of writing the rule by hand;
- `shapely.simplify` per user where shapely is importable, its kept points
  checked equal to those of `douglas_peucker` first;
- scikit-mobility's `filtering.filter`, `detection.stay_locations` and
  `compression.compress` on 10^6 points where it is importable (measured once,
  in the parent), with the results checked to agree first: the same kept rows
  except each user's last one (which that tool always keeps), the same stays
  as `include_last=True` (start, end and both medians), the same group
  representatives, for all but a few in 10^4 near-threshold cases (that tool
  measures on a slightly different sphere). Times carry a sub-second jitter
  so that a duration rarely equals a threshold exactly, where the two tools'
  comparisons differ.

The worker pool is sized once per process, so each pool size runs in a child
interpreter with TREKORA_NUM_THREADS set. Each timing is the best of a few runs.
"""
from __future__ import annotations

import argparse
import math
import os
import sys

import numpy as np
from timing import best_of, pool_sizes, run_child

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))


def walks(points: int, users: int, seed: int = 0):
    rng = np.random.default_rng(seed)
    sizes = np.full(users, points // users)
    sizes[: points - sizes.sum()] += 1
    ends = np.cumsum(sizes).astype(np.uint64)
    lat = 45 + np.cumsum(rng.choice([0.0, 2e-5, 2e-4, 2e-3], points) * rng.choice([-1, 1], points))
    lon = 7 + np.cumsum(rng.normal(0, 2e-4, points))
    t_ms = np.cumsum(rng.choice([1_000, 30_000, 60_000, 600_000], points) + rng.integers(1, 997, points)).astype(np.int64)
    return lat, lon, t_ms, ends


def numpy_consecutive_km(lat, lon):
    k = 0.017453292519943295
    a = np.sin(np.diff(lat) * k * 0.5) ** 2 + np.cos(lat[:-1] * k) * np.cos(lat[1:] * k) * np.sin(np.diff(lon) * k * 0.5) ** 2
    return 2 * np.arcsin(np.sqrt(a)) * 6371.0088


def import_skmob():
    try:
        import shapely.ops

        if not hasattr(shapely.ops, "cascaded_union"):  # removed in shapely 2, still imported by skmob
            shapely.ops.cascaded_union = shapely.ops.unary_union
        import skmob
        from skmob.preprocessing import compression, detection, filtering
    except ImportError:
        return None
    return skmob, filtering, detection, compression


def skmob_cases(points: int, users: int):
    """(name, our call, their call, agreement check) on `points` points."""
    import pandas as pd
    import pyarrow as pa
    from trekora import _core

    lat, lon, t_ms, ends = walks(points, users, seed=1)
    per_user_last = np.zeros(len(lat), dtype=bool)
    per_user_last[ends.astype(np.int64) - 1] = True
    starts = np.concatenate([[0], ends[:-1]]).astype(np.uint64)
    ranges = list(zip(starts.tolist(), ends.tolist()))
    uid = np.repeat(np.arange(len(ends)), np.diff(np.concatenate([[0], ends.astype(np.int64)])))
    A, B, T = pa.array(lat), pa.array(lon), pa.array(t_ms / 1000.0)
    sk = import_skmob()
    skmob, filtering, detection, compression = sk
    frame = pd.DataFrame({"uid": uid, "lat": lat, "lng": lon, "datetime": pd.to_datetime(t_ms, unit="ms")})
    tdf = skmob.TrajDataFrame(frame, latitude="lat", longitude="lng", datetime="datetime", user_id="uid")

    def ms_of(column):
        return column.values.astype("datetime64[ms]").astype(np.int64)

    # Agreement is the share of identical results. That tool measures on a
    # slightly different sphere, so a distance within a few parts in 10^7
    # of a threshold can fall on the other side there; such cases are rare.
    def share(ours_keys, their_keys):
        ours_keys, their_keys = set(ours_keys), set(their_keys)
        return len(ours_keys & their_keys) / max(1, len(ours_keys | their_keys))

    def filter_agrees(ours, theirs):
        mask = np.asarray(pa.array(ours))
        kept = np.zeros(len(lat), dtype=bool)
        kept[np.searchsorted(t_ms, ms_of(theirs["datetime"]))] = True  # times are strictly increasing
        return float(np.mean(mask[~per_user_last] == kept[~per_user_last]))

    def stays_agree(ours, theirs):
        ours_keys = zip((pa.array(ours[2]).to_numpy() * 1000).round().astype(np.int64).tolist(),
                        (pa.array(ours[3]).to_numpy() * 1000).round().astype(np.int64).tolist(),
                        pa.array(ours[0]).to_pylist(), pa.array(ours[1]).to_pylist())
        their_keys = zip(ms_of(theirs["datetime"]).tolist(), ms_of(theirs["leaving_datetime"]).tolist(),
                         theirs["lat"].tolist(), theirs["lng"].tolist())
        return share(ours_keys, their_keys)

    def compress_agrees(ours, theirs):
        ours_keys = zip(t_ms[pa.array(ours[0]).to_numpy()].tolist(), pa.array(ours[1]).to_pylist(),
                        pa.array(ours[2]).to_pylist())
        their_keys = zip(ms_of(theirs["datetime"]).tolist(), theirs["lat"].tolist(), theirs["lng"].tolist())
        return share(ours_keys, their_keys)

    return [
        ("filter", lambda: _core.filter_trajectory_presorted(A, B, T, ranges, _core.FilterConfig(max_speed_kmh=60.0)),
         lambda: filtering.filter(tdf, max_speed_kmh=60.0), filter_agrees),
        ("stay_locations",
         lambda: _core.detect_stay_locations_batch_presorted(A, B, T, ranges, 0.2, 20.0, 1e12, math.inf, True),
         lambda: detection.stay_locations(tdf, stop_radius_factor=None, minutes_for_a_stop=20.0,
                                          spatial_radius_km=0.2, leaving_time=True), stays_agree),
        ("compress", lambda: _core.compress_trajectory_representatives_presorted(A, B, ranges, 0.2),
         lambda: compression.compress(tdf, spatial_radius_km=0.2), compress_agrees),
    ]


def measure_skmob(points: int, users: int) -> list[float]:
    """Checks agreement, then times each scikit-mobility call once."""
    import warnings

    warnings.simplefilter("ignore")
    times = []
    for name, ours, theirs, agrees in skmob_cases(points, users):
        took = best_of(1, lambda: times.append(theirs()))
        agreement = agrees(ours(), times.pop())
        assert agreement > 0.999, (name, agreement)
        times.append(took)
        print(f"scikit-mobility {name:<16} {points:>11,} points  {took:8.2f} s "
              f"(identical results: {agreement:.5%})", flush=True)
    return times


def compare_skmob(points: int, users: int, repeat: int, theirs: list[float]) -> None:
    for (name, ours, _, _), their_time in zip(skmob_cases(points, users), theirs):
        took = best_of(repeat, ours)
        print(f"{name:<16} vs scikit-mobility  {points:>11,} points  trekora {took:8.4f} s   "
              f"scikit-mobility {their_time:8.2f} s   speed-up {their_time / took:8.0f}x", flush=True)


def measure(points: int, users: int, repeat: int, oracle_users: int) -> None:
    import pyarrow as pa
    from trekora import _core
    from tests.preprocessing import oracles

    lat, lon, t_ms, ends = walks(points, users)
    n = len(lat)
    starts = np.concatenate([[0], ends[:-1]]).astype(np.uint64)
    ranges = list(zip(starts.tolist(), ends.tolist()))
    A, B, T, MS = pa.array(lat), pa.array(lon), pa.array(t_ms / 1000.0), pa.array(t_ms)
    idx, E = pa.array(np.arange(n, dtype=np.uint64)), pa.array(ends)
    t_s = t_ms / 1000.0

    floor = best_of(repeat, lambda: numpy_consecutive_km(lat, lon))
    print(f"numpy consecutive Haversine floor          {n:>11,} points  {floor:8.3f} s")

    m = int(ends[oracle_users - 1])  # the slice of whole users the renderings run on
    sl = [(lat[s:e].tolist(), lon[s:e].tolist(), t_s[s:e].tolist()) for s, e in ranges[:oracle_users]]
    stay_args = (0.2, 20.0, 360.0, math.inf, False)
    filter_config = _core.FilterConfig(max_speed_kmh=60.0, include_loops=True)
    simplify_config = _core.SimplifyConfig("douglas_peucker", epsilon_km=0.05)

    cases = [
        ("filter_trajectory_presorted", lambda: _core.filter_trajectory_presorted(A, B, T, ranges, filter_config),
         lambda: [v for a in sl for v in oracles.filter_track(*a, max_speed=60.0, include_loops=True)],
         lambda out: np.asarray(pa.array(out))[:m].tolist()),
        ("filter_trajectory_indexed", lambda: _core.filter_trajectory_indexed(A, B, MS, idx, E, filter_config),
         None, None),
        ("detect_stay_locations_batch_presorted",
         lambda: _core.detect_stay_locations_batch_presorted(A, B, T, ranges, *stay_args),
         lambda: [s[2] for a in sl for s in oracles.stays(*a, *stay_args)],
         lambda out: [v for v, u in zip(pa.array(out[2]).to_pylist(), out[4]) if u < oracle_users]),
        ("detect_stay_locations_batch_indexed",
         lambda: _core.detect_stay_locations_batch_indexed(A, B, MS, idx, E, *stay_args), None, None),
        ("compress_trajectory_representatives_presorted",
         lambda: _core.compress_trajectory_representatives_presorted(A, B, ranges, 0.2),
         lambda: [g[0] for (s, e), a in zip(ranges, sl) for g in oracles.groups(a[0], a[1], s, 0.2)],
         lambda out: [r for r in pa.array(out[0]).to_pylist() if r < m]),
        ("compress_trajectory_representatives_indexed",
         lambda: _core.compress_trajectory_representatives_indexed(A, B, idx, E, 0.2), None, None),
    ]
    for method in ["angle_change", "observation_gap", "speed", "stop", "value_change"]:
        config = _core.SegmentConfig(method, speed_min_kmh=1.0)
        cases.append((f"segment_trajectory_presorted {method}",
                      lambda c=config: _core.segment_trajectory_presorted(A, B, T, ranges, c), None, None))
    for method in ["hampel", "greedy", "smart_greedy", "zheng"]:
        config = _core.OutlierConfig(method, max_speed_kmh=60.0)
        cases.append((f"outlier_trajectory_presorted {method}",
                      lambda c=config: _core.outlier_trajectory_presorted(A, B, T, ranges, c), None, None))
    for method in ["douglas_peucker", "top_down_time_ratio", "min_distance", "min_time_delta", "max_distance",
                   "chan_chin", "imai_iri"]:
        config = _core.SimplifyConfig(method, epsilon_km=0.05)
        cases.append((f"simplify_trajectory_presorted {method}",
                      lambda c=config: _core.simplify_trajectory_presorted(A, B, T, ranges, c), None, None))
    cases.append(("simplify_trajectory_indexed douglas_peucker",
                  lambda: _core.simplify_trajectory_indexed(A, B, MS, idx, E, simplify_config), None, None))

    for name, ours, rendering, ours_slice in cases:
        took = best_of(repeat, ours)
        line = f"{name:<46} {n:>11,} points  {took:8.3f} s  {took / floor:6.1f}x floor"
        if rendering is not None:
            assert rendering() == ours_slice(ours()), name
            per_point = best_of(1, rendering) / m
            line += f"   pure Python (per point, x n) {per_point * n:9.1f} s  speed-up {per_point * n / took:8.0f}x"
        print(line, flush=True)

    try:
        import shapely
    except ImportError:
        print("shapely not importable: simplify comparison skipped")
        return
    plane = [oracles.project(a[0], a[1]) for a in sl]
    lines = [shapely.LineString(p) for p in plane]
    A_m, B_m, T_m = A.slice(0, m), B.slice(0, m), T.slice(0, m)  # the mask covers the slice only
    mask = np.asarray(pa.array(_core.simplify_trajectory_presorted(A_m, B_m, T_m, ranges[:oracle_users],
                                                                   simplify_config)))
    for (s, e), p, line in zip(ranges[:oracle_users], plane, lines):
        kept = [p[i] for i in range(e - s) if mask[s + i]]
        assert [tuple(c) for c in shapely.simplify(line, 0.05, preserve_topology=False).coords] == kept
    theirs = best_of(repeat, lambda: [shapely.simplify(line, 0.05, preserve_topology=False) for line in lines])
    ours = best_of(repeat, lambda: _core.simplify_trajectory_presorted(A_m, B_m, T_m, ranges[:oracle_users],
                                                                       simplify_config))
    print(f"douglas_peucker vs shapely.simplify per user {m:>11,} points  trekora {ours:8.4f} s   "
          f"shapely {theirs:8.4f} s (projection excluded)   speed-up {theirs / ours:6.1f}x")


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--points", type=int, default=10_000_000)
    parser.add_argument("--users", type=int, default=100_000)
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--oracle-users", type=int, default=200)
    parser.add_argument("--skmob-points", type=int, default=1_000_000)
    parser.add_argument("--skmob-users", type=int, default=10_000)
    parser.add_argument("--child", action="store_true", help=argparse.SUPPRESS)
    parser.add_argument("--skmob-times", default="", help=argparse.SUPPRESS)
    args = parser.parse_args()
    arguments = ["--points", args.points, "--users", args.users, "--repeat", args.repeat,
                 "--oracle-users", args.oracle_users, "--skmob-points", args.skmob_points,
                 "--skmob-users", args.skmob_users]
    if args.child:
        measure(args.points, args.users, args.repeat, args.oracle_users)
        if args.skmob_times:
            theirs = [float(x) for x in args.skmob_times.split(",")]
            compare_skmob(args.skmob_points, args.skmob_users, args.repeat, theirs)
        return
    skmob_times = ""
    if import_skmob() is not None and args.skmob_points > 0:
        skmob_times = ",".join(map(str, measure_skmob(args.skmob_points, args.skmob_users)))
    else:
        print("scikit-mobility not importable: its comparison is skipped")
    for threads in pool_sizes():
        print(f"--- pool size {threads} ---", flush=True)
        run_child(__file__, arguments + (["--skmob-times", skmob_times] if skmob_times else []), threads)


if __name__ == "__main__":
    main()
