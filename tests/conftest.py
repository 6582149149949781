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


def own_memory_cgroup() -> tuple[str, str] | None:
    """The directory of this process's memory cgroup and the name of its limit
    file (cgroup v1's memory controller, else cgroup v2), or None."""
    for line in open("/proc/self/cgroup").read().splitlines():
        number, controllers, path = line.split(":", 2)
        if "memory" in controllers.split(","):
            return "/sys/fs/cgroup/memory" + path.rstrip("/"), "memory.limit_in_bytes"
        if number == "0" and os.path.exists(f"/sys/fs/cgroup{path.rstrip('/')}/memory.max"):
            return "/sys/fs/cgroup" + path.rstrip("/"), "memory.max"
    return None


def run_in_memory_cgroup(code: str, limit_bytes: int, threads: int, timeout: float = 120) -> subprocess.CompletedProcess:
    """Runs `code` in a fresh interpreter inside a new memory cgroup of
    `limit_bytes`: unlike an address-space limit, such a limit counts only the
    memory a process has touched, and the kernel ends a process that passes it.
    Skips where no such cgroup can be made (not root, no memory controller)."""
    found = own_memory_cgroup()
    if found is None:
        pytest.skip("no memory cgroup here")
    parent, limit_file = found
    group = f"{parent}/trekora-test-{os.getpid()}"
    try:
        os.mkdir(group)
    except OSError as error:
        pytest.skip(f"cannot make a memory cgroup: {error}")
    try:
        try:
            with open(f"{group}/{limit_file}", "w") as f:
                f.write(str(limit_bytes))
        except OSError as error:
            pytest.skip(f"cannot limit a memory cgroup: {error}")

        def enter():
            with open(f"{group}/cgroup.procs", "w") as f:
                f.write(str(os.getpid()))

        env = dict(os.environ, TREKORA_NUM_THREADS=str(threads))
        return subprocess.run([sys.executable, "-c", code], env=env, preexec_fn=enter, capture_output=True,
                              text=True, check=False, timeout=timeout)
    finally:
        os.rmdir(group)


@pytest.fixture
def with_threads():
    return run_with_threads
