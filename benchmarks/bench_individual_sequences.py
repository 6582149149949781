"""Sequence measures, mobility networks and activity profiles against their
baselines.

    PYTHONPATH=<dev build site> python benchmarks/bench_individual_sequences.py [--rows N --users U]

Two tables:

1. Real entropy by sequence length (one user, 10^2 to 10^5 tokens over 50
   Zipf-distributed locations), pool size 1: ours (a suffix automaton,
   linear) against the quadratic Lempel-Ziv table written with numpy, one
   row of the match table per step, up to 10^4 tokens (10^5 would take
   minutes), and scikit-mobility's `real_entropy` where it is installed.
2. Whole-population runs (10^6 rows of 10^4 users by default) at pool size 1
   and all cores: `real_entropy_users`, `trajectory_predictability_batch`,
   `diversity_users` (no baseline), the two mobility-network forms against a
   pandas `groupby` of consecutive moves (and scikit-mobility's
   `individual_mobility_network` where installed), `activity_counts` against
   `pandas.Series.value_counts`, `activity_transition_counts` against a
   pandas `groupby().shift()` and `crosstab`.

Results are compared with the baselines before anything is timed. Each pool
size runs in a child interpreter (TREKORA_NUM_THREADS).
"""
from __future__ import annotations

import argparse
import json
import math
import os
import sys
import tempfile

import numpy as np
from timing import best_of, pool_sizes, run_child

LOCATIONS = 50
ACTIVITIES = 8


# ------------------------------------------------------------------ data --

def zipf_tokens(rng, n):
    weights = 1.0 / np.arange(1, LOCATIONS + 1)
    return np.minimum(np.searchsorted(np.cumsum(weights) / weights.sum(), rng.random(n)), LOCATIONS - 1)


def generate(rows: int, users: int, seed: int = 0) -> dict[str, np.ndarray]:
    rng = np.random.default_rng(seed)
    sizes = rng.lognormal(0.0, 1.0, users)
    sizes = np.floor(sizes / sizes.sum() * rows).astype(np.int64)
    sizes[: rows - sizes.sum()] += 1
    user = np.repeat(np.arange(users), sizes)
    place = zipf_tokens(rng, rows)
    place_lat = rng.uniform(-60, 60, (users, LOCATIONS))
    place_lng = rng.uniform(-170, 170, (users, LOCATIONS))
    return {
        "user": user.astype(np.uint32),
        "place": place.astype(np.uint32),
        "lat": place_lat[user, place],
        "lng": place_lng[user, place],
        "activity": rng.integers(0, ACTIVITIES, rows).astype(np.uint32),
        "ends": np.cumsum(sizes).astype(np.uint64),
        "shuffle": rng.permutation(rows),
    }


def load(folder: str) -> dict[str, np.ndarray]:
    return {name[:-4]: np.load(os.path.join(folder, name)) for name in os.listdir(folder) if name.endswith(".npy")}


# ------------------------------------------------------------- baselines --

def lz_entropy_quadratic(x: np.ndarray) -> float:
    """The Lempel-Ziv table row by row: L(a, b) = L(a-1, b-1) + 1 on a match."""
    n = len(x)
    if n < 2:
        return 0.0
    lam = np.ones(n, dtype=np.int64)
    prev = np.ones(n, dtype=np.int64)
    cur = np.ones(n, dtype=np.int64)
    for a in range(n - 2):
        cur[a + 1:n - 1] = np.where(x[a] == x[a + 1:n - 1], prev[a:n - 2] + 1, 1)
        np.maximum(lam[a + 2:n], cur[a + 1:n - 1], out=lam[a + 2:n])
        prev, cur = cur, prev
    return (n / float(lam.sum())) * math.log2(n)


def skmob_module():
    try:
        import skmob  # noqa: F401
        from skmob.measures import individual
    except Exception:  # not installed, or not importable here
        return None
    return individual


def skmob_frame(lat, lng, user):
    import pandas as pd
    import skmob

    frame = pd.DataFrame({"lat": lat, "lng": lng, "uid": user,
                          "datetime": pd.Timestamp("2024-01-01") + pd.to_timedelta(np.arange(len(lat)), "min")})
    return skmob.TrajDataFrame(frame, latitude="lat", longitude="lng", user_id="uid", datetime="datetime")


