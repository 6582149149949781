"""Routes, distances and edge flows against plain Dijkstra on random graphs."""
import math

import numpy as np
import pytest

from tests.routing.oracles import as_list, f64, handle, i64, random_rows, reduce_rows, shortest_weights

NODES = 40


def all_pairs(nodes, extra=()):
    pairs = [(a, b) for a in range(nodes) for b in range(nodes)] + list(extra)
    return [p[0] for p in pairs], [p[1] for p in pairs]


def node_count(edges):
    """1 + the largest endpoint of the reduced edges."""
    return 1 + max(max(pair) for pair in edges) if edges else 0


def split_routes(result):
    lats, lngs, cumulative, found, starts, ends = (as_list(r) for r in result)
    return [(found[i], lats[starts[i]:ends[i]], lngs[starts[i]:ends[i]], cumulative[starts[i]:ends[i]])
            for i in range(len(found))]


@pytest.mark.parametrize("seed", [1, 2, 3])
def test_routes_are_shortest_paths_over_reduced_edges(seed):
    rng = np.random.default_rng(seed)
    rows = random_rows(rng, NODES, 70)
    edges = reduce_rows(rows)
    weights, _ = shortest_weights(edges, NODES)
    # Coordinates name the node: latitude = id, longitude = -id.
    h = handle(rows, np.arange(NODES), -np.arange(NODES))
    origins, destinations = all_pairs(NODES, extra=[(-1, 3), (3, -1), (NODES, 0), (NODES + 5, NODES + 5)])
    routes = split_routes(h.batch_routes(i64(origins), i64(destinations), 0))
    assert any(math.isinf(w) for w in weights.ravel())  # the graph has unreachable pairs
    n = node_count(edges)
    for (a, b), (found, lats, lngs, cumulative) in zip(zip(origins, destinations), routes):
        if not (0 <= a < n and 0 <= b < n) or math.isinf(weights[a, b]):
            assert (found, lats) == (False, []), (a, b)
            continue
        assert found
        path = [int(x) for x in lats]
        assert lngs == [-x for x in lats]
        assert path[0] == a and path[-1] == b
        steps = list(zip(path, path[1:]))
        assert all(step in edges for step in steps)
        assert cumulative == list(np.cumsum([0] + [edges[s][0] for s in steps]))
        assert cumulative[-1] == weights[a, b]


@pytest.mark.parametrize("seed", [4, 5])
def test_distances_sum_the_route_lengths(seed):
    rng = np.random.default_rng(seed)
    rows = random_rows(rng, NODES, 80)
    edges = reduce_rows(rows)
    weights, _ = shortest_weights(edges, NODES)
    h = handle(rows, np.arange(NODES), np.zeros(NODES))
    origins, destinations = all_pairs(NODES)
    distance, found = (as_list(r) for r in h.batch_distances(i64(origins), i64(destinations)))
    routes = split_routes(h.batch_routes(i64(origins), i64(destinations), 0))
    n = node_count(edges)
    for i, (a, b) in enumerate(zip(origins, destinations)):
        assert found[i] == (a < n and b < n and not math.isinf(weights[a, b]))
        if a == b:
            assert math.copysign(1, distance[i]) == -1 and distance[i] == 0
        elif found[i]:
            path = [int(x) for x in routes[i][1]]
            expected = -0.0
            for step in zip(path, path[1:]):
                expected += edges[step][1]
            assert distance[i] == expected
        else:
            assert distance[i] == 0.0


def test_distances_when_lengths_follow_weights():
    # With length = weight every shortest path has the oracle's length.
    rng = np.random.default_rng(9)
    rows = [(f, t, w, float(max(w, 1))) for f, t, w, _ in random_rows(rng, 60, 150, max_weight=1000)]
    edges = reduce_rows(rows)
    weights, _ = shortest_weights(edges, 60)
    h = handle(rows)
    origins, destinations = all_pairs(60)
    distance, found = (as_list(r) for r in h.batch_distances(i64(origins), i64(destinations)))
    n = node_count(edges)
    expected = [weights[a, b] if a < n and b < n else math.inf for a, b in zip(origins, destinations)]
    assert found == [not math.isinf(w) for w in expected]
    assert [d for d, ok in zip(distance, found) if ok] == [abs(w) for w in expected if not math.isinf(w)]


