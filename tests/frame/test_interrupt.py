"""Ctrl-C while a native call runs: the call stops and raises KeyboardInterrupt,
and the interpreter's own handling of SIGINT is back afterwards."""

import os
import queue
import signal
import subprocess
import sys
import textwrap
import threading
import time

import pytest

# Each script prints "ready" just before its endless call and reports how the
# call ended; the parent sends SIGINT once the call is surely running.
PRELUDE = textwrap.dedent(
    """
    import signal, sys, time
    # A parent that ignores SIGINT (a shell's background job) hands that on;
    # the interpreter then never installs its handler. Install it here.
    signal.signal(signal.SIGINT, signal.default_int_handler)
    import numpy as np, pyarrow as pa
    import trekora._core as core
    rng = np.random.default_rng(0)
    values = rng.normal(size=200)
    """
)

ENDLESS_CALLS = {
    # Lock released, sequential: one run after another, 2**62 of them.
    "standardized_kmeans_restarts": "core.cluster_standardized_kmeans_arrow(pa.array(values), pa.array(values[::-1].copy()), n_init=2**62)",
    # Lock kept, steps on the worker pool: minutes of seeding and iterations.
    "kmeans_many_clusters": "core.cluster_kmeans(rng.normal(size=10**6), n_clusters=5000)",
    # Lock kept, sequential expectation-maximisation after a k-means start.
    "gmm_many_components": "core.cluster_gmm(rng.normal(size=10**6), n_clusters=2000)",
    # Lock released, one H3 walk: a 12 km square at resolution 15 is about
    # 180 million cells, seconds of work.
    # Lock kept, agents on the worker pool: waits whose draws are accepted
    # about once in 10**7 proposals, thousands of waits per agent.
    "epr_rare_waits": "core.model_epr_simulate_agents(np.array([45.0, 45.1]), np.array([9.0, 9.1]), np.ones(2), 0.6, 0.2, 1e4, 1e3, 1.0, 0, 10**8, 'exponential', 0.1, 1.0, 1.0, 64, 1)",
    # Lock kept, sequential: the same rare acceptance, 10**6 samples.
    "truncated_power_law_rare_acceptance": "core.model_truncated_power_law_samples(1.0, 1e4, 1e-3, 10**6, 1)",
    # Lock kept, node ordering of a million-node grid: minutes of contraction.
    "road_network_preparation": "core.RoadNetworkHandle(*(lambda a, b: (pa.array(np.concatenate([a, b])), pa.array(np.concatenate([b, a])), pa.array(rng.integers(1, 100, 2 * a.size)), pa.array(np.ones(2 * a.size)), pa.array(np.empty(0)), pa.array(np.empty(0))))(np.concatenate([np.arange(10**6).reshape(1000, 1000)[:, :-1].ravel(), np.arange(10**6 - 1000)]), np.concatenate([np.arange(10**6).reshape(1000, 1000)[:, 1:].ravel(), np.arange(1000, 10**6)])))",
    "polygon_cover": "core.h3_polygons_to_cells([[[(2.27, 48.8), (2.43, 48.8), (2.43, 48.91), (2.27, 48.91)]]], 15)",
    # Lock kept, one serial event loop: a century of hourly moves of 2000 agents.
    "geosim_events": "core.model_geosim_simulate_agents(rng.uniform(44, 46, 100), rng.uniform(7, 9, 100), np.arange(2001, dtype=np.int64), np.arange(2000, dtype=np.int64)[::-1].copy(), 0.6, 0.21, 0.3, 0.8, 17.0, 1.0, 0, 100 * 365 * 86400, 3600, 3600, 2000, master_seed=1)",
    # Lock kept, windows on the worker pool: three million one-second windows.
    "sts_epr_windows": "core.model_sts_epr_simulate_agents(rng.uniform(44, 46, 100), rng.uniform(7, 9, 100), rng.uniform(0, 1, 100), np.empty(0), np.zeros(101, dtype=np.int64), np.empty(0, dtype=np.int64), np.arange(3 * 10**6, dtype=np.int64), np.ones(3 * 10**6, dtype=np.int32), np.zeros(100, dtype=np.int64), np.full(100, 3 * 10**6, dtype=np.int64), 0.6, 0.21, 0.0, 0, 2**62, 1, 3600, 100, master_seed=1)",
    # Lock released, replica threads on private pools: 10**7 replicas of a
    # three-user meeting, minutes of draws.
    "recast_classify_many_replicas": "core.recast_classify(3, pa.array([0, 1, 2], pa.uint32()), pa.array([4, 4, 4], pa.uint32()), pa.array([0, 0, 0]), pa.array([3600000] * 3), 1000, 0.05, 10**7, 1)",
}


def interrupt_script(call: str) -> str:
    return PRELUDE + textwrap.dedent(
        f"""
        print("ready", flush=True)
        try:
            {call}
        except KeyboardInterrupt:
            print("interrupted", flush=True)
        else:
            print("finished", flush=True)
        # The interpreter's handler is back: a second Ctrl-C interrupts Python code.
        # Short sleeps: a signal that the kernel hands to one of the pool's threads
        # does not cut a long sleep of the main thread short, and the main thread
        # sees it only between two of them.
        try:
            print("waiting", flush=True)
            for _ in range(600):
                time.sleep(0.1)
        except KeyboardInterrupt:
            print("interrupted again", flush=True)
        """
    )


