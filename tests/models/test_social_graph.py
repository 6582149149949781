"""Social graphs in compressed rows: edge lists against scipy.sparse, the
random geometric graph against a loop over all pairs of the same points
(tests/models/diary_oracle.py), both output forms, the errors, and a graph
as the GeoSim simulator takes it."""

import numpy as np
import pyarrow as pa
import pytest
import scipy.sparse as sp

from tests.models import diary_oracle as oracle
from trekora import _core as core


def both_forms(function, *args):
    """The lists of the NumPy form, checked equal to the Arrow form's arrays."""
    starts, neighbors = getattr(core, function)(*args)
    assert type(starts) is list and type(neighbors) is list
    arrow_args = [pa.array(a) if isinstance(a, np.ndarray) else a for a in args]
    a_starts, a_neighbors = getattr(core, function + "_arrow")(*arrow_args)
    assert pa.array(a_starts).type == pa.int64() and pa.array(a_neighbors).type == pa.int64()
    assert pa.array(a_starts).to_pylist() == starts and pa.array(a_neighbors).to_pylist() == neighbors
    return starts, neighbors


def test_edge_list_example():
    got = both_forms("model_social_graph_edges_to_csr", np.array([0, 1, 1]), np.array([1, 0, 1]), 3)
    assert got == ([0, 1, 2, 2], [1, 0])
    assert both_forms("model_social_graph_edges_to_csr", np.array([0, 1]), np.array([1, 0]), 0) == ([0], [])
    # An endpoint equal to n_nodes is dropped; negatives are node 0.
    got = both_forms("model_social_graph_edges_to_csr", np.array([3, -1, -1, 2]), np.array([0, 2, 0, -7]), 3)
    assert got == ([0, 1, 1, 2], [2, 0])
    # Unequal lengths: the surplus is ignored.
    got = both_forms("model_social_graph_edges_to_csr", np.array([0, 1, 2, 0]), np.array([1]), 3)
    assert got == ([0, 1, 2, 2], [1, 0])


def scipy_csr(srcs, dsts, n):
    s, d = np.maximum(srcs, 0), np.maximum(dsts, 0)
    m = min(len(s), len(d))
    s, d = s[:m], d[:m]
    keep = (s < n) & (d < n) & (s != d)
    s, d = s[keep], d[keep]
    matrix = sp.csr_matrix((np.ones(2 * len(s)), (np.r_[s, d], np.r_[d, s])), shape=(n, n))
    matrix.sum_duplicates()
    matrix.sort_indices()
    return matrix.indptr.tolist(), matrix.indices.tolist()


@pytest.mark.parametrize("n, edges, seed", [(1, 5, 0), (10, 40, 1), (200, 2000, 2), (5000, 40000, 3),
                                            (50, 3, 4), (20000, 200000, 5)])
def test_edge_lists_match_scipy(n, edges, seed):
    rng = np.random.default_rng(seed)
    srcs = rng.integers(-3, n + 3, edges)
    dsts = rng.integers(-3, n + 3, edges + seed)
    got = both_forms("model_social_graph_edges_to_csr", srcs, dsts, n)
    assert got == scipy_csr(srcs, dsts, n)


def boundary_radius(n, seed):
    """A radius r with r * r equal to one pair's squared distance."""
    x, y = oracle.unit_square_points(n, seed)
    d2 = (x[3] - x[7]) ** 2 + (y[3] - y[7]) ** 2
    r = np.sqrt(d2)
    while r * r > d2:
        r = np.nextafter(r, 0)
    while r * r < d2:
        r = np.nextafter(r, 1)
    assert r * r == d2
    return float(r)


@pytest.mark.parametrize("n, radius, seed", [
    (0, 0.3, 1), (1, 0.3, 1), (2, 2.0, 5), (300, 0.0, 2), (300, 1e-200, 2), (300, 0.05, 3), (300, 0.2, 4),
    (300, -0.2, 4), (300, 0.9, 5), (120, 1.4142, 6), (120, 1.5, 6), (60, float("inf"), 7), (60, float("nan"), 7),
    (400, 0.01, 2**64 - 1), (40, boundary_radius(40, 8), 8),
])
def test_random_geometric_matches_every_pair_tested(n, radius, seed):
    got = both_forms("model_social_graph_random_geometric", n, radius, seed)
    assert got == oracle.random_geometric(n, radius, seed)


