"""Re-identification risk against scikit-mobility's privacy attacks, at pool
size 1 and all cores.

    PYTHONPATH=<dev build site> python benchmarks/bench_privacy.py [--users 1000 --skmob-targets 3]

Both sides assess the same users, whose visits lie at H3 cell centres, so
that scikit-mobility's matching on exact coordinates and ours on cells see
the same places. scikit-mobility runs in the environment of its own that
bench_individual_skmob.py makes (build/skmob-venv): one timed call per
attack on --skmob-targets targets (it matches every instance against every
user with pandas, seconds per instance, so a whole population is out of
reach). Ours is timed best of --repeat on the same targets, which gives the
speed-up, and on every user, which gives our throughput at the population
size; --headline-users times ours alone on every user of a larger
population. The targets' risks are compared before any time counts, for
every attack whose definition agrees on both sides:

- "time": scikit-mobility's "Hour" precision keys a visit by its date (year,
  month, day, month), so our time keys are the day of the month;
- "home_work": scikit-mobility takes each user's two least visited
  locations (its frequency vector ascends), ours the two most visited, so
  the risks differ and only the times are compared.
"""
from __future__ import annotations

import argparse
import json
import os
import subprocess
import sys
import tempfile

import h3
import numpy as np
import pyarrow as pa
import pyarrow.parquet as pq
from bench_individual_skmob import skmob_python
from timing import best_of, pool_sizes, run_child

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
RESOLUTION = 10
DECEMBER_2026_MS = 1_796_083_200_000  # 2026-12-01T00:00:00Z

# Our attack name: (scikit-mobility class, knowledge length, tolerance,
# whether the definitions agree).
ATTACKS = {
    "location": ("LocationAttack", 2, None, True),
    "sequence": ("LocationSequenceAttack", 2, None, True),
    "time": ("LocationTimeAttack", 2, None, True),
    "unique_location": ("UniqueLocationAttack", 2, None, True),
    "frequency": ("LocationFrequencyAttack", 2, 0.5, True),
    "probability": ("LocationProbabilityAttack", 2, 0.5, True),
    "proportion": ("LocationProportionAttack", 2, 0.5, True),
    "home_work": ("HomeWorkAttack", 1, None, False),
}

SKMOB_SIDE = r"""
import json, sys, time
import shapely.ops
if not hasattr(shapely.ops, "cascaded_union"):
    shapely.ops.cascaded_union = shapely.ops.unary_union
import pandas as pd
import skmob
from skmob.privacy import attacks

frame = pd.read_parquet(sys.argv[1])
config = json.loads(sys.argv[2])
frame["datetime"] = pd.to_datetime(frame["ms"], unit="ms")
tdf = skmob.TrajDataFrame(frame[["uid", "lat", "lng", "datetime"]], latitude="lat", longitude="lng",
                          datetime="datetime", user_id="uid")
out = {}
for name, (cls, k, tolerance, _) in config["attacks"].items():
    kwargs = {} if tolerance is None else {"tolerance": tolerance}
    attack = getattr(attacks, cls)(k, **kwargs)
    start = time.perf_counter()
    risks = attack.assess_risk(tdf, targets=config["targets"])
    seconds = time.perf_counter() - start
    out[name] = {"seconds": seconds, "risks": dict(zip(risks["uid"].astype(int).tolist(),
                                                        risks["risk"].astype(float).tolist()))}
    print(json.dumps({name: out[name]}), file=sys.stderr, flush=True)
json.dump(out, sys.stdout)
"""


