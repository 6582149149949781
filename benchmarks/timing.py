"""Shared plumbing of the benchmarks: best-of timing, and runs at a pool size.

The worker pool is sized once per process from TREKORA_NUM_THREADS, so each
pool size is measured in a child interpreter of its own.
"""
from __future__ import annotations

import os
import subprocess
import sys
import time


def best_of(repeat, work):
    """The shortest wall time of `repeat` calls of `work`, in seconds."""
    best = float("inf")
    for _ in range(repeat):
        start = time.perf_counter()
        work()
        best = min(best, time.perf_counter() - start)
    return best


def pool_sizes():
    """One thread, then all cores."""
    return [1, os.cpu_count() or 1]


def run_child(script, arguments, threads, capture=False):
    """Runs `script --child arguments...` with a pool of `threads` threads."""
    env = dict(os.environ, TREKORA_NUM_THREADS=str(threads))
    command = [sys.executable, script, "--child", *map(str, arguments)]
    done = subprocess.run(command, env=env, check=True, capture_output=capture, text=True)
    return done.stdout
