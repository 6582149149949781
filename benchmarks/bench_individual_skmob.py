"""Per-user measures against scikit-mobility's equivalents, at pool size 1 and
all cores.

    PYTHONPATH=<dev build site> python benchmarks/bench_individual_skmob.py [--rows 1000000]

scikit-mobility 1.3.1 imports on Python 3.11 only beside old pins (pandas
1.5.3, numpy 1.26, shapely < 2, scipy < 1.14, scikit-learn < 1.6), so it runs
in a virtual environment of its own, made on first use in build/skmob-venv
(--skmob-venv to use another) and reused afterwards. The data go to it as a
Parquet file; it times each measure once and sends back its timings and the
per-user radius of gyration and location counts, which are checked against
ours before our timings count. Our side uses the presorted forms (rows
grouped by user and ordered by time, as a TrajDataFrame sorted by user and
datetime holds them).
"""
from __future__ import annotations

import argparse
import json
import os
import subprocess
import sys
import tempfile

import numpy as np
import pyarrow as pa
import pyarrow.parquet as pq
from timing import best_of, pool_sizes, run_child

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
PINS = ["scikit-mobility==1.3.1", "pandas==1.5.3", "numpy==1.26.4", "shapely<2", "scipy<1.14",
        "scikit-learn<1.6", "pyarrow<17"]

# Runs inside the scikit-mobility environment.
SKMOB_SIDE = r"""
import json, sys, time
import shapely.ops
if not hasattr(shapely.ops, "cascaded_union"):
    shapely.ops.cascaded_union = shapely.ops.unary_union
import pandas as pd
import skmob
from skmob.measures import individual as ind

frame = pd.read_parquet(sys.argv[1])
frame["datetime"] = pd.to_datetime(frame["ms"], unit="ms")
tdf = skmob.TrajDataFrame(frame, latitude="lat", longitude="lng", datetime="datetime", user_id="uid")
calls = {
    "radius_of_gyration": lambda: ind.radius_of_gyration(tdf, show_progress=False),
    "k_radius_of_gyration": lambda: ind.k_radius_of_gyration(tdf, k=5, show_progress=False),
    "jump_lengths": lambda: ind.jump_lengths(tdf, show_progress=False),
    "total_distance": lambda: ind.distance_straight_line(tdf, show_progress=False),
    "maximum_distance": lambda: ind.maximum_distance(tdf, show_progress=False),
    "number_of_locations": lambda: ind.number_of_locations(tdf, show_progress=False),
    "number_of_visits": lambda: ind.number_of_visits(tdf, show_progress=False),
    "waiting_times": lambda: ind.waiting_times(tdf, show_progress=False),
    "home_location": lambda: ind.home_location(tdf, show_progress=False),
    "location_frequency": lambda: ind.location_frequency(tdf, show_progress=False),
    "frequency_rank": lambda: ind.frequency_rank(tdf, show_progress=False),
    "recency_rank": lambda: ind.recency_rank(tdf, show_progress=False),
    "uncorrelated_entropy": lambda: ind.uncorrelated_entropy(tdf, show_progress=False),
    "individual_mobility_network": lambda: ind.individual_mobility_network(tdf, show_progress=False),
}
out = {"seconds": {}}
for name, call in calls.items():
    start = time.perf_counter()
    result = call()
    out["seconds"][name] = time.perf_counter() - start
    if name == "radius_of_gyration":
        out["radius"] = result.sort_values("uid")["radius_of_gyration"].tolist()
    if name == "number_of_locations":
        out["locations"] = result.sort_values("uid")["number_of_locations"].tolist()
json.dump(out, sys.stdout)
"""


def skmob_python(venv: str) -> str:
    python = os.path.join(venv, "bin", "python")
    if not os.path.exists(python):
        subprocess.run([sys.executable, "-m", "venv", venv], check=True)
        subprocess.run([python, "-m", "pip", "install", "-q", *PINS], check=True)
    return python


