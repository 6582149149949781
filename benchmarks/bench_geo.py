"""Geo kernels against their plain-Python baselines, at pool size 1 and all cores.

    PYTHONPATH=<dev build site> python benchmarks/bench_geo.py

- `haversine_m_batch` vs the NumPy Haversine formula on 10^7 pairs;
- `latlng_to_h3_numpy` vs the `h3` package on 10^6 points (the package has no
  array form of its point-to-cell call; its fastest path from NumPy columns is
  one call per point, fed by `map` into `np.fromiter`);
- `h3_polygons_to_cells` vs the `h3` package's `h3shape_to_cells` on a
  city-sized outline at resolutions 9 and 10, and on a 1.1 km square at
  resolution 15 against the package's `h3shape_to_cells_experimental` (its
  default cover needs most of a minute there), and vs h3ronpy's
  `geometry_to_cells` (centroid containment) where it is installed;
- `cluster_kmeans` and `cluster_gmm` vs scikit-learn's `KMeans` (k-means++, 10
  runs) and `GaussianMixture` (k-means start) on --values values in 4 groups.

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


# A city-sized outline (about 40 x 37 km), (longitude, latitude).
CITY = [(13.09, 52.34), (13.30, 52.37), (13.52, 52.36), (13.76, 52.45), (13.65, 52.60), (13.48, 52.68),
        (13.28, 52.66), (13.12, 52.59), (13.20, 52.50)]
# About 1.1 km on each side, centred on (2.35, 48.85).
SMALL_SQUARE = [(2.34251, 48.84505), (2.35749, 48.84505), (2.35749, 48.85495), (2.34251, 48.85495)]


def measure_covers(repeat: int) -> None:
    import h3
    from trekora import _core

    for outline, resolution, reference in [(CITY, 9, "h3shape_to_cells"), (CITY, 10, "h3shape_to_cells"),
                                           (SMALL_SQUARE, 15, "h3shape_to_cells_experimental")]:
        shape = h3.LatLngPoly([(lat, lng) for lng, lat in outline])
        cover = getattr(h3.api.basic_int, reference)
        expected = sorted(cover(shape, resolution))
        assert _core.h3_polygons_to_cells([[outline]], resolution) == expected
        ours = best_of(repeat, lambda: _core.h3_polygons_to_cells([[outline]], resolution))
        base = best_of(max(1, repeat // 2), lambda: sorted(cover(shape, resolution)))
        print(f"h3_polygons_to_cells res {resolution:>2} {len(expected):>9,} cells  trekora {ours:8.4f} s   "
              f"h3 pkg  {base:8.4f} s   speed-up {base / ours:6.1f}x")
        h3ronpy_cover = h3ronpy_cells(outline, resolution)
        if h3ronpy_cover is not None:
            assert sorted(h3ronpy_cover()) == expected
            base = best_of(repeat, h3ronpy_cover)
            print(f"h3_polygons_to_cells res {resolution:>2} {len(expected):>9,} cells  trekora {ours:8.4f} s   "
                  f"h3ronpy {base:8.4f} s   speed-up {base / ours:6.1f}x")


def h3ronpy_cells(outline, resolution):
    """h3ronpy's `geometry_to_cells` (centroid containment) as a callable, when installed."""
    try:
        import shapely
        from h3ronpy import ContainmentMode
        from h3ronpy.vector import geometry_to_cells
    except ImportError:
        return None
    polygon = shapely.Polygon(outline)
    return lambda: geometry_to_cells(polygon, resolution, containment_mode=ContainmentMode.ContainsCentroid).to_pylist()


def measure_clustering(values: int, repeat: int) -> None:
    from sklearn.cluster import KMeans
    from sklearn.mixture import GaussianMixture
    from trekora import _core

    rng = np.random.default_rng(0)
    data = np.concatenate([rng.normal(centre, 1.0, values // 4) for centre in (0.0, 5.0, 10.0, 20.0)])
    column = data.reshape(-1, 1).astype(np.float32)
    for name, ours_call, base_call in [
        ("cluster_kmeans", lambda: _core.cluster_kmeans(data, n_clusters=4),
         lambda: KMeans(4, init="k-means++", n_init=10, max_iter=300, tol=1e-4, random_state=0).fit_predict(column)),
        ("cluster_gmm", lambda: _core.cluster_gmm(data, n_clusters=4),
         lambda: GaussianMixture(4, max_iter=100, tol=1e-4, random_state=0).fit_predict(column)),
    ]:
        ours = best_of(repeat, ours_call)
        base = best_of(max(1, repeat // 2), base_call)
        print(f"{name:<18} {values:>10,} values  trekora {ours:8.4f} s   sklearn {base:8.4f} s   speed-up {base / ours:6.1f}x")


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
    parser.add_argument("--values", type=int, default=1_000_000)
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--child", action="store_true", help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.child:
        measure(args.pairs, args.points, args.repeat)
        measure_covers(args.repeat)
        measure_clustering(args.values, args.repeat)
        return
    for threads in pool_sizes():
        print(f"--- pool size {threads} ---", flush=True)
        run_child(__file__, ["--pairs", args.pairs, "--points", args.points, "--values", args.values,
                             "--repeat", args.repeat], threads)


if __name__ == "__main__":
    main()
