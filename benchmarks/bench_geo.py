"""Geo kernels against their plain-Python baselines, at pool size 1 and all cores.

    PYTHONPATH=<dev build site> python benchmarks/bench_geo.py

- `haversine_m_batch` vs the NumPy Haversine formula on 10^7 pairs;
- `latlng_to_h3_numpy` vs the `h3` package on 10^6 points (the package has no
  array form of its point-to-cell call; its fastest path from NumPy columns is
  one call per point, fed by `map` into `np.fromiter`).

The worker pool is sized once per process, so each pool size runs in a child
interpreter with TREKORA_NUM_THREADS set. Each timing is the best of a few runs.
"""
from __future__ import annotations

import argparse
import itertools

import numpy as np
from timing import best_of, pool_sizes, run_child

R_M = 6371008.8


def numpy_haversine_m(lat1, lng1, lat2, lng2):
    lat1, lng1, lat2, lng2 = map(np.radians, (lat1, lng1, lat2, lng2))
    a = np.sin((lat2 - lat1) / 2) ** 2 + np.cos(lat1) * np.cos(lat2) * np.sin((lng2 - lng1) / 2) ** 2
    return 2 * R_M * np.arcsin(np.sqrt(np.clip(a, 0.0, 1.0)))


def h3_package_cells(lat, lng, resolution):
    import h3.api.basic_int as h3i

    return np.fromiter(
        map(h3i.latlng_to_cell, lat.tolist(), lng.tolist(), itertools.repeat(resolution)),
        dtype=np.uint64,
        count=len(lat),
    )


def measure(pairs: int, points: int, repeat: int) -> None:
    from trekora import _core

    rng = np.random.default_rng(0)
    lat1, lat2 = rng.uniform(-90, 90, (2, pairs))
    lng1, lng2 = rng.uniform(-180, 180, (2, pairs))
    ours = best_of(repeat, lambda: _core.haversine_m_batch(lat1, lng1, lat2, lng2))
    base = best_of(repeat, lambda: numpy_haversine_m(lat1, lng1, lat2, lng2))
    print(f"haversine_m_batch  {pairs:>10,} pairs   trekora {ours:8.4f} s   numpy   {base:8.4f} s   speed-up {base / ours:6.1f}x")

    lat, lng = lat1[:points].copy(), lng1[:points].copy()
    assert np.array_equal(_core.latlng_to_h3_numpy(lat[:1000], lng[:1000], 9), h3_package_cells(lat[:1000], lng[:1000], 9))
    ours = best_of(repeat, lambda: _core.latlng_to_h3_numpy(lat, lng, 9))
    base = best_of(max(1, repeat // 2), lambda: h3_package_cells(lat, lng, 9))
    print(f"latlng_to_h3_numpy {points:>10,} points  trekora {ours:8.4f} s   h3 pkg  {base:8.4f} s   speed-up {base / ours:6.1f}x")


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--pairs", type=int, default=10_000_000)
    parser.add_argument("--points", type=int, default=1_000_000)
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--child", action="store_true", help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.child:
        measure(args.pairs, args.points, args.repeat)
        return
    for threads in pool_sizes():
        print(f"--- pool size {threads} ---", flush=True)
        run_child(__file__, ["--pairs", args.pairs, "--points", args.points, "--repeat", args.repeat], threads)


if __name__ == "__main__":
    main()
