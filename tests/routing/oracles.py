"""Independent renderings of the road-network rules: the row reduction written
from its definition, shortest paths from scipy's plain Dijkstra, and a
brute-force nearest reference."""
import math

import numpy as np
import pyarrow as pa
from scipy.sparse import csr_matrix
from scipy.sparse.csgraph import dijkstra

from trekora import _core as core

EARTH_RADIUS_M = 6371008.8


def i64(values):
    return pa.array(np.asarray(values, dtype=np.int64), pa.int64())


def f64(values):
    return pa.array(np.asarray(values, dtype=np.float64), pa.float64())


def handle(rows, node_lat=(), node_lng=()):
    """A handle from rows (from, to, weight, length)."""
    rows = list(rows)
    columns = list(zip(*rows)) if rows else [[], [], [], []]
    return core.RoadNetworkHandle(i64(columns[0]), i64(columns[1]), i64(columns[2]), f64(columns[3]),
                                  f64(node_lat), f64(node_lng))


def reduce_rows(rows):
    """(from, to) -> (weight, length): self loops dropped, weight at least 1,
    the lightest row per pair, the first among equally light ones."""
    edges = {}
    for f, t, w, length in rows:
        if f == t:
            continue
        w = max(w, 1)
        if (f, t) not in edges or w < edges[(f, t)][0]:
            edges[(f, t)] = (w, length)
    return edges


def random_rows(rng, nodes, count, max_weight=20):
    """Random rows with duplicate pairs, self loops and zero weights; lengths
    are arbitrary floats."""
    f = rng.integers(0, nodes, count)
    t = rng.integers(0, nodes, count)
    w = rng.integers(0, max_weight, count)
    length = rng.uniform(1.0, 500.0, count).round(3)
    rows = list(zip(f.tolist(), t.tolist(), w.tolist(), length.tolist()))
    # Duplicates of existing pairs, lighter and heavier, and self loops.
    for i in rng.integers(0, count, count // 5).tolist():
        rows.append((rows[i][0], rows[i][1], int(rng.integers(0, max_weight)), float(rng.uniform(1, 500))))
    rows += [(v, v, 1, 1.0) for v in rng.integers(0, nodes, 5).tolist()]
    return rows


def shortest_weights(edges, nodes):
    """All-pairs shortest path weights (inf when unreachable) and predecessors."""
    if edges:
        keys = list(edges)
        matrix = csr_matrix(([edges[k][0] for k in keys], ([k[0] for k in keys], [k[1] for k in keys])),
                            shape=(nodes, nodes))
    else:
        matrix = csr_matrix((nodes, nodes))
    return dijkstra(matrix, directed=True, return_predecessors=True)


def haversine_m(lat1, lng1, lat2, lng2):
    k = math.pi / 180
    a = math.sin((lat2 - lat1) * k / 2) ** 2 + math.cos(lat1 * k) * math.cos(lat2 * k) * math.sin((lng2 - lng1) * k / 2) ** 2
    return 2 * math.asin(math.sqrt(min(max(a, 0.0), 1.0))) * EARTH_RADIUS_M


def unit_vectors(lat, lng):
    phi, lam = np.radians(lat), np.radians(lng)
    with np.errstate(invalid="ignore"):  # non-finite rows become NaN vectors
        return np.stack([np.cos(phi) * np.cos(lam), np.cos(phi) * np.sin(lam), np.sin(phi)], axis=1)


def nearest_brute_force(query_lat, query_lng, ref_lat, ref_lng):
    """For each query, the squared chord distances to every finite reference
    (inf for the others), as an array of shape (queries, references)."""
    refs = unit_vectors(np.asarray(ref_lat, float), np.asarray(ref_lng, float))
    finite = np.isfinite(ref_lat) & np.isfinite(ref_lng)
    queries = unit_vectors(np.asarray(query_lat, float), np.asarray(query_lng, float))
    d2 = ((queries[:, None, :] - refs[None, :, :]) ** 2).sum(axis=2)
    d2[:, ~finite] = np.inf
    return d2


def as_list(array):
    """The values of a result column."""
    return pa.array(array).to_pylist()
