"""factorize_arrow against pyarrow.compute.dictionary_encode and pandas.factorize.

Usage:
    PYTHONPATH=$(scripts/dev_build.sh pool) .venv/bin/python benchmarks/bench_factorize.py \
        [--rows 10000000] [--repeat 3]

Columns of --rows rows: (a) int64 with 10^4 distinct values (dense table),
(b) random int64 with 10^6 distinct values (hashed), (c) float64 with NaNs
and nulls, (d) utf8 with 10^5 distinct values of 12 bytes, (e) a
dictionary<int32, utf8> column over 10^5 strings, (f) millisecond timestamps
at one-second resolution over 30 days, (g) utf8_view with 10^5 distinct values
of 20 bytes (stored outside the views). Each pool size (1, 2, 4 threads and
all cores; --threads to choose) runs in a fresh interpreter, and a last table
shows how our time scales with the pool size. Reported: the best of --repeat runs, the
ratio of each baseline's time to ours (above 1: we are faster) for the same
flag, and the peak memory each call adds to the process.
"""

import argparse
import ctypes
import gc
import json
import os

import pyarrow as pa

from timing import best_of, pool_sizes, run_child


def peak_extra_mib(work):
    """Peak resident memory added by one call of `work`, in MiB (Linux: the
    high-water mark is reset through /proc/self/clear_refs)."""
    def read(field):
        with open("/proc/self/status") as status:
            for line in status:
                if line.startswith(field):
                    return int(line.split()[1]) / 1024
        return float("nan")

    # Memory freed by earlier runs stays resident in the allocators' caches
    # and would be reused unseen: hand it back first.
    gc.collect()
    pa.default_memory_pool().release_unused()
    try:
        ctypes.CDLL("libc.so.6").malloc_trim(0)
    except (OSError, AttributeError):
        pass
    try:
        with open("/proc/self/clear_refs", "w") as clear:
            clear.write("5")
    except OSError:
        return float("nan")
    before = read("VmRSS:")
    result = work()
    peak = read("VmHWM:")
    del result
    return peak - before


def columns(rows):
    import numpy as np
    import pyarrow as pa

    rng = np.random.default_rng(0)
    strings = np.array([f"loc-{i:08d}" for i in range(100_000)], dtype=object)
    floats = rng.integers(0, 100_000, rows) / 7.0
    floats[rng.random(rows) < 0.01] = np.nan
    distinct = rng.integers(-2**62, 2**62, 1_000_000)
    dictionary_keys = rng.integers(0, 100_000, rows).astype(np.int32)
    return {
        "(a) int64, 10^4 distinct (dense)": pa.array(rng.integers(0, 10_000, rows)),
        "(b) int64, 10^6 distinct (hashed)": pa.array(distinct[rng.integers(0, distinct.size, rows)]),
        "(c) float64 with NaN and nulls": pa.array(floats, mask=rng.random(rows) < 0.01),
        "(d) utf8, 10^5 distinct": pa.array(strings[rng.integers(0, strings.size, rows)].tolist(), pa.string()),
        "(e) dictionary<int32, utf8>": pa.DictionaryArray.from_arrays(pa.array(dictionary_keys),
                                                                      pa.array(strings.tolist(), pa.string())),
        "(f) timestamp[ms], 1 s steps over 30 days": pa.array(
            rng.integers(1_700_000_000, 1_700_000_000 + 30 * 86_400, rows) * 1000, pa.timestamp("ms")),
        "(g) utf8_view, 10^5 distinct of 20 bytes": pa.array(
            [f"place-{i:014d}" for i in range(100_000)], pa.string()).take(
                pa.array(rng.integers(0, 100_000, rows))).cast(pa.string_view()),
    }


def measure(rows, repeat):
    import numpy as np
    import pandas as pd
    import pyarrow as pa
    import pyarrow.compute as pc

    import trekora._core as core

    out = {}
    for name, column in columns(rows).items():
        plain = column.cast(pa.string()) if pa.types.is_string_view(column.type) else column
        values = plain.to_pandas() if pa.types.is_dictionary(column.type) else pd.Series(plain.to_pandas())
        ours_codes = pa.array(core.factorize_arrow(column, False)[0]).to_numpy()
        pandas_codes, _ = pd.factorize(values, sort=False, use_na_sentinel=False)
        # pandas folds null into NaN, so only the other columns agree code for code.
        assert name.startswith("(c)") or np.array_equal(ours_codes, pandas_codes), name
        contenders = {
            "trekora sort=False": lambda: core.factorize_arrow(column, False),
            "trekora sort=True": lambda: core.factorize_arrow(column, True),
            "pyarrow dictionary_encode": lambda: pc.dictionary_encode(column),
            "pandas sort=False": lambda: pd.factorize(values, sort=False),
            "pandas sort=True": lambda: pd.factorize(values, sort=True),
        }
        out[name] = {
            contender: {"seconds": best_of(repeat, work), "peak_mib": peak_extra_mib(work)}
            for contender, work in contenders.items()
        }
    return out


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rows", type=int, default=10_000_000)
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--threads", default=",".join(map(str, sorted({1, 2, 4, pool_sizes()[-1]}))),
                        help="pool sizes, comma-separated")
    parser.add_argument("--child", action="store_true", help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.child:
        print(json.dumps(measure(args.rows, args.repeat)))
        return

    print(f"{args.rows} rows, best of {args.repeat}; ratio = baseline time / ours with the same flag")
    scaling = {}
    for threads in [int(t) for t in args.threads.split(",")]:
        label = "1 thread" if threads == 1 else f"{threads} threads"
        results = json.loads(run_child(__file__, ["--rows", args.rows, "--repeat", args.repeat], threads,
                                       capture=True))
        for name, timings in results.items():
            scaling.setdefault(name, {})[threads] = timings["trekora sort=False"]["seconds"]
        # Figures from a shared machine mean little without its load.
        print(f"\npool size: {label} (load average {os.getloadavg()[0]:.1f} after the run)")
        for name, timings in results.items():
            print(f"  {name}")
            for contender, t in timings.items():
                flag = "sort=True" if contender.endswith("sort=True") else "sort=False"
                ours = timings[f"trekora {flag}"]["seconds"]
                ratio = "" if contender.startswith("trekora") else f"   ratio {t['seconds'] / ours:6.2f}x"
                print(f"    {contender:<28} {t['seconds']:8.3f} s  peak +{t['peak_mib']:7.1f} MiB{ratio}")

    print("\nscaling, sort=False: time at 1 thread / time at the pool size")
    for name, by_threads in scaling.items():
        base = by_threads.get(1)
        cells = "  ".join(f"{t}: {base / sec:5.2f}x" if base else f"{t}: {sec:.3f} s" for t, sec in by_threads.items())
        print(f"  {name:<45} {cells}")


if __name__ == "__main__":
    main()