def base_network(d):
    import pandas as pd

    frame = pd.DataFrame({"user": d["user"], "lat": d["lat"], "lng": d["lng"]})
    nxt = frame.groupby("user")[["lat", "lng"]].shift(-1)
    moves = frame.assign(dlat=nxt["lat"], dlng=nxt["lng"]).dropna()
    moves = moves[(moves["lat"] != moves["dlat"]) | (moves["lng"] != moves["dlng"])]
    return moves.groupby(["user", "lat", "lng", "dlat", "dlng"], sort=False).size()


def base_counts(d):
    import pandas as pd

    return pd.Series(d["activity"]).value_counts().reindex(range(ACTIVITIES), fill_value=0).to_numpy()


def base_transitions(d):
    import pandas as pd

    frame = pd.DataFrame({"user": d["user"], "code": d["activity"]})
    frame["next"] = frame.groupby("user")["code"].shift(-1)
    pairs = frame.dropna()
    table = pd.crosstab(pairs["code"], pairs["next"].astype(np.int64))
    return table.reindex(index=range(ACTIVITIES), columns=range(ACTIVITIES), fill_value=0).to_numpy().ravel()


# ---------------------------------------------------------------- ours --

def columns(d):
    import pyarrow as pa

    order = d["shuffle"]
    inverse = np.argsort(order).astype(np.uint64)
    return {
        "place": pa.array(d["place"]), "ends": pa.array(d["ends"]), "lat": pa.array(d["lat"]),
        "lng": pa.array(d["lng"]), "activity": pa.array(d["activity"]),
        "s_lat": pa.array(d["lat"][order]), "s_lng": pa.array(d["lng"][order]),
        "s_activity": pa.array(d["activity"][order]), "indices": pa.array(inverse),
    }


def ours(c):
    from trekora import _core

    return {
        "real_entropy_users": lambda: _core.real_entropy_users(c["place"], c["ends"], False),
        "trajectory_predictability_batch": lambda: _core.trajectory_predictability_batch(c["place"], c["ends"]),
        "diversity_users": lambda: _core.diversity_users(c["place"], c["ends"]),
        "mobility_network_presorted": lambda: _core.individual_mobility_network_presorted(
            c["lat"], c["lng"], c["ends"], False),
        "mobility_network_indexed": lambda: _core.individual_mobility_network_indexed(
            c["s_lat"], c["s_lng"], c["indices"], c["ends"], False),
        "activity_counts": lambda: _core.activity_counts(c["activity"], ACTIVITIES),
        "activity_transition_counts": lambda: _core.activity_transition_counts(
            c["s_activity"], c["indices"], c["ends"], ACTIVITIES),
    }


BASELINES = {
    "mobility_network_presorted": base_network,
    "mobility_network_indexed": base_network,
    "activity_counts": base_counts,
    "activity_transition_counts": base_transitions,
}


def check_agreement(d, c):
    import pyarrow as pa

    calls = ours(c)
    entropies = calls["real_entropy_users"]()
    starts = np.concatenate(([0], d["ends"][:-1])).astype(np.int64)
    for u in np.linspace(0, len(starts) - 1, 50).astype(int):
        x = d["place"][starts[u]:int(d["ends"][u])]
        if len(x) <= 2000:
            assert entropies[u] == lz_entropy_quadratic(x), u
    network = base_network(d)
    for name in ("mobility_network_presorted", "mobility_network_indexed"):
        result = calls[name]()
        assert len(result[4]) == len(network) and pa.array(result[4]).to_numpy().sum() == network.sum(), name
    assert np.array_equal(pa.array(calls["activity_counts"]()).to_numpy(), base_counts(d))
    assert np.array_equal(pa.array(calls["activity_transition_counts"]()).to_numpy(), base_transitions(d))


# --------------------------------------------------------------- children --

