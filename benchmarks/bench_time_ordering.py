"""Time-ordered user indices against numpy.lexsort and pandas.sort_values.

Usage:
    PYTHONPATH=$(scripts/dev_build.sh pool) .venv/bin/python benchmarks/bench_time_ordering.py \
        [--rows 10000000] [--users 100000] [--repeat 5]

Each pool size (1 thread and all cores) runs in a fresh interpreter, since
the worker pool is sized once per process from TREKORA_NUM_THREADS. Every
contender turns (user codes, millisecond timestamps) into the row order by
user, then time, and the per-user ends; the best of --repeat runs is kept and
reported with the ratio of each baseline's time to ours (above 1: we are
faster).
"""

import argparse
import json
from timing import best_of, pool_sizes, run_child


def measure(rows, users, repeat):
    import numpy as np
    import pandas as pd
    import pyarrow as pa

    import trekora._core as core

    rng = np.random.default_rng(0)
    codes = rng.integers(0, users, rows).astype(np.uint32)
    times_ms = rng.integers(1_700_000_000_000, 1_731_536_000_000, rows)
    uids = pa.array(codes)
    timestamps = pa.array(times_ms, type=pa.timestamp("ms"))
    frame = pd.DataFrame({"uid": codes, "ts": pd.to_datetime(times_ms, unit="ms")})

    def numpy_lexsort():
        order = np.lexsort((times_ms, codes))
        counts = np.bincount(codes)
        return order, np.cumsum(counts)[counts > 0]

    def pandas_sort():
        order = frame.sort_values(["uid", "ts"], kind="stable").index.to_numpy()
        counts = np.bincount(codes)
        return order, np.cumsum(counts)[counts > 0]

    ours = core.time_ordered_user_indices(uids, timestamps, users)
    assert np.array_equal(pa.array(ours[0]).to_numpy(), numpy_lexsort()[0])
    return {
        "trekora": best_of(repeat, lambda: core.time_ordered_user_indices(uids, timestamps, users)),
        "numpy.lexsort": best_of(repeat, numpy_lexsort),
        "pandas.sort_values": best_of(repeat, pandas_sort),
    }


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rows", type=int, default=10_000_000)
    parser.add_argument("--users", type=int, default=100_000)
    parser.add_argument("--repeat", type=int, default=5)
    parser.add_argument("--child", action="store_true", help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.child:
        print(json.dumps(measure(args.rows, args.users, args.repeat)))
        return

    print(f"{args.rows} rows, {args.users} users, best of {args.repeat}")
    for threads in pool_sizes():
        label = "1 thread" if threads == 1 else f"all cores ({threads})"
        output = run_child(__file__, ["--rows", args.rows, "--users", args.users, "--repeat", args.repeat], threads,
                           capture=True)
        seconds = json.loads(output)
        ours = seconds["trekora"]
        print(f"\npool size: {label}")
        print(f"  time_ordered_user_indices  {ours:8.3f} s")
        for name in ["numpy.lexsort", "pandas.sort_values"]:
            print(f"  {name:<26} {seconds[name]:8.3f} s   ratio {seconds[name] / ours:6.2f}x")


if __name__ == "__main__":
    main()
