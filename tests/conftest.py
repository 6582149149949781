import os
import subprocess
import sys

import pytest


def run_with_threads(code: str, threads: int) -> str:
    """Runs `code` in a fresh interpreter whose worker pool has `threads` threads
    (the pool is sized once per process) and returns its standard output."""
    env = dict(os.environ, TREKORA_NUM_THREADS=str(threads))
    done = subprocess.run([sys.executable, "-c", code], env=env, capture_output=True, text=True, check=False)
    if done.returncode != 0:
        raise AssertionError(done.stderr)
    return done.stdout


ADDRESS_SPACE_PRELUDE = """
import resource
import numpy as np
import pyarrow as pa
import trekora._core as core

def limit_address_space(headroom):
    # What is mapped now (interpreter, libraries, pool) plus `headroom`.
    pages = int(open("/proc/self/statm").read().split()[0])
    limit = pages * resource.getpagesize() + headroom
    resource.setrlimit(resource.RLIMIT_AS, (limit, resource.getrlimit(resource.RLIMIT_AS)[1]))

def outcome(call):
    try:
        call()
    except BaseException as error:
        return type(error).__name__ + ": " + str(error)
    return "done"
"""


def run_with_address_space_limit(code: str, timeout: float = 120) -> str:
    """Runs `code` in a fresh interpreter, after ADDRESS_SPACE_PRELUDE (numpy,
    pyarrow, the module and `limit_address_space(headroom)`, which `code`
    calls once its inputs are built), and returns its standard output. A
    request that slips past the checks fails in the allocator there instead of
    filling the machine."""
    env = dict(os.environ, TREKORA_NUM_THREADS="2")
    done = subprocess.run(
        [sys.executable, "-c", ADDRESS_SPACE_PRELUDE + code],
        env=env, capture_output=True, text=True, check=False, timeout=timeout,
    )
    if done.returncode != 0:
        raise AssertionError(done.stderr)
    return done.stdout


@pytest.fixture
def with_threads():
    return run_with_threads
