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


@pytest.fixture
def with_threads():
    return run_with_threads
