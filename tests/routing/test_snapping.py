"""Nearest-node snapping against a brute-force search on the unit sphere."""
import json
import math
import os
import subprocess
import sys
import textwrap
from fractions import Fraction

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


def exact_nearest_rows(q_lat, q_lng, ref_lat, ref_lng):
    """The row of least squared chord distance, ties to the lower row, with the
    vectors from the C library's sine and cosine and the squared distance
    fma(dx, dx, fma(dy, dy, dz * dz)) rounded exactly (Fractions); -1 without
    a finite query or reference. numpy only shortlists the candidates."""
    def vector(lat, lng):
        phi, lam = lat * 0.017453292519943295, lng * 0.017453292519943295
        return np.array([math.cos(phi) * math.cos(lam), math.cos(phi) * math.sin(lam), math.sin(phi)])

    def fma(a, b, c):
        return float(Fraction(a) * Fraction(b) + Fraction(c))

    finite = np.isfinite(ref_lat) & np.isfinite(ref_lng)
    refs = np.array([vector(a, b) if ok else [np.nan] * 3 for a, b, ok in zip(ref_lat, ref_lng, finite)])
    rows = []
    for lat, lng in zip(q_lat, q_lng):
        if not (np.isfinite(lat) and np.isfinite(lng)) or not finite.any():
            rows.append(-1)
            continue
        q = vector(lat, lng)
        diff = q[None, :] - refs
        rough = np.where(finite, (diff**2).sum(axis=1), np.inf)
        shortlist = np.flatnonzero(rough <= rough.min() * (1 + 1e-9))
        # Rows of one vector share their distance: each distinct one is rounded once.
        vectors, which = np.unique(diff[shortlist], axis=0, return_inverse=True)
        squared = np.array([fma(dx, dx, fma(dy, dy, dz * dz)) for dx, dy, dz in vectors])[which.ravel()]
        rows.append(int(shortlist[squared == squared.min()].min()))
    return rows


def crowded_references(rng):
    """Most rows at one point, the lowest of them not first; a few scattered."""
    lat, lng = rng.uniform(44.0, 46.0, 3000), rng.uniform(6.0, 8.0, 3000)
    crowd = np.sort(rng.choice(np.arange(40, 3000), 2400, replace=False))
    lat[crowd], lng[crowd] = 45.25, 7.125
    queries = (np.concatenate([[45.25] * 50, 45.25 + rng.normal(0, 1e-3, 400), rng.uniform(44, 46, 300)]),
               np.concatenate([[7.125] * 50, 7.125 + rng.normal(0, 1e-3, 400), rng.uniform(6, 8, 300)]))
    return lat, lng, queries


def repeated_references(rng):
    """Fifteen points, each held by many rows in a random order."""
    points_lat, points_lng = rng.uniform(-60, 60, 15).round(2), rng.uniform(-170, 170, 15).round(2)
    which = rng.integers(0, 15, 3000)
    lat, lng = points_lat[which], points_lng[which]
    lat[rng.integers(0, 3000, 100)] = np.nan
    queries = (np.concatenate([points_lat, rng.uniform(-60, 60, 600)]),
               np.concatenate([points_lng, rng.uniform(-170, 170, 600)]))
    return lat, lng, queries


def nearly_coincident_references(rng):
    """Rows a few units in the last place apart, signed zeros, both ends of the
    antimeridian and the poles at several longitudes: vectors that are equal,
    or equal in all but their last bits or the sign of a zero."""
    base_lat, base_lng = 45.25, 7.125
    steps = rng.integers(-3, 4, (2000, 2))
    lat = base_lat + steps[:, 0] * math.ulp(base_lat)
    lng = base_lng + steps[:, 1] * math.ulp(base_lng)
    special = [(0.0, 0.0), (-0.0, 0.0), (0.0, -0.0), (-0.0, -0.0), (0.0, 180.0), (0.0, -180.0), (-0.0, 180.0),
               (90.0, 0.0), (90.0, 45.0), (90.0, -135.0), (-90.0, 10.0), (-90.0, -10.0)]
    lat = np.concatenate([lat, np.repeat([p[0] for p in special], 40)])
    lng = np.concatenate([lng, np.repeat([p[1] for p in special], 40)])
    order = rng.permutation(lat.size)
    lat, lng = lat[order], lng[order]
    queries = (np.concatenate([lat[:300], [p[0] for p in special], base_lat + rng.normal(0, 1e-12, 200)]),
               np.concatenate([lng[:300], [p[1] for p in special], base_lng + rng.normal(0, 1e-12, 200)]))
    return lat, lng, queries


@pytest.mark.parametrize("references", [crowded_references, repeated_references, nearly_coincident_references])
@pytest.mark.parametrize("seed", [1, 2])
def test_ties_match_an_exact_brute_force_search(references, seed):
    lat, lng, (q_lat, q_lng) = references(np.random.default_rng(seed))
    index, distance = snap(q_lat, q_lng, lat, lng)
    assert index == exact_nearest_rows(q_lat, q_lng, lat, lng)
    expected = [haversine_m(a, b, lat[i], lng[i]) for a, b, i in zip(q_lat, q_lng, index)]
    assert distance == pytest.approx(expected, rel=1e-12, abs=1e-6)


def crowd_of_references():
    """200,000 references, all but 2,000 scattered ones at one point, and 101
    queries: the point itself and a hundred around it."""
    rng = np.random.default_rng(5)
    lat, lng = rng.uniform(44, 46, 200_000), rng.uniform(6, 8, 200_000)
    crowd = np.sort(rng.choice(np.arange(100, lat.size), lat.size - 2000, replace=False))
    lat[crowd], lng[crowd] = 45.25, 7.125
    q_lat = np.concatenate([[45.25], 45.25 + rng.normal(0, 1e-3, 100)])
    q_lng = np.concatenate([[7.125], 7.125 + rng.normal(0, 1e-3, 100)])
    return lat, lng, crowd, q_lat, q_lng


def test_a_crowd_of_references_at_one_point_costs_one_of_them():
    # 500 rounds of the queries on one thread. Were each query near the crowd
    # to look at every reference there, this would take minutes; the child
    # gets one.
    child = textwrap.dedent(
        """
        import json
        import numpy as np
        import pyarrow as pa
        from tests.routing.test_snapping import crowd_of_references
        from trekora import _core as core
        lat, lng, _, q_lat, q_lng = crowd_of_references()
        index, distance = core.nearest_nodes_arrow(pa.array(np.tile(q_lat, 500)), pa.array(np.tile(q_lng, 500)),
                                                   pa.array(lat), pa.array(lng), float("inf"))
        print(json.dumps([pa.array(index).to_pylist(), pa.array(distance).to_pylist()]))
        """
    )
    done = subprocess.run([sys.executable, "-c", child], capture_output=True, text=True, timeout=60, check=True,
                          env=dict(os.environ, TREKORA_NUM_THREADS="1"))
    index, distance = json.loads(done.stdout)
    lat, lng, crowd, q_lat, q_lng = crowd_of_references()
    assert index == index[:101] * 500 and distance == distance[:101] * 500
    # Of rows at one point only the lowest can win: the others may as well be missing.
    others = np.setdiff1d(crowd, crowd[:1])
    reduced_lat, reduced_lng = lat.copy(), lng.copy()
    reduced_lat[others] = np.nan
    expected = exact_nearest_rows(q_lat, q_lng, reduced_lat, reduced_lng)
    assert index[:101] == expected
    assert sum(i == crowd[0] for i in expected) > 90
    assert distance[0] == 0.0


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
