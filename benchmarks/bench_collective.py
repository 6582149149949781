"""Collective measures against NumPy, SciPy and pandas renderings, at pool size 1 and all cores.

    PYTHONPATH=<dev build site> python benchmarks/bench_collective.py

- `bin_visitation_law_arrow` vs a pandas rendering (ring keys, distinct
  visitors, logarithmic bins) on string user ids;
- `aggregate_visitation_cells_arrow` vs pandas `groupby`;
- `common_part_of_commuters` vs a pandas rendering (groupby sums, inner merge);
- `mean_square_displacement_indexed` vs a pandas/NumPy rendering
  (presorted rows, per-user first row and last row within the lag);
- `wasserstein`, `kullback_leibler_divergence`, `jensen_shannon` vs SciPy;
- `interest_network` vs a pandas self-merge;
- `daily_unique_location_histogram_arrow` vs pandas `groupby.nunique`.

Each timing is the best of a few runs; every pool size runs in a child
interpreter with TREKORA_NUM_THREADS set.
"""
from __future__ import annotations

import argparse

import numpy as np
import pandas as pd
import pyarrow as pa
from timing import best_of, pool_sizes, run_child

DAY_US = 86_400_000_000


def report(name, size, ours, base, baseline):
    print(f"{name:<38} {size:>12,}  trekora {ours:8.4f} s   {baseline:<6} {base:8.4f} s   speed-up {base / ours:7.1f}x",
          flush=True)


def pandas_visitation_law(users, locations, r, f, n_bins, w):
    frame = pd.DataFrame({"u": users, "l": locations, "r": r, "f": f})
    frame = frame[(frame.r > 0) & (frame.f > 0) & np.isfinite(frame.r) & np.isfinite(frame.f)]
    frame["c"] = w * 0.5 + w * np.floor(frame.r / w)
    rings = frame.groupby(["l", "c", "f"], sort=False).u.nunique().reset_index()
    x = (rings.c * rings.f).to_numpy()
    density = rings.u.to_numpy() / (w * (rings.c.to_numpy() * 2 * np.pi))
    order = np.lexsort((density, x))
    x, density = x[order], density[order]
    edges = np.logspace(np.log10(x[0]), np.log10(x[-1]), n_bins + 1)
    bins = np.clip(np.searchsorted(edges, x, side="right") - 1, 0, n_bins - 1)
    sums = np.bincount(bins, density, n_bins)
    counts = np.bincount(bins, minlength=n_bins)
    keep = counts > 0
    return np.sqrt(edges[:-1] * edges[1:])[keep], sums[keep] / counts[keep]


def pandas_common_part_of_commuters(oa, da, wa, ob, db, wb):
    def side(o, d, w):
        frame = pd.DataFrame({"o": o, "d": d, "w": w})
        frame = frame[(frame.o != frame.d) & (frame.w != 0)]
        return frame.groupby(["o", "d"]).w.sum()

    a, b = side(oa, da, wa), side(ob, db, wb)
    both = pd.concat([a, b], axis=1, join="inner")
    return 2 * both.min(axis=1).sum() / (a.sum() + b.sum())


def pandas_msd(lat, lng, t_ms, user, delta_s):
    frame = pd.DataFrame({"u": user, "lat": np.radians(lat), "lng": np.radians(lng), "t": t_ms / 1000.0})
    t0 = frame.groupby("u").t.transform("first")
    within = frame[frame.t <= t0 + delta_s]
    first = within.groupby("u").first()
    last = within.groupby("u").last()
    a = (np.sin((last.lat - first.lat) / 2) ** 2
         + np.cos(first.lat) * np.cos(last.lat) * np.sin((last.lng - first.lng) / 2) ** 2)
    d = 2 * np.arcsin(np.sqrt(np.minimum(a, 1.0))) * 6371.0088
    return float(np.mean(d * d))


def pandas_interest_network(users, locations):
    visits = pd.DataFrame({"u": users, "l": locations}).drop_duplicates()
    pairs = visits.merge(visits, on="u")
    pairs = pairs[pairs.l_x < pairs.l_y]
    return pairs.groupby(["l_x", "l_y"]).size()


def pandas_daily_histogram(users, locations, times_us):
    frame = pd.DataFrame({"u": users, "l": locations, "day": np.floor_divide(times_us, DAY_US)})
    return frame.groupby(["u", "day"]).l.nunique().value_counts().sort_index()


