"""Nearest-node snapping against a brute-force search on the unit sphere."""
import math

import numpy as np
import pytest

from tests.routing.oracles import as_list, f64, haversine_m, handle, i64, nearest_brute_force
from trekora import _core as core

INF = float("inf")


def snap(query_lat, query_lng, ref_lat, ref_lng, max_distance_m=INF):
    result = core.nearest_nodes_arrow(f64(query_lat), f64(query_lng), f64(ref_lat), f64(ref_lng), max_distance_m)
    return tuple(as_list(x) for x in result)


@pytest.mark.parametrize("seed, spread", [(1, 1.0), (2, 60.0), (3, 180.0)])
def test_matches_a_brute_force_search(seed, spread):
    rng = np.random.default_rng(seed)
    refs = 700
    ref_lat = np.clip(rng.normal(0, spread / 2, refs), -90, 90).round(4)
    ref_lng = rng.uniform(-spread, spread, refs).round(4)
    ref_lat[rng.integers(0, refs, 30)] = np.nan
    ref_lng[rng.integers(0, refs, 10)] = np.inf
    # Duplicated references: the lowest row must win among them.
    ref_lat[-50:], ref_lng[-50:] = ref_lat[:50], ref_lng[:50]
    ref_lat[60], ref_lng[60] = 0.0, -0.0
    queries = 3000
    q_lat = np.clip(rng.normal(0, spread / 2, queries), -90, 90)
    q_lng = rng.uniform(-spread, spread, queries)
    q_lat[:200], q_lng[:200] = ref_lat[:200], ref_lng[:200]  # exact hits, some non-finite
    index, distance = snap(q_lat, q_lng, ref_lat, ref_lng)
    d2 = nearest_brute_force(q_lat, q_lng, ref_lat, ref_lng)
    for q in range(queries):
        if not (np.isfinite(q_lat[q]) and np.isfinite(q_lng[q])):
            assert (index[q], distance[q]) == (-1, INF)
            continue
        best = d2[q].min()
        near = np.flatnonzero(d2[q] <= best + 1e-15)
        assert index[q] in near, q
        if best == 0.0:  # an exact hit among duplicates: the lowest row
            assert index[q] == np.flatnonzero(d2[q] == 0.0)[0]
        assert distance[q] == pytest.approx(haversine_m(q_lat[q], q_lng[q], ref_lat[index[q]], ref_lng[index[q]]),
                                            rel=1e-12, abs=1e-6)


def test_the_handle_snaps_to_its_node_coordinates():
    rng = np.random.default_rng(7)
    lat, lng = rng.uniform(40, 41, 300), rng.uniform(10, 11, 300)
    q_lat, q_lng = rng.uniform(40, 41, 500), rng.uniform(10, 11, 500)
    h = handle([(0, 1, 1, 1.0)], lat, lng)
    for threshold in (INF, 2000.0):
        by_handle = tuple(as_list(x) for x in h.batch_nearest_nodes(f64(q_lat), f64(q_lng), threshold))
        assert by_handle == snap(q_lat, q_lng, lat, lng, threshold)


@pytest.mark.parametrize(
    "query, refs, expected_index",
    [
        # The only finite references, rows 3 and 7, both at the query.
        ((0.0, 0.0), [(math.nan, 0.0)] * 3 + [(0.0, 0.0)] + [(1.0, math.inf)] * 3 + [(0.0, 0.0)], 3),
        # Exactly halfway between two references: the lower row.
        ((0.0, 0.0), [(5.0, 5.0), (0.0, 1.0), (0.0, -1.0)], 1),
        ((0.0, 0.0), [(5.0, 5.0), (0.0, -1.0), (0.0, 1.0)], 1),
        ((0.0, 0.0), [(1.0, 0.0), (-1.0, 0.0)], 0),
        # Across the antimeridian.
        ((10.0, 179.9), [(10.0, 179.0), (10.0, -179.9)], 1),
        ((10.0, -179.9), [(10.0, -179.0), (10.0, 179.95)], 1),
    ],
)
def test_examples(query, refs, expected_index):
    index, distance = snap([query[0]], [query[1]], [r[0] for r in refs], [r[1] for r in refs])
    assert index == [expected_index]
    r = refs[expected_index]
    assert distance[0] == pytest.approx(haversine_m(query[0], query[1], r[0], r[1]), rel=1e-12, abs=1e-9)


def test_a_near_antipodal_match_keeps_its_index_and_a_finite_distance():
    # For this pair the Haversine term rounds to just above 1.
    q = (69.51232454868148, 86.5812282599507)
    r = (-69.51232454868148, -93.4187717400493)
    index, distance = snap([q[0]], [q[1]], [r[0]], [r[1]])
    assert index == [0]
    assert distance[0] == pytest.approx(math.pi * 6371008.8, rel=1e-12)


def test_threshold():
    ref = (0.0, 0.0)
    query = (0.0, 0.01)
    _, (d,) = snap([query[0]], [query[1]], [ref[0]], [ref[1]])
    for threshold, expected in [(d, 0), (math.nextafter(d, 0), -1), (INF, 0), (math.nan, -1), (-1.0, -1)]:
        assert snap([query[0]], [query[1]], [ref[0]], [ref[1]], threshold) == ([expected], [d])
    # A query without a candidate keeps (-1, inf) whatever the threshold.
    assert snap([math.nan], [0.0], [0.0], [0.0], INF) == ([-1], [INF])


@pytest.mark.parametrize(
    "ref_lat, ref_lng",
    [([], []), ([math.nan, 1.0], [1.0, math.inf])],
)
def test_without_usable_references(ref_lat, ref_lng):
    assert snap([1.0, 2.0], [1.0, 2.0], ref_lat, ref_lng) == ([-1, -1], [INF, INF])


def test_empty_queries():
    assert snap([], [], [1.0], [1.0]) == ([], [])


@pytest.mark.parametrize(
    "call, message",
    [
        (lambda: core.nearest_nodes_arrow(f64([1.0]), f64([1.0]), f64([0.0] * 4), f64([0.0] * 5), 1.0),
         "reference coordinates must have the same length"),
        (lambda: core.nearest_nodes_arrow(f64([1.0, 2.0]), f64([1.0]), f64([0.0] * 4), f64([0.0] * 5), 1.0),
         "query coordinates must have the same length"),
        (lambda: core.nearest_nodes_arrow(f64([1.0]), f64([1.0]), i64([0]), f64([0.0]), 1.0),
         "expected float64 Arrow array for reference_lat"),
        (lambda: handle([], [0.0], [0.0]).batch_nearest_nodes(f64([1.0]), f64([1.0, 2.0]), 1.0),
         "latitudes and longitudes must have the same length"),
    ],
)
def test_argument_checks(call, message):
    with pytest.raises(ValueError) as raised:
        call()
    assert str(raised.value) == message


def test_the_threshold_must_be_a_number():
    with pytest.raises(TypeError):
        core.nearest_nodes_arrow(f64([1.0]), f64([1.0]), f64([0.0]), f64([0.0]), "far")