def run_and_interrupt(script: str, delay: float = 0.5, threads: int = 4) -> list[str]:
    child = subprocess.Popen(
        [sys.executable, "-c", script],
        stdout=subprocess.PIPE,
        stderr=subprocess.PIPE,
        text=True,
        env=dict(os.environ, TREKORA_NUM_THREADS=str(threads)),
    )
    lines = queue.Queue()
    reader = threading.Thread(target=lambda: [lines.put(line.strip()) for line in child.stdout], daemon=True)
    reader.start()

    def next_line() -> str:
        # A call that ignores Ctrl-C fails here instead of hanging the run.
        try:
            return lines.get(timeout=60)
        except queue.Empty:
            raise AssertionError("no answer from the child: the call was not interrupted") from None

    try:
        seen = [next_line()]
        assert seen == ["ready"], child.stderr.read()
        # Long enough for the call to be under way (no test of the delay itself).
        time.sleep(delay)
        child.send_signal(signal.SIGINT)
        seen += [next_line(), next_line()]
        child.send_signal(signal.SIGINT)
        seen.append(next_line())
        assert child.wait(timeout=60) == 0, child.stderr.read()
        return seen
    finally:
        if child.poll() is None:
            child.kill()
            child.wait()


@pytest.mark.parametrize("call", ENDLESS_CALLS.values(), ids=ENDLESS_CALLS.keys())
def test_ctrl_c_stops_a_running_call(call):
    lines = run_and_interrupt(interrupt_script(call))
    assert lines == ["ready", "interrupted", "waiting", "interrupted again"]


# Loops whose length grows with an argument or with the square of the input:
# each ran for minutes without looking at Ctrl-C. A call that ignores the
# signal still ends in KeyboardInterrupt, handed on once it returns, so the
# inputs are sized to run well past the 60 s wait for an answer: only a call
# that stops on the signal answers in time.
N = 300_000
QUADRATIC_CALLS = {
    # Two sorts of a 20,001-wide window for each of 40,000 centres.
    "hampel_wide_window": (
        "core.outlier_trajectory_presorted(pa.array(45 + np.cumsum(rng.normal(size=60_000)) * 1e-4),"
        " pa.array(7 + np.cumsum(rng.normal(size=60_000)) * 1e-4), pa.array(np.arange(60_000.0)), [(0, 60_000)],"
        " core.OutlierConfig('hampel', window_size=20_001))",
        0.5,
        4,
    ),
    # A straight track has no loop, so every position scans all later ones.
    "loop_filter_unbounded": (
        "core.filter_trajectory_presorted(pa.array(45 + np.arange(150_000) * 1e-5), pa.array(np.full(150_000, 7.0)),"
        " pa.array(np.arange(150_000.0)), [(0, 150_000)], core.FilterConfig(include_loops=True, max_loop=2**62))",
        0.5,
        4,
    ),
    # 2,000 users sharing 2,000 locations: four billion pairs, two million distinct.
    "interest_network_shared_locations": (
        "core.interest_network(pa.array(np.repeat(np.arange(2000, dtype=np.uint32), 2000)),"
        " pa.array(np.tile(np.arange(2000, dtype=np.uint32), 2000)))",
        0.5,
        4,
    ),
    # Every point of the first leg of an L reaches the corner: one scan each,
    # all within one step of the walk.
    "imai_iri_l_shape": (
        f"core.simplify_trajectory_presorted("
        f"pa.array(np.concatenate([45 + np.arange({N} // 2) * 1e-5, np.full({N} // 2, 46.5)])),"
        f" pa.array(np.concatenate([np.full({N} // 2, 7.0), 7 + np.arange({N} // 2) * 1e-5])),"
        f" pa.array(np.arange({N}, dtype=float)), [(0, {N})], core.SimplifyConfig('imai_iri', epsilon_km=0.01))",
        0.5,
        4,
    ),
    # Rows spread over 32 dimensions, none of which can be a core row: each
    # row's count scans all the others, since no cell of the tree lies wholly
    # within its reach and the count never reaches the minimum.
    "dbscan_no_core_rows": (
        "core.cluster_trajectory_shape_signatures(rng.uniform(0, 1, 32 * 300_000), 32, 2.0, 2**40)",
        0.5,
        4,
    ),
    # One user cycling through 16 places at the highest order: each position
    # walks some 65,000 nodes down the trie, two billion steps in all.
    "next_location_deep_trie": (
        "core.NextLocationModels(pa.array(np.arange(2**16, dtype=np.uint32) % 16),"
        " pa.array(np.arange(2**16, dtype=np.uint64)), pa.array(np.array([2**16], dtype=np.uint64)), order=65535)",
        0.5,
        1,
    ),
    # A thousand queries at the centre of a ring of references, one point of
    # which is shared by six million rows: each query visits the whole ring.
    # The signal comes once the tree is built.
    "snapping_at_the_centre_of_a_ring": (
        "(lambda ring: core.nearest_nodes_arrow(pa.array(np.full(1000, 45.0)), pa.array(np.full(1000, 7.0)),"
        " pa.array(np.concatenate([45 + 1e-3 * np.sin(ring), np.full(6 * 10**6, 45.0)])),"
        " pa.array(np.concatenate([7 + 2**0.5 * 1e-3 * np.cos(ring), np.full(6 * 10**6, 7 + 2**0.5 * 1e-3)])),"
        " float('inf')))"
        "(np.linspace(0, 2 * np.pi, 400_000, endpoint=False))",
        4.0,
        1,
    ),
}


@pytest.mark.parametrize("call, delay, threads", QUADRATIC_CALLS.values(), ids=QUADRATIC_CALLS.keys())
def test_ctrl_c_stops_a_quadratic_loop(call, delay, threads):
    lines = run_and_interrupt(interrupt_script(call), delay, threads)
    assert lines == ["ready", "interrupted", "waiting", "interrupted again"]
