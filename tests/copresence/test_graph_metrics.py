import networkx as nx
import numpy as np
import pytest

from trekora import _core


def u32(values):
    return np.asarray(values, dtype=np.uint32)


def random_graph_with_hubs(seed, node_count, edge_count, hubs):
    """A simple graph: random edges plus `hubs` nodes linked to most others,
    two of them linked to each other, so that edges between two hubs, between
    a hub and an ordinary node and between ordinary nodes all occur."""
    rng = np.random.default_rng(seed)
    pairs = set()
    while len(pairs) < edge_count:
        a, b = (int(x) for x in rng.integers(0, node_count, 2))
        if a != b:
            pairs.add((min(a, b), max(a, b)))
    hub_ids = rng.choice(node_count, size=hubs, replace=False)
    for h in hub_ids:
        for v in rng.choice(node_count, size=node_count * 2 // 3, replace=False):
            if int(v) != int(h):
                pairs.add((min(int(h), int(v)), max(int(h), int(v))))
    edges = sorted(pairs)
    order = rng.permutation(len(edges))
    # Mixed orientation: the measures must not depend on it.
    flip = rng.random(len(edges)) < 0.5
    src = np.array([edges[i][1] if f else edges[i][0] for i, f in zip(order, flip)], dtype=np.uint32)
    dst = np.array([edges[i][0] if f else edges[i][1] for i, f in zip(order, flip)], dtype=np.uint32)
    return src, dst


def networkx_graph(node_count, src, dst):
    graph = nx.Graph()
    graph.add_nodes_from(range(node_count))
    graph.add_edges_from(zip(src.tolist(), dst.tolist()))
    return graph


# (seed, node_count, random edges, hubs): the hub threshold is max(64, 2 * ceil(n / 64)).
GRAPHS = [(1, 40, 120, 0), (2, 300, 900, 3), (3, 2000, 6000, 2), (4, 150, 3000, 0)]


@pytest.mark.parametrize("seed, node_count, edge_count, hubs", GRAPHS)
def test_overlaps_are_the_jaccard_index_of_networkx(seed, node_count, edge_count, hubs):
    src, dst = random_graph_with_hubs(seed, node_count, edge_count, hubs)
    graph = networkx_graph(node_count, src, dst)
    expected = np.array([j for _, _, j in nx.jaccard_coefficient(graph, list(zip(src.tolist(), dst.tolist())))])
    overlaps = _core.recast_topological_overlaps(node_count, src, dst)
    assert overlaps.dtype == np.float32 and overlaps.shape == (len(src),)
    np.testing.assert_allclose(overlaps, expected, rtol=1e-6)
    if hubs:
        degrees = np.bincount(np.concatenate([src, dst]), minlength=node_count)
        assert (degrees >= max(64, 2 * -(-node_count // 64))).sum() >= hubs


@pytest.mark.parametrize("seed, node_count, edge_count, hubs", GRAPHS)
def test_clustering_coefficients_match_networkx(seed, node_count, edge_count, hubs):
    src, dst = random_graph_with_hubs(seed, node_count, edge_count, hubs)
    graph = networkx_graph(node_count, src, dst)
    expected = nx.clustering(graph)
    coefficients = _core.recast_local_clustering_coefficients(node_count, src, dst)
    assert coefficients.dtype == np.float64 and coefficients.shape == (node_count,)
    np.testing.assert_allclose(coefficients, [expected[v] for v in range(node_count)], rtol=1e-12)


def test_contact_graph_metrics_joins_both_measures():
    src, dst = random_graph_with_hubs(5, 300, 800, 2)
    clustering, overlaps = _core.contact_graph_metrics(300, src, dst)
    assert clustering.dtype == np.float64 and overlaps.dtype == np.float64
    np.testing.assert_array_equal(clustering, _core.recast_local_clustering_coefficients(300, src, dst))
    # Computed in single precision, then widened: exactly the float32 values.
    np.testing.assert_array_equal(overlaps, _core.recast_topological_overlaps(300, src, dst).astype(np.float64))


@pytest.mark.parametrize(
    "node_count, src, dst, overlaps, clustering",
    [
        (0, [], [], [], []),
        (3, [0, 1, 0], [1, 2, 2], [1 / 3] * 3, [1.0, 1.0, 1.0]),
        (3, [0], [1], [0.0], [0.0, 0.0, 0.0]),
        # Star around 0 plus (1, 2): C(0) = 2 * 1 / (5 * 4).
        (6, [0, 0, 0, 0, 0, 1], [1, 2, 3, 4, 5, 2], [1 / 6, 1 / 6, 0, 0, 0, 1 / 3], [0.1, 1.0, 1.0, 0, 0, 0]),
        # A repeated edge: both ends have degree 2, nothing in common.
        (2, [0, 1], [1, 0], [0.0, 0.0], [0.0, 0.0]),
    ],
)
def test_hand_derived_graphs(node_count, src, dst, overlaps, clustering):
    got_overlaps = _core.recast_topological_overlaps(node_count, u32(src), u32(dst))
    got_clustering = _core.recast_local_clustering_coefficients(node_count, u32(src), u32(dst))
    np.testing.assert_allclose(got_overlaps, np.asarray(overlaps, dtype=np.float32), rtol=1e-7)
    np.testing.assert_allclose(got_clustering, clustering, rtol=1e-15)


def neighbour_edges_oracle(node_count, src, dst):
    """d(v) for any edge list: for every entry u of v's sorted list (repeats
    included), the number of common values of v's list above u and u's list
    above u. The cases keep one side of every such pair free of repeats, where
    any way of intersecting gives the same count."""
    lists = [[] for _ in range(node_count)]
    for a, b in zip(src, dst):
        lists[a].append(b)
        lists[b].append(a)
    lists = [sorted(x) for x in lists]
    coefficients = []
    for v, own in enumerate(lists):
        k = len(own)
        if k < 2:
            coefficients.append(0.0)
            continue
        d = sum(len({w for w in own if w > u} & {w for w in lists[u] if w > u}) for u in own)
        coefficients.append(2 * d / (k * (k - 1)))
    return coefficients


# Isolated nodes added to a graph: with many nodes and few edges the
# triangles are found by sorted-set intersections instead of flag tables.
PADDINGS = [0, 3_000_000]


@pytest.mark.parametrize("padding", PADDINGS)
@pytest.mark.parametrize(
    "node_count, src, dst",
    [
        # A triangle with a self loop at 0 and a pendant node 3.
        (4, [0, 1, 0, 0, 2], [1, 2, 2, 0, 3]),
        # A square with both diagonals, one of them reversed and repeated.
        (4, [0, 1, 2, 3, 0, 1, 3], [1, 2, 3, 0, 2, 3, 1]),
        # The same square with the repeated diagonal at the other end of the id range.
        (4, [0, 1, 2, 3, 0, 1, 2], [1, 2, 3, 0, 2, 3, 0]),
        # Simple: two triangles sharing the edge (1, 2), plus a pendant node.
        (5, [0, 1, 2, 1, 3], [1, 2, 0, 3, 4]),
    ],
)
def test_clustering_of_lists_with_repeats(node_count, src, dst, padding):
    got = _core.recast_local_clustering_coefficients(node_count + padding, u32(src), u32(dst))
    np.testing.assert_allclose(got[:node_count], neighbour_edges_oracle(node_count, src, dst), rtol=1e-15)
    assert not got[node_count:].any()


def large_graph_with_hubs(seed, node_count, edge_count, hub_degree):
    """A simple graph of more than 2^19 edges (so that every loop of the
    measures can run on the pool): uniform random edges plus four hubs, two
    of them linked, in random order and orientation."""
    rng = np.random.default_rng(seed)
    a = rng.integers(0, node_count, 2 * edge_count, dtype=np.uint64)
    b = rng.integers(0, node_count, 2 * edge_count, dtype=np.uint64)
    hubs = rng.choice(node_count, 4, replace=False).astype(np.uint64)
    a = np.concatenate([np.repeat(hubs, hub_degree), hubs[:1], a])
    b = np.concatenate([rng.integers(0, node_count, 4 * hub_degree, dtype=np.uint64), hubs[1:2], b])
    keep = a != b
    key = np.minimum(a[keep], b[keep]) << np.uint64(32) | np.maximum(a[keep], b[keep])
    _, first = np.unique(key, return_index=True)
    key = key[np.sort(first)][:edge_count]
    key = key[rng.permutation(len(key))]
    src, dst = (key >> np.uint64(32)).astype(np.uint32), (key & np.uint64(0xFFFFFFFF)).astype(np.uint32)
    flip = rng.random(len(key)) < 0.5
    return np.where(flip, dst, src), np.where(flip, src, dst)


def sparse_common_neighbours(node_count, src, dst):
    """(common neighbours of the ends of each edge, triangles through each
    node) of a simple graph, from rows of the square of its adjacency matrix."""
    from scipy import sparse

    ones = np.ones(len(src), dtype=np.int64)
    adjacency = sparse.coo_matrix((ones, (src, dst)), shape=(node_count, node_count)).tocsr()
    adjacency = (adjacency + adjacency.T).tocsr()
    blocks = []
    for first in range(0, node_count, 10_000):
        rows = adjacency[first:first + 10_000]
        blocks.append((rows @ adjacency).multiply(rows).tocsr())
    common = sparse.vstack(blocks).tocsr()
    per_edge = np.asarray(common[src.astype(np.int64), dst.astype(np.int64)]).ravel()
    triangles = np.asarray(common.sum(axis=1)).ravel() // 2
    return per_edge, triangles


def check_large_graph(repeat_an_edge):
    """The measures of a large graph against the sparse-matrix oracle; with
    `repeat_an_edge`, one edge whose ends have no common neighbour is added
    again reversed: d is still the triangle count, the ends' degrees grow."""
    node_count = 100_000
    src, dst = large_graph_with_hubs(11, node_count, 540_000, 4000)
    per_edge, triangles = sparse_common_neighbours(node_count, src, dst)
    if repeat_an_edge:
        lonely = int(np.flatnonzero(per_edge == 0)[0])
        src, dst = np.append(src, dst[lonely]), np.append(dst, src[lonely])
    degrees = np.bincount(np.concatenate([src, dst]), minlength=node_count).astype(np.float64)
    expected = np.divide(2.0 * triangles, degrees * (degrees - 1), out=np.zeros(node_count), where=degrees >= 2)
    np.testing.assert_allclose(_core.recast_local_clustering_coefficients(node_count, src, dst), expected, rtol=1e-12)
    if not repeat_an_edge:
        k = degrees[src] + degrees[dst]
        jaccard = per_edge / (k - per_edge)
        np.testing.assert_allclose(_core.recast_topological_overlaps(node_count, src, dst), jaccard, rtol=1e-6)


@pytest.mark.parametrize("threads", [1, 4])
@pytest.mark.parametrize("repeat_an_edge", [False, True])
def test_large_graphs_against_a_sparse_matrix_oracle(with_threads, threads, repeat_an_edge):
    code = (
        "from tests.copresence.test_graph_metrics import check_large_graph\n"
        f"check_large_graph({repeat_an_edge})\n"
        "print('checked')\n"
    )
    assert with_threads(code, threads).strip() == "checked"


def test_empty_graph_of_metrics_is_a_tuple_of_empty_arrays():
    clustering, overlaps = _core.contact_graph_metrics(0, u32([]), u32([]))
    assert clustering.shape == (0,) and overlaps.shape == (0,)


FUNCTIONS = [_core.recast_topological_overlaps, _core.recast_local_clustering_coefficients, _core.contact_graph_metrics]


@pytest.mark.parametrize("function", FUNCTIONS)
@pytest.mark.parametrize(
    "args, error, message",
    [
        ((0, u32([0]), u32([1])), ValueError, "edge endpoints must be smaller than node_count"),
        ((3, u32([0, 3]), u32([1, 2])), ValueError, "edge endpoints must be smaller than node_count"),
        ((3, u32([0, 1]), u32([1, 5])), ValueError, "edge endpoints must be smaller than node_count"),
        ((3, u32([0, 1]), u32([1])), ValueError, "edge_from and edge_to must have the same length"),
        # Lengths are compared before the endpoints.
        ((1, u32([0, 7]), u32([9])), ValueError, "edge_from and edge_to must have the same length"),
        ((3, np.arange(6, dtype=np.uint32)[::2], u32([1, 2, 0])), TypeError,
         "The given array is not contiguous or is misaligned."),
        # An empty strided view passes.
        ((3, np.arange(6, dtype=np.uint32)[::2][:0], u32([])), None, None),
        ((3, np.array([0], dtype=np.int64), u32([1])), TypeError, "edge_from"),
        ((3, u32([0]), [1]), TypeError, "edge_to"),
        ((-1, u32([]), u32([])), OverflowError, None),
        ((2**64, u32([]), u32([])), OverflowError, None),
        (("3", u32([]), u32([])), TypeError, "node_count"),
    ],
)
def test_refusals(function, args, error, message):
    if error is None:
        function(*args)
        return
    with pytest.raises(error) as raised:
        function(*args)
    if message is not None:
        assert message in str(raised.value)


@pytest.mark.parametrize("function", FUNCTIONS)
def test_dtype_of_the_first_array_is_checked_before_the_layout_of_either(function):
    with pytest.raises(TypeError, match="edge_to"):
        function(3, np.arange(6, dtype=np.uint32)[::2], np.array([1, 2, 0], dtype=np.int32))


def test_results_do_not_depend_on_the_pool_size(with_threads):
    code = (
        "import numpy as np, hashlib\n"
        "from trekora import _core\n"
        "from tests.copresence.test_graph_metrics import random_graph_with_hubs\n"
        "s, d = random_graph_with_hubs(7, 3000, 40000, 4)\n"
        "c, o = _core.contact_graph_metrics(3000, s, d)\n"
        "print(hashlib.sha256(c.tobytes() + o.tobytes()).hexdigest())\n"
    )
    assert with_threads(code, 1) == with_threads(code, 4)