def test_flows_follow_the_unique_shortest_paths():
    # Distinct large weights make every shortest path unique, so the oracle's
    # predecessor chains are the routes; integer flows sum exactly.
    rng = np.random.default_rng(11)
    nodes = 30
    rows = [(f, t, int(rng.integers(1, 10**9)), 1.0) for f, t, _, _ in random_rows(rng, nodes, 90)]
    edges = reduce_rows(rows)
    _, predecessors = shortest_weights(edges, nodes)
    origins = rng.integers(-2, nodes + 2, 400)
    destinations = rng.integers(-2, nodes + 2, 400)
    flows = rng.integers(-5, 20, 400).astype(float)
    expected, unrouted = {}, 0.0
    for a, b, q in zip(origins.tolist(), destinations.tolist(), flows.tolist()):
        if not (0 <= a < node_count(edges) and 0 <= b < node_count(edges)) or (a != b and predecessors[a, b] < 0):
            unrouted += q
            continue
        v = b
        while v != a:
            u = int(predecessors[a, v])
            expected[(u, v)] = expected.get((u, v), 0.0) + q
            v = u
    tails, heads, totals, lost = handle(rows).route_edge_flows(i64(origins), i64(destinations), f64(flows))
    got = list(zip(as_list(tails), as_list(heads), as_list(totals)))
    assert {(u, v): t for u, v, t in got} == expected
    assert lost == unrouted
    # Largest total first, equal totals by (from, to).
    assert got == sorted(got, key=lambda r: (-r[2], r[0], r[1]))


def test_flows_on_a_path():
    h = handle([(0, 1, 1, 1.0), (1, 2, 1, 1.0), (2, 3, 1, 1.0)])
    tails, heads, totals, lost = h.route_edge_flows(i64([0, 1, 3, -1]), i64([2, 2, 3, 0]), f64([2.0, 3.0, 7.0, 0.5]))
    assert list(zip(as_list(tails), as_list(heads), as_list(totals))) == [(1, 2, 5.0), (0, 1, 2.0)]
    assert lost == 0.5


def test_empty_batches():
    h = handle([(0, 1, 1, 1.0)], [0, 1], [0, 0])
    routes = h.batch_routes(i64([]), i64([]), 5)
    assert [len(r) for r in routes] == [0] * 6
    assert [len(r) for r in h.batch_distances(i64([]), i64([]))] == [0, 0]
    tails, heads, totals, lost = h.route_edge_flows(i64([]), i64([]), f64([]))
    assert (len(tails), len(heads), len(totals)) == (0, 0, 0)
    assert lost == 0.0 and math.copysign(1, lost) == -1
    # Every pair routed: the unrouted total is +0.0.
    assert math.copysign(1, h.route_edge_flows(i64([0]), i64([1]), f64([1.0]))[3]) == 1


def test_single_node_routes():
    h = handle([(0, 1, 4, 10.0), (5, 6, 1, 1.0)], [10.0, 11.0], [20.0, 21.0])
    # Node 3 has no edge, node 6 no coordinates, 7 is beyond the graph.
    routes = split_routes(h.batch_routes(i64([1, 3, 6, 7, -1]), i64([1, 3, 6, 7, -1]), 0))
    assert routes == [(True, [11.0], [21.0], [0]), (True, [], [], []), (True, [], [], []),
                      (False, [], [], []), (False, [], [], [])]
    distance, found = (as_list(r) for r in h.batch_distances(i64([1, 7, -1]), i64([1, 7, -1])))
    assert found == [True, False, False]
    assert math.copysign(1, distance[0]) == -1 and distance[1:] == [0.0, 0.0]


def test_path_nodes_without_coordinates_still_count_in_the_weights():
    h = handle([(0, 1, 2, 1.0), (1, 2, 3, 1.0), (2, 3, 4, 1.0)], [0.0, 1.0, 2.0], [0.0, 0.0, 0.0])
    found, lats, _, cumulative = split_routes(h.batch_routes(i64([0, 3]), i64([3, 0]), 0))[0]
    assert (found, lats, cumulative) == (True, [0.0, 1.0, 2.0], [0, 2, 5])


