"""The trip hierarchy and the 5-minute expansion against pandas renderings of
the same rules, at pool size 1 and all cores.

    PYTHONPATH=<dev build site> python benchmarks/bench_trip_hierarchy.py

- `trips_from_timeline`, `tours_from_trips`, `tripleg_lengths_attributed` on
  10^6 timeline rows (10^4 users);
- `expand_5min_trajectory_batch_indexed` on 10^5 stays against a pandas
  `date_range`-style explode with a per-user de-duplication.

Results are checked against the pandas renderings before timing. Tours are
found with a binary search per opener (n log n in a user's trips); the pandas
rendering walks the rule as written.
"""
from __future__ import annotations

import argparse

import numpy as np
import pandas as pd
import pyarrow as pa
from timing import best_of, pool_sizes, run_child

MISSING = np.iinfo(np.int64).min
SLOT = 300_000


def timeline(rows, users, rng):
    uid = np.sort(rng.integers(0, users, rows)).astype(np.uint32)
    kind = rng.integers(0, 2, rows).astype(np.uint8)
    activity = rng.random(rows) < 0.6
    ids = np.arange(rows, dtype=np.int64)
    start = np.arange(rows, dtype=np.int64) * 60_000_000
    return dict(uid=uid, kind=kind, activity=activity, sp=ids, tl=ids, start=start, finish=start + 30_000_000)


def pandas_trips(t):
    df = pd.DataFrame(t)
    act = (df.kind == 0) & df.activity
    df["act_id"] = np.where(act, df.sp, np.nan)
    g = df.groupby("uid", sort=False)
    df["prev"] = g.act_id.ffill().fillna(MISSING).astype(np.int64)
    df["next"] = g.act_id.bfill().fillna(MISSING).astype(np.int64)
    df["counter"] = act.astype(np.int64).groupby(df.uid).cumsum() - act.astype(np.int64)
    legs = df[df.kind == 1]
    return legs.groupby(["uid", "counter"], sort=False).agg(
        started=("start", "min"), finished=("finish", "max"), origin=("prev", "first"),
        destination=("next", "first"), ids=("tl", list))


def pandas_tours(trips):
    out = []
    for user, group in trips.groupby("uid", sort=False):
        origin, dest, ids = group.origin.to_numpy(), group.destination.to_numpy(), group.ids.to_numpy()
        i = 0
        while i < len(origin):
            o = origin[i]
            hits = np.flatnonzero(dest[i:] == o) if o != MISSING else []
            if len(hits) == 0:
                i += 1
                continue
            j = i + hits[0]
            out.append((user, ids[i:j + 1].tolist()))
            i = j + 1
    return out


def pandas_tripleg_lengths(p):
    df = pd.DataFrame(p)
    same = df.uid.eq(df.uid.shift())
    seg, prev_seg = df.seg.to_numpy(), df.seg.shift().to_numpy()
    credited = np.where((seg != prev_seg) & df.stop.to_numpy(), prev_seg, seg)
    lat1, lng1 = np.radians(df.lat.shift().to_numpy()), np.radians(df.lng.shift().to_numpy())
    lat2, lng2 = np.radians(df.lat.to_numpy()), np.radians(df.lng.to_numpy())
    a = np.sin((lat2 - lat1) / 2) ** 2 + np.cos(lat1) * np.cos(lat2) * np.sin((lng2 - lng1) / 2) ** 2
    km = 2 * np.arcsin(np.sqrt(a)) * 6371.0088
    steps = pd.DataFrame({"uid": df.uid[same], "seg": credited[same.to_numpy()], "km": km[same.to_numpy()]})
    return steps.groupby(["uid", "seg"]).km.sum()


