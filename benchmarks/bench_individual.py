"""Per-user measures against a vectorised numpy/pandas baseline.

    PYTHONPATH=<dev build site> python benchmarks/bench_individual.py [--rows N --users U]

Data: 10^7 rows of 10^5 users by default; user sizes are lognormal, each
user visits about 20 locations of its own with Zipf-distributed frequencies,
time-ordered. The presorted forms take the rows as generated; the indexed
forms take them shuffled, with `indices`/`ends` prepared by
`time_ordered_user_indices` (timed apart, as "preparation").

Baselines, written the way a numpy/pandas user would:
- radius of gyration: `np.add.reduceat` centroids, the Haversine of every row
  to its user's centroid, `np.add.reduceat` of the squares;
- k-radius of gyration (k = 5): pandas `groupby(...).agg` visits and first
  visits per (user, location), a sort and `cumcount` for the top k, weighted
  centroids by `groupby().sum()`;
- jump lengths: the Haversine of consecutive rows with the jumps across user
  boundaries dropped; total distance: `np.bincount` of the jumps by user;
  maximum distance: `np.maximum.reduceat` over the users' jumps;
- maximum distance from a point: the Haversine of every row to its user's
  home, `np.maximum.reduceat`;
- waiting times: `np.diff` of the milliseconds with the differences across
  user boundaries dropped;
- visits: `np.diff` of the ends; distinct locations: pandas
  `drop_duplicates` over (user, lat, lng) and `groupby(...).size()`;
- recency rank: the last row of each (user, location) by `drop_duplicates`,
  sorted by user and last row descending;
- frequency rank and location frequency: `groupby([user, lat, lng]).size()`
  sorted by user, count descending, latitude, longitude;
- home location: a night mask (22 h to 6 h, hours from the milliseconds),
  `groupby(...).size()` and `idxmax` per user, all rows for users without a
  night row;
- uncorrelated entropy: `groupby(...).size()`, shares per user, -sum p log2 p.

Results are compared before anything is timed. Times are the best of a few
runs; each pool size runs in a child interpreter (TREKORA_NUM_THREADS).
Peak memory is the growth of the resident set while one call runs, each in
a fresh child at all cores.
"""
from __future__ import annotations

import argparse
import json
import os
import resource
import sys
import tempfile

import numpy as np
from timing import best_of, pool_sizes, run_child

R_KM = 6371.0088
K = 5


# ------------------------------------------------------------------ data --