def test_routes_are_thinned_to_the_waypoint_budget():
    h = handle([(v, v + 1, v + 1, 1.0) for v in range(9)], np.arange(10) * 1.0, np.zeros(10))
    weights = list(np.cumsum(np.arange(10)))
    for budget, kept in [(3, [0, 5, 9]), (0, list(range(10))), (1, list(range(10))), (10, list(range(10))),
                         (4, [0, 3, 6, 9])]:
        _, lats, _, cumulative = split_routes(h.batch_routes(i64([0]), i64([9]), budget))[0]
        assert lats == [float(k) for k in kept] and cumulative == [weights[k] for k in kept]


def test_ids_at_or_beyond_the_node_count_have_no_route():
    # N = 3; ids 3 and 2**62 are outside, also as from = to.
    h = handle([(0, 1, 1, 1.0), (1, 2, 1, 1.0)], np.zeros(10), np.zeros(10))
    outside = [3, 2**62, 2**63 - 1]
    origins = [0] + outside + outside
    destinations = outside + [0] + outside
    assert as_list(h.batch_distances(i64(origins), i64(destinations))[1]) == [False] * len(origins)
    assert as_list(h.batch_routes(i64(origins), i64(destinations), 0)[3]) == [False] * len(origins)
    assert h.route_edge_flows(i64(origins), i64(destinations), f64([1.0] * len(origins)))[3] == len(origins)


def test_an_empty_graph_routes_nothing():
    h = handle([(4, 4, 1, 1.0)], [1.0] * 5, [1.0] * 5)
    assert as_list(h.batch_distances(i64([0, 4, 1]), i64([0, 4, 2]))[1]) == [False, False, False]


@pytest.mark.parametrize(
    "bad, message",
    [
        ([1.0, float("nan")], "flows must be finite (no NaN or infinite values)"),
        ([float("inf"), 1.0], "flows must be finite (no NaN or infinite values)"),
        ([1.0, float("-inf")], "flows must be finite (no NaN or infinite values)"),
    ],
)
def test_non_finite_flows_are_refused(bad, message):
    h = handle([(0, 1, 1, 1.0)])
    with pytest.raises(ValueError, match=None) as raised:
        h.route_edge_flows(i64([0, 5]), i64([1, 5]), f64(bad))
    assert str(raised.value) == message


@pytest.mark.parametrize(
    "call, message",
    [
        (lambda h: h.batch_routes(i64([0, 1]), i64([1]), 3), "from_nodes and to_nodes must have the same length"),
        (lambda h: h.batch_distances(i64([0]), i64([1, 2])), "from_nodes and to_nodes must have the same length"),
        (lambda h: h.route_edge_flows(i64([0, 1]), i64([1, 0]), f64([1.0, 2.0, 3.0])),
         "node and flow arrays must have the same length"),
        (lambda h: h.route_edge_flows(i64([0]), i64([1, 0]), f64([1.0, 2.0, 3.0])),
         "from_nodes and to_nodes must have the same length"),
        (lambda h: h.batch_distances(f64([0]), i64([1])), "expected int64 Arrow array for from_nodes"),
        (lambda h: h.route_edge_flows(i64([0]), i64([1]), i64([1])), "expected float64 Arrow array for flows"),
        (lambda h: h.batch_routes(i64([0]), pa_with_null(), 3), "Arrow array for to_nodes must not contain nulls"),
    ],
)
def test_argument_checks(call, message):
    with pytest.raises(ValueError) as raised:
        call(handle([(0, 1, 1, 1.0)]))
    assert str(raised.value) == message


def pa_with_null():
    import pyarrow as pa

    return pa.array([1, None], pa.int64())


def test_negative_max_waypoints_is_refused_by_the_conversion():
    with pytest.raises(OverflowError):
        handle([(0, 1, 1, 1.0)]).batch_routes(i64([0]), i64([1]), -1)