def pandas_expand(starts, ends, order, user_of_position):
    df = pd.DataFrame({"user": user_of_position, "row": order})
    first = -(-starts[order] // SLOT) * SLOT
    last = (ends[order] // SLOT) * SLOT
    counts = np.maximum((last - first) // SLOT + 1, 0)
    df["slot"] = [np.arange(f, f + c * SLOT, SLOT) for f, c in zip(first, counts)]
    slots = df.explode("slot").dropna(subset=["slot"])
    return slots.drop_duplicates(["user", "slot"])


def measure(rows: int, users: int, stays: int, repeat: int) -> None:
    from trekora import _core

    rng = np.random.default_rng(0)
    t = timeline(rows, users, rng)
    cols = [pa.array(t[k]) for k in ("uid", "kind", "activity", "sp", "tl", "start", "finish")]
    ours = _core.trips_from_timeline(*cols)
    ref = pandas_trips(t)
    assert np.array_equal(pa.array(ours[1]).to_numpy(), ref.started.to_numpy())
    report("trips_from_timeline", rows, best_of(repeat, lambda: _core.trips_from_timeline(*cols)),
           best_of(1, lambda: pandas_trips(t)))

    trip_uid = pa.array(ours[0]).to_numpy()
    n_trips = len(trip_uid)
    origin = rng.integers(0, 4, n_trips).astype(np.int64)
    dest = rng.integers(0, 4, n_trips).astype(np.int64)
    trips = pd.DataFrame({"uid": trip_uid, "origin": origin, "destination": dest,
                          "ids": [[k] for k in range(n_trips)]})
    tour_cols = [pa.array(trip_uid), pa.array(np.arange(n_trips, dtype=np.int64)),
                 pa.array(np.zeros(n_trips, np.int64)), pa.array(np.zeros(n_trips, np.int64)),
                 pa.array(origin), pa.array(dest)]
    got = _core.tours_from_trips(*tour_cols)
    assert len(got[0]) == len(pandas_tours(trips))
    report("tours_from_trips", n_trips, best_of(repeat, lambda: _core.tours_from_trips(*tour_cols)),
           best_of(1, lambda: pandas_tours(trips)))

    # Segments of about 20 points, a third of them stops.
    seg = (rng.random(rows) < 0.05).cumsum()
    p = dict(uid=t["uid"], seg=seg, stop=(seg % 3) == 0,
             lat=45 + rng.normal(0, 0.1, rows), lng=7 + rng.normal(0, 0.1, rows))
    leg_cols = [pa.array(p[k]) for k in ("uid", "seg", "stop", "lat", "lng")]
    got = _core.tripleg_lengths_attributed(*leg_cols)
    np.testing.assert_allclose(pa.array(got[2]).to_numpy(), pandas_tripleg_lengths(p).to_numpy(), rtol=1e-9)
    report("tripleg_lengths_attributed", rows,
           best_of(repeat, lambda: _core.tripleg_lengths_attributed(*leg_cols)),
           best_of(1, lambda: pandas_tripleg_lengths(p)))

    starts = rng.integers(0, 365 * 86_400_000, stays)
    ends = starts + rng.integers(0, 6 * 3_600_000, stays)
    order = np.argsort(rng.integers(0, users, stays), kind="stable").astype(np.uint64)
    user_ends = np.linspace(0, stays, users + 1)[1:].astype(np.uint64)
    user_of_position = np.searchsorted(user_ends, np.arange(stays), side="right")
    args = [pa.array(starts), pa.array(ends), pa.array(order), pa.array(user_ends)]
    got = _core.expand_5min_trajectory_batch_indexed(*args)
    assert len(got[0]) == len(pandas_expand(starts, ends, order.astype(np.int64), user_of_position))
    report("expand_5min_trajectory_batch_indexed", stays,
           best_of(repeat, lambda: _core.expand_5min_trajectory_batch_indexed(*args)),
           best_of(1, lambda: pandas_expand(starts, ends, order.astype(np.int64), user_of_position)))


def report(name, size, ours, base):
    print(f"{name:38s} {size:>10,} rows  trekora {ours:8.4f} s   pandas {base:8.4f} s   speed-up {base / ours:7.1f}x",
          flush=True)


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rows", type=int, default=1_000_000)
    parser.add_argument("--users", type=int, default=10_000)
    parser.add_argument("--stays", type=int, default=100_000)
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--child", action="store_true", help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.child:
        measure(args.rows, args.users, args.stays, args.repeat)
        return
    for threads in pool_sizes():
        print(f"--- pool size {threads} ---", flush=True)
        run_child(__file__, ["--rows", args.rows, "--users", args.users, "--stays", args.stays,
                             "--repeat", args.repeat], threads)


if __name__ == "__main__":
    main()