def make_data(rows: int, users: int, seed: int = 0):
    """Lognormal user sizes, Zipf visits over about 20 locations per user."""
    rng = np.random.default_rng(seed)
    sizes = rng.lognormal(0, 1, users)
    sizes = np.maximum(1, np.round(sizes / sizes.sum() * rows)).astype(np.int64)
    sizes[-1] += rows - sizes.sum()
    sizes = np.maximum(sizes, 1)
    uid = np.repeat(np.arange(users, dtype=np.uint32), sizes)[:rows]
    rank = np.minimum(rng.zipf(1.6, len(uid)), 20) - 1
    home_lat = rng.uniform(40, 50, users)[uid]
    home_lng = rng.uniform(0, 15, users)[uid]
    lat = np.round(home_lat + 0.01 * rank * np.cos(rank + uid % 7), 6)
    lng = np.round(home_lng + 0.01 * rank * np.sin(rank + uid % 5), 6)
    ms = 1_700_000_000_000 + np.cumsum(rng.integers(60_000, 7_200_000, len(uid)))
    return uid, lat, lng, ms


def ours(uid, lat, lng, ms):
    from trekora import _core

    ends = np.cumsum(np.bincount(uid)).astype(np.uint64)
    la, lo, t, e = pa.array(lat), pa.array(lng), pa.array(ms), pa.array(ends)
    hours = pa.array(((ms % 86_400_000) / 3_600_000).astype(np.float64))
    indices = pa.array(np.arange(len(uid), dtype=np.uint64))
    return {
        "radius_of_gyration": lambda: _core.radius_of_gyration_presorted(la, lo, e),
        "k_radius_of_gyration": lambda: _core.k_radius_of_gyration_presorted(la, lo, t, e, 5),
        "jump_lengths": lambda: _core.jump_lengths_presorted(la, lo, e),
        "total_distance": lambda: _core.total_distance_presorted(la, lo, e),
        "maximum_distance": lambda: _core.maximum_distance_presorted(la, lo, e),
        "number_of_locations": lambda: _core.number_of_locations_presorted(la, lo, e),
        "number_of_visits": lambda: _core.number_of_visits_presorted(len(uid), e),
        "waiting_times": lambda: _core.waiting_times_presorted(t, e),
        "home_location": lambda: _core.home_location_presorted(la, lo, hours, e, 22, 7),
        "location_frequency": lambda: _core.location_frequency_presorted(la, lo, e, True),
        "frequency_rank": lambda: _core.frequency_rank_presorted(la, lo, e),
        "recency_rank": lambda: _core.recency_rank_presorted(la, lo, e),
        "uncorrelated_entropy": lambda: _core.uncorrelated_entropy_indexed(la, lo, indices, e, False),
        "individual_mobility_network": lambda: _core.individual_mobility_network_presorted(la, lo, e, False),
    }


def measure(rows: int, users: int, repeat: int, reference: str) -> None:
    with open(reference) as f:
        theirs = json.load(f)
    calls = ours(*make_data(rows, users))
    radius = pa.array(calls["radius_of_gyration"]()[0]).to_numpy()
    np.testing.assert_allclose(radius, theirs["radius"], rtol=1e-4, atol=1e-9)
    locations = calls["number_of_locations"]()
    locations = pa.array(locations[0] if isinstance(locations, tuple) else locations).to_numpy()
    assert np.array_equal(locations, theirs["locations"])
    for name, call in calls.items():
        took = best_of(repeat, call)
        their = theirs["seconds"][name]
        print(f"{name:28s} {rows:>10,} rows  trekora {took:8.4f} s   scikit-mobility {their:8.2f} s   "
              f"speed-up {their / took:9.0f}x", flush=True)


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rows", type=int, default=1_000_000)
    parser.add_argument("--users", type=int, default=10_000)
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--skmob-venv", default=os.path.join(ROOT, "build", "skmob-venv"))
    parser.add_argument("--reference", help=argparse.SUPPRESS)
    parser.add_argument("--child", action="store_true", help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.child:
        measure(args.rows, args.users, args.repeat, args.reference)
        return
    python = skmob_python(args.skmob_venv)
    uid, lat, lng, ms = make_data(args.rows, args.users)
    with tempfile.TemporaryDirectory() as folder:
        data = os.path.join(folder, "points.parquet")
        pq.write_table(pa.table({"uid": uid, "lat": lat, "lng": lng, "ms": ms}), data)
        done = subprocess.run([python, "-c", SKMOB_SIDE, data], check=True, capture_output=True, text=True)
        reference = os.path.join(folder, "skmob.json")
        with open(reference, "w") as f:
            f.write(done.stdout)
        for threads in pool_sizes():
            print(f"--- pool size {threads} ---", flush=True)
            run_child(__file__, ["--rows", args.rows, "--users", args.users, "--repeat", args.repeat,
                                 "--reference", reference], threads)


if __name__ == "__main__":
    main()