def measure(rows: int, repeat: int) -> None:
    from scipy.spatial.distance import jensenshannon
    from scipy.stats import entropy, wasserstein_distance

    from trekora import _core

    rng = np.random.default_rng(0)

    users = rng.integers(0, rows // 20, rows)
    user_strings = users.astype(str)
    locations = rng.integers(0, 5000, rows)
    r = rng.lognormal(1.5, 1.0, rows)
    f = rng.integers(1, 30, rows).astype(float)
    user_arrow, location_arrow, r_arrow, f_arrow = pa.array(user_strings), pa.array(locations), pa.array(r), pa.array(f)
    ours = best_of(repeat, lambda: _core.bin_visitation_law_arrow(user_arrow, location_arrow, r_arrow, f_arrow, 30, 1.0))
    base = best_of(repeat, lambda: pandas_visitation_law(user_strings, locations, r, f, 30, 1.0))
    report("bin_visitation_law_arrow", rows, ours, base, "pandas")

    cells = rng.integers(0, 200, rows).astype(np.uint64)
    times_ms = rng.integers(0, 365 * 86_400_000, rows)
    lat, lng = rng.uniform(-60, 60, rows), rng.uniform(-170, 170, rows)
    columns = (pa.array(users.astype(np.uint32)), pa.array(cells), pa.array(times_ms), pa.array(lat), pa.array(lng))
    frame = pd.DataFrame({"u": users, "c": cells, "t": times_ms, "lat": lat, "lng": lng})

    def pandas_cells():
        g = frame.assign(day=frame.t // 86_400_000).groupby(["u", "c"])
        return g.agg(n=("t", "size"), f=("day", "nunique"), lat=("lat", "first"), lng=("lng", "first"))

    ours = best_of(repeat, lambda: _core.aggregate_visitation_cells_arrow(*columns))
    base = best_of(repeat, pandas_cells)
    report("aggregate_visitation_cells_arrow", rows, ours, base, "pandas")

    sides = []
    for _ in range(2):
        o = rng.integers(0, 3000, rows).astype(np.uint32)
        d = rng.integers(0, 3000, rows).astype(np.uint32)
        w = rng.exponential(1.0, rows)
        sides.append((o, d, w))
    arrow_sides = [pa.array(c) for side in sides for c in side]
    ours = best_of(repeat, lambda: _core.common_part_of_commuters(*arrow_sides))
    base = best_of(repeat, lambda: pandas_common_part_of_commuters(*sides[0], *sides[1]))
    report("common_part_of_commuters", rows, ours, base, "pandas")

    user_sorted = np.sort(users)
    t_sorted = np.sort(times_ms)
    ends = np.searchsorted(user_sorted, np.arange(users.max() + 1), side="right").astype(np.uint64)
    msd_columns = (pa.array(lat), pa.array(lng), pa.array(t_sorted), pa.array(np.arange(rows, dtype=np.uint64)), pa.array(ends))
    ours = best_of(repeat, lambda: _core.mean_square_displacement_indexed(*msd_columns, 30 * 86400.0))
    base = best_of(repeat, lambda: pandas_msd(lat, lng, t_sorted, user_sorted, 30 * 86400.0))
    report("mean_square_displacement_indexed", rows, ours, base, "pandas")

    a, b = rng.normal(0, 1, rows), rng.normal(0.5, 2, rows // 2 + 1)
    aa, ba = pa.array(a), pa.array(b)
    report("wasserstein", rows, best_of(repeat, lambda: _core.wasserstein(aa, ba)),
           best_of(repeat, lambda: wasserstein_distance(a, b)), "scipy")
    p, q = rng.random(rows), rng.random(rows) + 0.01
    pa_, qa = pa.array(p), pa.array(q)
    assert np.isclose(_core.kullback_leibler_divergence(pa_, qa), entropy(p, q), rtol=1e-12, atol=0)
    assert np.isclose(_core.jensen_shannon(pa_, qa), jensenshannon(p, q) ** 2, rtol=1e-12, atol=0)
    report("kullback_leibler_divergence", rows, best_of(repeat, lambda: _core.kullback_leibler_divergence(pa_, qa)),
           best_of(repeat, lambda: entropy(p, q)), "scipy")
    report("jensen_shannon", rows, best_of(repeat, lambda: _core.jensen_shannon(pa_, qa)),
           best_of(repeat, lambda: jensenshannon(p, q) ** 2), "scipy")

    net_users = rng.integers(0, rows // 10, rows).astype(np.uint32)
    net_locations = rng.integers(0, 2000, rows).astype(np.uint32)
    nu, nl = pa.array(net_users), pa.array(net_locations)
    report("interest_network", rows, best_of(repeat, lambda: _core.interest_network(nu, nl)),
           best_of(repeat, lambda: pandas_interest_network(net_users, net_locations)), "pandas")

    times_us = rng.integers(0, 90 * DAY_US, rows)
    tu = pa.array(times_us, pa.timestamp("us"))
    report("daily_unique_location_histogram_arrow", rows,
           best_of(repeat, lambda: _core.daily_unique_location_histogram_arrow(user_arrow, location_arrow, tu)),
           best_of(repeat, lambda: pandas_daily_histogram(user_strings, locations, times_us)), "pandas")


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rows", type=int, default=2_000_000)
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--child", action="store_true", help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.child:
        measure(args.rows, args.repeat)
        return
    for threads in pool_sizes():
        print(f"--- pool size {threads} ---", flush=True)
        run_child(__file__, ["--rows", args.rows, "--repeat", args.repeat], threads)


if __name__ == "__main__":
    main()