def test_random_geometric_properties():
    n = 100
    starts, neighbors = core.model_social_graph_random_geometric(n, 2.0, 3)
    assert starts == [i * (n - 1) for i in range(n + 1)]
    assert core.model_social_graph_random_geometric(n, 0.0, 3) == ([0] * (n + 1), [])
    # The pair exactly at the radius is joined; just below it, it is not.
    r = boundary_radius(40, 8)
    at = core.model_social_graph_random_geometric(40, r, 8)
    below = core.model_social_graph_random_geometric(40, float(np.nextafter(r, 0)), 8)
    assert 7 in at[1][at[0][3]:at[0][4]] and 7 not in below[1][below[0][3]:below[0][4]]
    # Objects that convert to float are accepted as the radius.
    assert core.model_social_graph_random_geometric(30, np.float32(0.25), 1) == \
        core.model_social_graph_random_geometric(30, 0.25, 1)


def test_graphs_are_the_same_at_every_pool_size(with_threads):
    script = """
import hashlib, numpy as np, pyarrow as pa
from trekora import _core as core
rng = np.random.default_rng(1)
edges = rng.integers(-10, 300_000, (2, 1_000_000))
for starts, neighbors in (core.model_social_graph_random_geometric_arrow(200_000, 0.004, 5),
                          core.model_social_graph_edges_to_csr_arrow(edges[0], edges[1], 290_000)):
    h = hashlib.sha256(pa.array(starts).to_numpy().tobytes() + pa.array(neighbors).to_numpy().tobytes())
    print(h.hexdigest(), len(neighbors))
"""
    one = with_threads(script, 1)
    assert one == with_threads(script, 8)
    assert [int(line.split()[1]) > 1_000_000 for line in one.splitlines()] == [True, True]


def test_errors():
    ints = np.zeros(4, np.int64)
    with pytest.raises(TypeError, match="^The given array is not contiguous or is misaligned.$"):
        core.model_social_graph_edges_to_csr(ints, np.zeros(8, np.int64)[::2], 3)
    with pytest.raises(TypeError, match="dsts"):
        core.model_social_graph_edges_to_csr(ints, ints.astype(np.int32), 3)
    with pytest.raises(ValueError, match="^expected int64 Arrow array for srcs$"):
        core.model_social_graph_edges_to_csr_arrow(pa.array(ints, pa.uint64()), pa.array(ints), 3)
    with pytest.raises(ValueError, match="^Arrow array for dsts must not contain nulls$"):
        core.model_social_graph_edges_to_csr_arrow(pa.array(ints), pa.array([0, None], pa.int64()), 3)
    with pytest.raises(OverflowError):
        core.model_social_graph_edges_to_csr(ints, ints, -1)
    with pytest.raises(TypeError, match="radius"):
        core.model_social_graph_random_geometric(3, "wide", 1)


@pytest.mark.parametrize("call", [
    lambda: core.model_social_graph_edges_to_csr(np.zeros(2, np.int64), np.ones(2, np.int64), 2**64 - 1),
    lambda: core.model_social_graph_edges_to_csr_arrow(pa.array([0]), pa.array([1]), 2**61),
    lambda: core.model_social_graph_random_geometric(2**61, 0.1, 1),
    lambda: core.model_social_graph_random_geometric_arrow(2**33, 2.0, 1),  # a complete graph of 2^66 entries
    lambda: core.model_social_graph_random_geometric(10**6, 1.0, 1),  # about 8 * 10^11 entries
], ids=["edges, largest n", "edges, huge n", "geometric, huge n", "geometric, complete", "geometric, wide"])
def test_node_counts_beyond_memory_are_refused_before_any_work(call):
    with pytest.raises(MemoryError, match="cannot allocate"):
        call()


def test_a_generated_graph_drives_geosim():
    rng = np.random.default_rng(2)
    n, agents = 30, 12
    lat, lng = rng.uniform(45, 46, n), rng.uniform(9, 10, n)
    starts, neighbors = core.model_social_graph_random_geometric(agents, 0.4, 9)
    ids, la, ln, t = core.model_geosim_simulate_agents(
        lat, lng, np.array(starts, np.int64), np.array(neighbors, np.int64), 0.6, 0.21, 0.2, 0.8, 17.0, 1.0,
        0, 86400 * 10, 1800, 86400 * 7, agents, 4)
    assert set(ids.tolist()) == set(range(1, agents + 1))
    edge = both_forms("model_social_graph_edges_to_csr", np.array([0, 1, 2]), np.array([1, 2, 0]), agents)
    ids2 = core.model_geosim_simulate_agents_arrow(
        pa.array(lat), pa.array(lng), pa.array(edge[0], pa.int64()), pa.array(edge[1], pa.int64()), 0.6, 0.21,
        0.2, 0.8, 17.0, 1.0, 0, 86400 * 10, 1800, 86400 * 7, agents, 4)[0]
    assert len(pa.array(ids2)) > agents