def generate(rows: int, users: int, seed: int = 0) -> dict[str, np.ndarray]:
    rng = np.random.default_rng(seed)
    sizes = rng.lognormal(0.0, 1.0, users)
    sizes = np.floor(sizes / sizes.sum() * rows).astype(np.int64)
    sizes[: rows - sizes.sum()] += 1
    user = np.repeat(np.arange(users), sizes)
    places = 20
    home_lat = rng.uniform(-60, 60, users)
    home_lng = rng.uniform(-170, 170, users)
    place_lat = home_lat[:, None] + rng.normal(0, 0.05, (users, places))
    place_lng = home_lng[:, None] + rng.normal(0, 0.05, (users, places))
    zipf = 1.0 / np.arange(1, places + 1)
    place = np.searchsorted(np.cumsum(zipf) / zipf.sum(), rng.random(rows))
    place = np.minimum(place, places - 1)
    ms = np.cumsum(rng.integers(60_000, 3_600_000, rows)) + 1_600_000_000_000
    hours = ((ms // 3_600_000) % 24).astype(np.float64)
    return {
        "user": user.astype(np.uint32),
        "lat": place_lat[user, place],
        "lng": place_lng[user, place],
        "ms": ms.astype(np.int64),
        "hours": hours,
        "ends": np.cumsum(sizes).astype(np.uint64),
        "home_lat": home_lat,
        "home_lng": home_lng,
        "shuffle": rng.permutation(rows),
    }


def load(folder: str) -> dict[str, np.ndarray]:
    return {name[:-4]: np.load(os.path.join(folder, name)) for name in os.listdir(folder) if name.endswith(".npy")}


# -------------------------------------------------------------- baseline --

def haversine_km(lat1, lng1, lat2, lng2):
    lat1, lng1, lat2, lng2 = map(np.radians, (lat1, lng1, lat2, lng2))
    h = np.sin((lat2 - lat1) / 2) ** 2 + np.cos(lat1) * np.cos(lat2) * np.sin((lng2 - lng1) / 2) ** 2
    return 2 * R_KM * np.arcsin(np.sqrt(np.clip(h, 0.0, 1.0)))


def segments(ends):
    starts = np.concatenate(([0], ends[:-1])).astype(np.int64)
    return starts, (ends.astype(np.int64) - starts)


def base_radius(d):
    starts, sizes = segments(d["ends"])
    full = sizes > 0
    out = np.zeros(len(sizes))
    s, m = starts[full], sizes[full]
    latc = np.add.reduceat(d["lat"], s) / m
    lngc = np.add.reduceat(d["lng"], s) / m
    dist = haversine_km(d["lat"], d["lng"], np.repeat(latc, m), np.repeat(lngc, m))
    out[full] = np.sqrt(np.add.reduceat(dist * dist, s) / m)
    return out


def base_k_radius(d):
    import pandas as pd

    frame = pd.DataFrame({"user": d["user"], "lat": d["lat"], "lng": d["lng"], "ms": d["ms"]})
    places = frame.groupby(["user", "lat", "lng"], sort=False).agg(n=("ms", "size"), first=("ms", "min")).reset_index()
    places = places.sort_values(["user", "n", "first"], ascending=[True, False, True], kind="stable")
    top = places[places.groupby("user").cumcount() < K].copy()
    top["wlat"] = top["lat"] * top["n"]
    top["wlng"] = top["lng"] * top["n"]
    sums = top.groupby("user")[["n", "wlat", "wlng"]].transform("sum")
    dist = haversine_km(top["lat"].to_numpy(), top["lng"].to_numpy(), (sums["wlat"] / sums["n"]).to_numpy(),
                        (sums["wlng"] / sums["n"]).to_numpy())
    top["wd2"] = dist * dist * top["n"]
    per_user = top.groupby("user")[["wd2", "n"]].sum()
    out = np.zeros(len(d["ends"]))
    out[per_user.index.to_numpy()] = np.sqrt(per_user["wd2"] / per_user["n"]).to_numpy()
    return out


def base_jumps(d):
    lat, lng, user = d["lat"], d["lng"], d["user"]
    same = user[1:] == user[:-1]
    jumps = haversine_km(lat[:-1][same], lng[:-1][same], lat[1:][same], lng[1:][same])
    return jumps, user[1:][same]


def base_total(d):
    jumps, owner = base_jumps(d)
    return np.bincount(owner, weights=jumps, minlength=len(d["ends"]))


def base_maximum(d):
    jumps, owner = base_jumps(d)
    counts = np.bincount(owner, minlength=len(d["ends"]))
    out = np.full(len(counts), np.nan)
    starts = np.concatenate(([0], np.cumsum(counts)[:-1]))
    has = counts > 0
    out[has] = np.maximum.reduceat(jumps, starts[has])
    return out


def base_from_point(d):
    starts, sizes = segments(d["ends"])
    dist = haversine_km(d["lat"], d["lng"], np.repeat(d["home_lat"], sizes), np.repeat(d["home_lng"], sizes))
    out = np.zeros(len(sizes))
    full = sizes > 0
    out[full] = np.maximum.reduceat(dist, starts[full])
    return out


def base_waiting(d):
    same = d["user"][1:] == d["user"][:-1]
    return np.diff(d["ms"])[same] / 1000.0


def base_visits(d):
    return np.diff(d["ends"].astype(np.int64), prepend=0)


def frame_of(d):
    import pandas as pd

    return pd.DataFrame({"user": d["user"], "lat": d["lat"], "lng": d["lng"]})


def base_locations(d):
    places = frame_of(d).drop_duplicates(["user", "lat", "lng"])
    out = np.zeros(len(d["ends"]), dtype=np.int64)
    sizes = places.groupby("user").size()
    out[sizes.index.to_numpy()] = sizes.to_numpy()
    return out


def base_recency(d):
    frame = frame_of(d)
    frame["row"] = np.arange(len(frame))
    last = frame.drop_duplicates(["user", "lat", "lng"], keep="last")
    last = last.sort_values(["user", "row"], ascending=[True, False])
    return last["lat"].to_numpy()


def counted_places(d):
    places = frame_of(d).groupby(["user", "lat", "lng"], sort=False).size().reset_index(name="n")
    return places.sort_values(["user", "n", "lat", "lng"], ascending=[True, False, True, True], kind="stable")


def base_frequency_rank(d):
    return counted_places(d)["lat"].to_numpy()


def base_location_frequency(d):
    return counted_places(d)["n"].to_numpy().astype(np.float64)


def base_home(d):
    frame = frame_of(d)
    night = (d["hours"] >= 22) | (d["hours"] < 6)
    has_night = np.bincount(d["user"][night], minlength=len(d["ends"])) > 0
    counted = frame[night | ~has_night[d["user"]]]
    places = counted.groupby(["user", "lat", "lng"]).size().reset_index(name="n")
    places = places.sort_values(["user", "n", "lat", "lng"], ascending=[True, False, True, True], kind="stable")
    best = places.drop_duplicates("user")
    out = np.full(len(d["ends"]), np.nan)
    out[best["user"].to_numpy()] = best["lat"].to_numpy()
    return out


def base_entropy(d):
    places = frame_of(d).groupby(["user", "lat", "lng"], sort=False).size().reset_index(name="n")
    total = places.groupby("user")["n"].transform("sum")
    p = places["n"] / total
    terms = -(p * np.log2(p))
    out = np.zeros(len(d["ends"]))
    per_user = terms.groupby(places["user"]).sum()
    out[per_user.index.to_numpy()] = per_user.to_numpy()
    return out


# ---------------------------------------------------------------- ours --

def columns(d):
    import pyarrow as pa

    c = {
        "lat": pa.array(d["lat"]), "lng": pa.array(d["lng"]), "ms": pa.array(d["ms"]), "ends": pa.array(d["ends"]),
        "home_lat": pa.array(d["home_lat"]), "home_lng": pa.array(d["home_lng"]),
    }
    order = d["shuffle"]
    c["s_lat"], c["s_lng"], c["s_ms"] = pa.array(d["lat"][order]), pa.array(d["lng"][order]), pa.array(d["ms"][order])
    c["hours"], c["s_hours"] = pa.array(d["hours"]), pa.array(d["hours"][order])
    c["s_user"] = pa.array(d["user"][order])
    c["s_time"] = pa.array(d["ms"][order].astype("datetime64[ms]"))
    return c


def prepare(c):
    from trekora import _core

    return _core.time_ordered_user_indices(c["s_user"], c["s_time"], len(c["ends"]))


def ours(c, grouping):
    """name -> (presorted call, indexed call)."""
    from trekora import _core

    idx, ends = grouping
    n = len(c["lat"])
    return {
        "radius_of_gyration": (
            lambda: _core.radius_of_gyration_presorted(c["lat"], c["lng"], c["ends"]),
            lambda: _core.radius_of_gyration_indexed(c["s_lat"], c["s_lng"], idx, ends)),
        "k_radius_of_gyration": (
            lambda: _core.k_radius_of_gyration_presorted(c["lat"], c["lng"], c["ms"], c["ends"], K),
            lambda: _core.k_radius_of_gyration_indexed(c["s_lat"], c["s_lng"], c["s_ms"], idx, ends, K)),
        "jump_lengths": (
            lambda: _core.jump_lengths_presorted(c["lat"], c["lng"], c["ends"]),
            lambda: _core.jump_lengths_indexed(c["s_lat"], c["s_lng"], idx, ends)),
        "total_distance": (
            lambda: _core.total_distance_presorted(c["lat"], c["lng"], c["ends"]),
            lambda: _core.total_distance_indexed(c["s_lat"], c["s_lng"], idx, ends)),
        "maximum_distance": (
            lambda: _core.maximum_distance_presorted(c["lat"], c["lng"], c["ends"]),
            lambda: _core.maximum_distance_indexed(c["s_lat"], c["s_lng"], idx, ends)),
        "max_distance_from_point": (
            lambda: _core.max_distance_from_point_presorted(c["home_lat"], c["home_lng"], c["lat"], c["lng"], c["ends"]),
            lambda: _core.max_distance_from_point_indexed(c["home_lat"], c["home_lng"], c["s_lat"], c["s_lng"], idx,
                                                          ends)),
        "waiting_times": (
            lambda: _core.waiting_times_presorted(c["ms"], c["ends"]),
            lambda: _core.waiting_times_indexed(c["s_ms"], idx, ends)),
        "number_of_visits": (
            lambda: _core.number_of_visits_presorted(n, c["ends"]),
            lambda: _core.number_of_visits_indexed(n, idx, ends)),
        "number_of_locations": (
            lambda: _core.number_of_locations_presorted(c["lat"], c["lng"], c["ends"]),
            lambda: _core.number_of_locations_indexed(c["s_lat"], c["s_lng"], idx, ends)),
        "recency_rank": (
            lambda: _core.recency_rank_presorted(c["lat"], c["lng"], c["ends"]),
            lambda: _core.recency_rank_values_indexed(c["s_lat"], c["s_lng"], idx, ends)),
        "frequency_rank": (
            lambda: _core.frequency_rank_presorted(c["lat"], c["lng"], c["ends"]),
            lambda: _core.frequency_rank_indexed(c["s_lat"], c["s_lng"], idx, ends)),
        "location_frequency": (
            lambda: _core.location_frequency_presorted(c["lat"], c["lng"], c["ends"], False),
            lambda: _core.location_frequency_values_indexed(c["s_lat"], c["s_lng"], idx, ends, False)),
        "home_location": (
            lambda: _core.home_location_presorted(c["lat"], c["lng"], c["hours"], c["ends"], 22.0, 6.0),
            lambda: _core.home_location_indexed(c["s_lat"], c["s_lng"], c["s_hours"], idx, ends, 22.0, 6.0)),
        "uncorrelated_entropy": (
            None,
            lambda: _core.uncorrelated_entropy_indexed(c["s_lat"], c["s_lng"], idx, ends, False)),
    }


BASELINES = {
    "radius_of_gyration": base_radius,
    "k_radius_of_gyration": base_k_radius,
    "jump_lengths": lambda d: base_jumps(d)[0],
    "total_distance": base_total,
    "maximum_distance": base_maximum,
    "max_distance_from_point": base_from_point,
    "waiting_times": base_waiting,
    "number_of_visits": base_visits,
    "number_of_locations": base_locations,
    "recency_rank": base_recency,
    "frequency_rank": base_frequency_rank,
    "location_frequency": base_location_frequency,
    "home_location": base_home,
    "uncorrelated_entropy": base_entropy,
}

# Measures without a presorted form.
INDEXED_ONLY = {"uncorrelated_entropy"}

# The element of a tuple result compared with the baseline.
PICK = {"location_frequency": 2}


def as_numpy(result, name=""):
    import pyarrow as pa

    if isinstance(result, tuple):
        result = result[PICK.get(name, 2 if len(result) == 3 else 0)]
    if isinstance(result, np.ndarray):
        return result.astype(np.float64)
    return pa.array(result).to_numpy(zero_copy_only=False).astype(np.float64)


def check_agreement(d, c, grouping):
    for name, (presorted, indexed) in ours(c, grouping).items():
        want = BASELINES[name](d)
        for got in (as_numpy(call(), name) for call in (presorted, indexed) if call is not None):
            np.testing.assert_allclose(got, want, rtol=1e-7, atol=1e-6, err_msg=name)


# --------------------------------------------------------------- children --

def child_times(folder: str, repeat: int, with_baseline: bool) -> None:
    import pyarrow as pa

    d = load(folder)
    c = columns(d)
    grouping = prepare(c)
    if with_baseline:
        check_agreement(d, c, grouping)
    report = {"preparation": best_of(repeat, lambda: prepare(c))}
    if with_baseline:
        # What a numpy user pays first on the shuffled rows: gathering them
        # into user order (the row order itself comes from the preparation).
        rows = pa.array(grouping[0]).to_numpy().astype(np.int64)
        stored = [d[key][d["shuffle"]] for key in ("lat", "lng", "ms")]
        report["gather"] = best_of(repeat, lambda: [column[rows] for column in stored])
    for name, (presorted, indexed) in ours(c, grouping).items():
        report[name] = {form: best_of(repeat, call) for form, call in (("presorted", presorted), ("indexed", indexed))
                        if call is not None}
        if with_baseline:
            report[name]["baseline"] = best_of(max(1, repeat - 1), lambda: BASELINES[name](d))
    print(json.dumps(report))


def rss_mb() -> float:
    return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024.0


def child_memory(folder: str, name: str, which: str) -> None:
    d = load(folder)
    c = columns(d)
    grouping = prepare(c)
    calls = ours(c, grouping)[name]
    work = {"presorted": calls[0], "indexed": calls[1], "baseline": lambda: BASELINES[name](d)}[which]
    before = rss_mb()
    work()
    print(json.dumps(rss_mb() - before))


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rows", type=int, default=10_000_000)
    parser.add_argument("--users", type=int, default=100_000)
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--no-memory", action="store_true")
    parser.add_argument("--child", action="store_true", help=argparse.SUPPRESS)
    parser.add_argument("--folder", help=argparse.SUPPRESS)
    parser.add_argument("--mode", help=argparse.SUPPRESS)
    parser.add_argument("--measure", help=argparse.SUPPRESS)
    parser.add_argument("--which", help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.child:
        if args.mode == "memory":
            child_memory(args.folder, args.measure, args.which)
        else:
            child_times(args.folder, args.repeat, args.mode == "baseline")
        return

    with tempfile.TemporaryDirectory() as folder:
        for key, value in generate(args.rows, args.users).items():
            np.save(os.path.join(folder, key + ".npy"), value)
        sizes = pool_sizes()
        runs = {}
        for threads in sizes:
            mode = "baseline" if threads == sizes[0] else "times"
            out = run_child(__file__, ["--folder", folder, "--mode", mode, "--repeat", args.repeat], threads, capture=True)
            runs[threads] = json.loads(out.strip().splitlines()[-1])
        memory = {}
        if not args.no_memory:
            for name in BASELINES:
                for which in ("presorted", "indexed", "baseline"):
                    if which == "presorted" and name in INDEXED_ONLY:
                        continue
                    out = run_child(__file__, ["--folder", folder, "--mode", "memory", "--measure", name, "--which",
                                               which], sizes[-1], capture=True)
                    memory[name, which] = json.loads(out.strip().splitlines()[-1])

    one, many = runs[sizes[0]], runs[sizes[-1]]
    print(f"{args.rows:,} rows, {args.users:,} users; pool sizes {sizes[0]} and {sizes[-1]}; seconds, best of "
          f"{args.repeat}")
    print(f"preparation (time_ordered_user_indices): {one['preparation']:.3f} s at {sizes[0]}, "
          f"{many['preparation']:.3f} s at {sizes[-1]}")
    header = (f"{'measure':<24} {'form':<10} {'ours@1':>8} {'ours@all':>8} {'numpy/pd':>9} {'x@1':>6} {'x@all':>6}"
              f" {'MB ours':>8} {'MB base':>8}")
    print(f"numpy/pd of an indexed form = the baseline plus gathering the shuffled rows into user order "
          f"({one['gather']:.3f} s)")
    print(header)
    for name in BASELINES:
        for form in ("presorted", "indexed"):
            if form not in one[name]:
                continue
            base = one[name]["baseline"] + (one["gather"] if form == "indexed" else 0.0)
            t1, tn = one[name][form], many[name][form]
            mem = memory.get((name, form), float("nan"))
            mem_base = memory.get((name, "baseline"), float("nan"))
            print(f"{name:<24} {form:<10} {t1:8.3f} {tn:8.3f} {base:9.3f} {base / t1:6.1f} {base / tn:6.1f}"
                  f" {mem:8.0f} {mem_base:8.0f}")
    sys.stdout.flush()


if __name__ == "__main__":
    main()