def make_data(users: int, seed: int = 0):
    """Visits grouped by user and ordered by time: each user goes home and to
    work over and over, and now and then to one of a few popular places.
    Homes and workplaces are shared (about ten users a home, 25 a
    workplace), so that risks spread between 0 and 1 and most targets need
    many instances."""
    rng = np.random.default_rng(seed)
    points = zip(rng.uniform(45.40, 45.55, 4000), rng.uniform(9.10, 9.30, 4000))
    cells = sorted({h3.latlng_to_cell(la, ln, RESOLUTION) for la, ln in points})
    centres = np.array([h3.cell_to_latlng(c) for c in cells])
    homes = rng.choice(len(cells), max(users // 10, 1), replace=False)
    workplaces = rng.choice(len(cells), max(users // 25, 1), replace=False)
    popular = rng.choice(len(cells), 40, replace=False)
    uid, place, ms = [], [], []
    for u in range(users):
        home, work = rng.choice(homes), rng.choice(workplaces)
        errands = rng.choice(popular, rng.integers(1, 4))
        n = int(rng.integers(6, 11))
        visits = rng.choice(np.concatenate([[home, home, work], errands]), n)
        times = np.sort(rng.integers(0, 28 * 86_400_000, n)) + DECEMBER_2026_MS
        uid += [u] * n
        place += visits.tolist()
        ms += times.tolist()
    place = np.array(place)
    return (np.array(uid, dtype=np.int64), centres[place, 0].copy(), centres[place, 1].copy(),
            np.array(ms, dtype=np.int64))


def our_call(core, lat, lng, ends, day, targets, name):
    _, k, tolerance, _ = ATTACKS[name]
    extra = {"time_keys": day} if name == "time" else {}
    if tolerance is not None:
        extra["tolerance"] = tolerance
    return core.privacy_assess_risk(lat, lng, ends, targets, name, k, h3_resolution=RESOLUTION, **extra)


def headline(users: int, repeat: int) -> None:
    """Ours alone: every user of a population assessed under every attack."""
    from trekora import _core

    uid, lat_np, lng_np, ms = make_data(users)
    lat, lng = pa.array(lat_np), pa.array(lng_np)
    ends = pa.array(np.cumsum(np.bincount(uid, minlength=users)).astype(np.uint64))
    day = pa.array(((ms - DECEMBER_2026_MS) // 86_400_000).astype(np.uint32))
    everybody = pa.array(np.arange(users, dtype=np.uint64))
    print(f"all {users} users ({len(uid)} visits):", flush=True)
    for name in ATTACKS:
        seconds = best_of(repeat, lambda: our_call(_core, lat, lng, ends, day, everybody, name))
        risks = our_call(_core, lat, lng, ends, day, everybody, name).risks.to_numpy()
        print(f"  {name:16s} {seconds * 1e3:9.1f} ms   mean risk {risks.mean():.3f}", flush=True)


def measure(users: int, targets: list[int], repeat: int, reference: str) -> None:
    from trekora import _core

    uid, lat_np, lng_np, ms = make_data(users)
    lat, lng = pa.array(lat_np), pa.array(lng_np)
    ends = pa.array(np.cumsum(np.bincount(uid, minlength=users)).astype(np.uint64))
    day = pa.array(((ms - DECEMBER_2026_MS) // 86_400_000).astype(np.uint32))
    chosen = pa.array(np.array(targets, dtype=np.uint64))
    everybody = pa.array(np.arange(users, dtype=np.uint64))
    with open(reference) as f:
        theirs = json.load(f)
    print(f"{'attack':16s} {'scikit-mobility':>16s} {'ours, same targets':>19s} {'speed-up':>9s} "
          f"{'ours, all users':>16s} {'per target vs theirs':>21s}  values", flush=True)
    for name, (_, _, _, same_definition) in ATTACKS.items():
        result = our_call(_core, lat, lng, ends, day, chosen, name)
        ours = dict(zip(result.user_indices.to_pylist(), result.risks.to_pylist()))
        expected = {int(u): r for u, r in theirs[name]["risks"].items()}
        agree = all(abs(ours.get(u, 0.0) - r) <= 1e-12 for u, r in expected.items())
        if same_definition and not agree:
            raise AssertionError(f"{name}: risks differ: ours {ours}, scikit-mobility {expected}")
        same = best_of(repeat, lambda: our_call(_core, lat, lng, ends, day, chosen, name))
        whole = best_of(repeat, lambda: our_call(_core, lat, lng, ends, day, everybody, name))
        skmob_seconds = theirs[name]["seconds"]
        per_target = (skmob_seconds / len(targets)) / (whole / users)
        values = ("equal" if agree else "differ") + ("" if same_definition else " (definitions differ)")
        print(f"{name:16s} {skmob_seconds:14.2f} s {same * 1e3:16.2f} ms {skmob_seconds / same:8.0f}x "
              f"{whole * 1e3:13.1f} ms {per_target:20.0f}x  {values}", flush=True)


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--users", type=int, default=1000)
    parser.add_argument("--skmob-targets", type=int, default=3)
    parser.add_argument("--repeat", type=int, default=5)
    parser.add_argument("--headline-users", type=int, default=10_000)
    parser.add_argument("--headline", action="store_true", help=argparse.SUPPRESS)
    parser.add_argument("--skmob-venv", default=os.path.join(ROOT, "build", "skmob-venv"))
    parser.add_argument("--targets", help=argparse.SUPPRESS)
    parser.add_argument("--reference", help=argparse.SUPPRESS)
    parser.add_argument("--child", action="store_true", help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.child and args.headline:
        headline(args.headline_users, args.repeat)
        return
    if args.child:
        measure(args.users, json.loads(args.targets), args.repeat, args.reference)
        return
    python = skmob_python(args.skmob_venv)
    uid, lat, lng, ms = make_data(args.users)
    targets = sorted(np.random.default_rng(1).choice(args.users, args.skmob_targets, replace=False).tolist())
    print(f"{args.users} users, {len(uid)} visits; scikit-mobility assesses users {targets}", flush=True)
    with tempfile.TemporaryDirectory() as folder:
        data = os.path.join(folder, "visits.parquet")
        pq.write_table(pa.table({"uid": uid, "lat": lat, "lng": lng, "ms": ms}), data)
        config = json.dumps({"attacks": ATTACKS, "targets": targets})
        done = subprocess.run([python, "-c", SKMOB_SIDE, data, config], check=True, stdout=subprocess.PIPE,
                              text=True)
        reference = os.path.join(folder, "skmob.json")
        with open(reference, "w") as f:
            f.write(done.stdout)
        for threads in pool_sizes():
            print(f"--- pool size {threads} ---", flush=True)
            run_child(__file__, ["--users", args.users, "--repeat", args.repeat, "--targets", json.dumps(targets),
                                 "--reference", reference], threads)
    if args.headline_users:
        for threads in pool_sizes():
            print(f"--- pool size {threads}, ours alone ---", flush=True)
            run_child(__file__, ["--headline", "--headline-users", args.headline_users, "--repeat", args.repeat],
                      threads)


if __name__ == "__main__":
    main()
