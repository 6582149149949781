"""`stvd_emd` against POT's log-domain Sinkhorn on the same problems, at pool
size 1 and all cores.

    PYTHONPATH=<dev build site> python benchmarks/bench_spacetime.py

POT needs the dense cost matrix (n_A x n_B), built here with NumPy outside its
timing; `stvd_emd` builds its sparse candidate graph inside its own. Both run
the same number of iterations at the same regularisation. POT rows stop at
--pot-max points (the dense matrix grows quadratically); larger sizes time
`stvd_emd` alone.
"""
from __future__ import annotations

import argparse
import math

import numpy as np
import pyarrow as pa
from timing import best_of, pool_sizes, run_child


def points(rng, n):
    return [45 + rng.uniform(-0.05, 0.05, n), 7 + rng.uniform(-0.05, 0.05, n), rng.uniform(0, 1440, n),
            rng.uniform(0.5, 2.0, n)]


def dense_costs(a, b, alpha=10.0, period=1440.0):
    k = math.pi / 180
    dlat = (b[0][None, :] - a[0][:, None]) * k
    dlng = (b[1][None, :] - a[1][:, None]) * k
    h = np.sin(dlat / 2) ** 2 + np.cos(a[0][:, None] * k) * np.cos(b[0][None, :] * k) * np.sin(dlng / 2) ** 2
    d = 2 * np.arcsin(np.sqrt(np.clip(h, 0, 1))) * 6371008.8
    theta = lambda t: np.mod(t, period) / period * 2 * math.pi
    delta = np.abs(theta(a[2])[:, None] - theta(b[2])[None, :])
    delta = np.minimum(delta, 2 * math.pi - delta)
    return np.sqrt(d**2 + (2 * alpha * period / (2 * math.pi) * np.sin(delta / 2)) ** 2)


def measure(sizes, pot_max, iterations, reg, repeat):
    import ot

    from trekora import _core

    rng = np.random.default_rng(0)
    for n in sizes:
        a, b = points(rng, n), points(rng, n)
        cols = [pa.array(c) for c in a + b]
        ours = best_of(repeat, lambda: _core.stvd_emd(*cols, reg=reg, max_iter=iterations, tol=1e-2))
        line = f"stvd_emd {n:>8,} points/side  trekora {ours:8.4f} s"
        if n <= pot_max:
            m = dense_costs(a, b)
            wa, wb = a[3] / a[3].sum(), b[3] / b[3].sum()
            base = best_of(1, lambda: ot.sinkhorn2(wa, wb, m, reg, method="sinkhorn_log", numItermax=iterations,
                                                   stopThr=0.0))
            line += f"   POT sinkhorn_log {base:8.4f} s   speed-up {base / ours:7.1f}x"
        print(line, flush=True)


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--sizes", default="1000,3000,10000")
    parser.add_argument("--pot-max", type=int, default=3000)
    parser.add_argument("--iterations", type=int, default=200)
    parser.add_argument("--reg", type=float, default=50.0)
    parser.add_argument("--repeat", type=int, default=2)
    parser.add_argument("--child", action="store_true", help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.child:
        measure([int(s) for s in args.sizes.split(",")], args.pot_max, args.iterations, args.reg, args.repeat)
        return
    for threads in pool_sizes():
        print(f"--- pool size {threads} ---", flush=True)
        run_child(__file__, ["--sizes", args.sizes, "--pot-max", args.pot_max, "--iterations", args.iterations,
                             "--reg", args.reg, "--repeat", args.repeat], threads)


if __name__ == "__main__":
    main()
