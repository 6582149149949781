"""Building a handle: the row reduction, the checks, and graphs whose ids or
weights would make a careless build fail."""
import numpy as np
import pyarrow as pa
import pytest

from tests.conftest import run_with_address_space_limit
from tests.routing.oracles import as_list, f64, handle, i64
from trekora import _core as core


def distance_and_weight(h, a, b):
    """(metres, total weight, found) of the route a -> b."""
    distance, found = (as_list(x) for x in h.batch_distances(i64([a]), i64([b])))
    cumulative = as_list(h.batch_routes(i64([a]), i64([b]), 0)[2])
    return distance[0], (cumulative[-1] if cumulative else None), found[0]


@pytest.mark.parametrize(
    "rows, expected",
    [
        # The lighter duplicate wins, with its own length.
        ([(1, 2, 5, 100.0), (1, 2, 3, 80.0)], (80.0, 3, True)),
        # Equally light: the first row.
        ([(1, 2, 4, 10.0), (1, 2, 4, 20.0)], (10.0, 4, True)),
        # A weight of 0 counts as 1 and then ties with the later 1.
        ([(1, 2, 0, 7.0), (1, 2, 1, 9.0)], (7.0, 1, True)),
        # Only the reverse direction exists.
        ([(2, 1, 1, 5.0)], (0.0, None, False)),
    ],
)
def test_duplicate_rows_reduce_to_one_edge(rows, expected):
    assert distance_and_weight(handle(rows, np.zeros(3), np.zeros(3)), 1, 2) == expected


def test_a_self_loop_does_not_enter_the_graph():
    # Edges (0, 1) and (3, 3): N = 2, so node 3 lies outside even as 3 -> 3.
    h = handle([(0, 1, 1, 1.0), (3, 3, 1, 1.0)], np.zeros(4), np.zeros(4))
    assert as_list(h.batch_distances(i64([3, 1]), i64([3, 1]))[1]) == [False, True]


def test_no_edges_and_no_coordinates():
    h = core.RoadNetworkHandle(i64([]), i64([]), i64([]), f64([]), f64([]), f64([]))
    assert as_list(h.batch_distances(i64([0]), i64([0]))[1]) == [False]
    index, distance = (as_list(x) for x in h.batch_nearest_nodes(f64([1.0]), f64([1.0]), 1e9))
    assert (index, distance) == ([-1], [float("inf")])


def test_keyword_arguments_and_buffers():
    h = core.RoadNetworkHandle(edge_from=np.array([0], np.int64), edge_to=np.array([1], np.int64),
                               edge_weight_ds=np.array([2], np.int64), edge_length_m=np.array([3.0]),
                               node_lat=np.array([], float), node_lng=np.array([], float))
    assert distance_and_weight(h, 0, 1) == (3.0, None, True)


def columns(**changed):
    base = dict(edge_from=i64([0, 1]), edge_to=i64([1, 2]), edge_weight_ds=i64([1, 1]), edge_length_m=f64([1.0, 1.0]),
                node_lat=f64([0.0]), node_lng=f64([0.0]))
    base.update(changed)
    return base


@pytest.mark.parametrize(
    "changed, message",
    [
        (dict(edge_to=i64([1]), edge_weight_ds=i64([1])), "edge_from and edge_to must have the same length"),
        (dict(edge_weight_ds=i64([1])), "edge arrays must have the same length"),
        (dict(edge_length_m=f64([1.0, 2.0, 3.0])), "edge arrays must have the same length"),
        (dict(node_lng=f64([])), "node_lat and node_lng must have the same length"),
        (dict(edge_to=i64([1, -1])), "edge_to must be non-negative"),
        (dict(edge_from=i64([-3, 0]), edge_weight_ds=i64([-1, 1])), "edge_from must be non-negative"),
        (dict(edge_weight_ds=i64([1, -5])), "edge_weight_ds must be non-negative"),
        (dict(edge_from=f64([0.0, 1.0])), "expected int64 Arrow array for edge_from"),
        (dict(node_lat=i64([0])), "expected float64 Arrow array for node_lat"),
        (dict(edge_length_m=pa.array([1.0, None])), "Arrow array for edge_length_m must not contain nulls"),
    ],
)
def test_construction_checks(changed, message):
    with pytest.raises(ValueError) as raised:
        core.RoadNetworkHandle(**columns(**changed))
    assert str(raised.value) == message


def test_the_first_failing_import_reports_before_any_type_check():
    with pytest.raises(ValueError) as raised:
        core.RoadNetworkHandle(f64([0.0]), i64([1]), i64([1]), f64([1.0]), f64([]), "not a column")
    assert str(raised.value) == "Expected object with __arrow_c_array__ method or implementing buffer protocol."


def test_weights_whose_sums_could_wrap_are_refused():
    big = 2**63 - 1
    with pytest.raises(ValueError) as raised:
        handle([(0, 1, big, 1.0), (1, 2, big, 1.0)])
    assert str(raised.value) == "edge_weight_ds is too large: a route's total weight could exceed 9223372036854775807"
    # One such edge alone cannot overflow a route.
    assert distance_and_weight(handle([(0, 1, big, 1.0)], [0.0, 0.0], [0.0, 0.0]), 0, 1) == (1.0, big, True)


def test_weights_near_2_to_the_40_route_exactly():
    w = 2**40 + 3
    rows = [(v, v + 1, w, 1.0) for v in range(50)] + [(0, 50, 50 * w + 1, 1.0)]
    h = handle(rows, np.zeros(51), np.zeros(51))
    assert distance_and_weight(h, 0, 50) == (50.0, 50 * w, True)


def test_a_single_huge_id_costs_no_memory_per_id():
    # N = 2**40 + 1, but only two nodes carry edges; the build and the queries
    # must not allocate per id.
    print_outcome = run_with_address_space_limit("""
h_rows = (np.array([0, 2**40], np.int64), np.array([2**40, 0], np.int64))
limit_address_space(512 << 20)
def call():
    h = core.RoadNetworkHandle(pa.array(h_rows[0]), pa.array(h_rows[1]), pa.array(np.array([3, 4], np.int64)),
                               pa.array([5.0, 6.0]), pa.array([1.0]), pa.array([2.0]))
    d = h.batch_distances(pa.array(np.array([0, 2**40, 5, 2**40 + 1], np.int64)),
                          pa.array(np.array([2**40, 0, 5, 2**40 + 1], np.int64)))
    print(pa.array(d[0]).to_pylist(), pa.array(d[1]).to_pylist())
print(outcome(call))
""")
    assert print_outcome.splitlines() == ["[5.0, 6.0, -0.0, 0.0] [True, True, True, False]", "done"]