def child_lengths(repeat: int) -> None:
    import pyarrow as pa
    from trekora import _core

    rng = np.random.default_rng(1)
    individual = skmob_module()
    report = {}
    for exponent in range(2, 6):
        n = 10 ** exponent
        x = zipf_tokens(rng, n).astype(np.uint32)
        ids, ends = pa.array(x), pa.array(np.array([n], dtype=np.uint64))
        row = {"ours": best_of(repeat, lambda: _core.real_entropy_users(ids, ends, False))}
        if n <= 10_000:
            assert _core.real_entropy_users(ids, ends, False)[0] == lz_entropy_quadratic(x)
            row["quadratic"] = best_of(1, lambda: lz_entropy_quadratic(x))
        if individual is not None and n <= 10_000:
            frame = skmob_frame(rng.uniform(size=LOCATIONS)[x], rng.uniform(size=LOCATIONS)[x], np.zeros(n, int))
            row["skmob"] = best_of(1, lambda: individual.real_entropy(frame, show_progress=False))
        report[n] = row
    print(json.dumps(report))


def child_times(folder: str, repeat: int, with_baseline: bool) -> None:
    d = load(folder)
    c = columns(d)
    if with_baseline:
        check_agreement(d, c)
    report = {}
    for name, call in ours(c).items():
        report[name] = {"ours": best_of(repeat, call)}
        if with_baseline and name in BASELINES:
            report[name]["baseline"] = best_of(max(1, repeat - 1), lambda: BASELINES[name](d))
    individual = skmob_module() if with_baseline else None
    if individual is not None:
        small = 100_000
        frame = skmob_frame(d["lat"][:small], d["lng"][:small], d["user"][:small])
        report["skmob_network_100k_rows"] = best_of(1, lambda: individual.individual_mobility_network(
            frame, show_progress=False))
        report["skmob_real_entropy_100k_rows"] = best_of(1, lambda: individual.real_entropy(frame, show_progress=False))
    print(json.dumps(report))


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rows", type=int, default=1_000_000)
    parser.add_argument("--users", type=int, default=10_000)
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--child", action="store_true", help=argparse.SUPPRESS)
    parser.add_argument("--folder", help=argparse.SUPPRESS)
    parser.add_argument("--mode", help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.child:
        if args.mode == "lengths":
            child_lengths(args.repeat)
        else:
            child_times(args.folder, args.repeat, args.mode == "baseline")
        return

    sizes = pool_sizes()
    out = run_child(__file__, ["--mode", "lengths", "--repeat", args.repeat, "--folder", ""], 1, capture=True)
    lengths = json.loads(out.strip().splitlines()[-1])
    print("real entropy of one sequence, pool size 1, seconds")
    print(f"{'length':>8} {'ours':>10} {'quadratic':>10} {'x':>8} {'skmob':>10}")
    for n, row in lengths.items():
        quadratic = row.get("quadratic", float("nan"))
        print(f"{int(n):>8} {row['ours']:10.5f} {quadratic:10.5f} {quadratic / row['ours']:8.1f} "
              f"{row.get('skmob', float('nan')):10.5f}")

    with tempfile.TemporaryDirectory() as folder:
        for key, value in generate(args.rows, args.users).items():
            np.save(os.path.join(folder, key + ".npy"), value)
        runs = {}
        for threads in sizes:
            mode = "baseline" if threads == sizes[0] else "times"
            out = run_child(__file__, ["--folder", folder, "--mode", mode, "--repeat", args.repeat], threads,
                            capture=True)
            runs[threads] = json.loads(out.strip().splitlines()[-1])
    one, many = runs[sizes[0]], runs[sizes[-1]]
    print(f"\n{args.rows:,} rows, {args.users:,} users; pool sizes {sizes[0]} and {sizes[-1]}; seconds, best of "
          f"{args.repeat}")
    print(f"{'measure':<32} {'ours@1':>8} {'ours@all':>8} {'baseline':>9} {'x@1':>6} {'x@all':>6}")
    for name, row in one.items():
        if not isinstance(row, dict):
            print(f"{name:<32} {row:8.3f} (scikit-mobility)")
            continue
        t1, tn = row["ours"], many[name]["ours"]
        base = row.get("baseline", float("nan"))
        print(f"{name:<32} {t1:8.3f} {tn:8.3f} {base:9.3f} {base / t1:6.1f} {base / tn:6.1f}")
    sys.stdout.flush()


if __name__ == "__main__":
    main()
