"""One handle shared by several Python threads and by the pool; results that
do not depend on the pool size; ids rewritten by another thread mid-call."""
from concurrent.futures import ThreadPoolExecutor

import numpy as np
import pyarrow as pa

from tests.borrowed_columns import Rewriter
from tests.routing.oracles import as_list, f64, handle, i64, random_rows

GRID_SCRIPT = """
import numpy as np, pyarrow as pa
from trekora import _core as core
rng = np.random.default_rng(5)
side = 30
ids = np.arange(side * side).reshape(side, side)
f = np.concatenate([ids[:, :-1].ravel(), ids[:, 1:].ravel(), ids[:-1, :].ravel(), ids[1:, :].ravel()])
t = np.concatenate([ids[:, 1:].ravel(), ids[:, :-1].ravel(), ids[1:, :].ravel(), ids[:-1, :].ravel()])
keep = rng.random(f.size) > 0.15  # some one-way streets
f, t = f[keep], t[keep]
w = rng.integers(1, 100, f.size)
h = core.RoadNetworkHandle(pa.array(f), pa.array(t), pa.array(w), pa.array(w * 1.5 + rng.random(f.size)),
                           pa.array(np.repeat(np.arange(side), side) * 1.0), pa.array(np.tile(np.arange(side), side) * 1.0))
a = pa.array(rng.integers(-5, side * side + 5, 5000))
b = pa.array(rng.integers(-5, side * side + 5, 5000))
d = h.batch_distances(a, b)
r = h.batch_routes(a, b, 7)
fl = h.route_edge_flows(a, b, pa.array(np.ones(5000)))
print(pa.array(d[0]).to_pylist(), pa.array(d[1]).to_pylist())
print([pa.array(x).to_pylist() for x in r])
print([pa.array(x).to_pylist() for x in fl[:3]], fl[3])
"""


def test_pool_sizes_one_and_eight_agree(with_threads):
    # Integer flows sum exactly, so even the flow totals agree.
    assert with_threads(GRID_SCRIPT, 1) == with_threads(GRID_SCRIPT, 8)


def test_threads_share_one_handle():
    rng = np.random.default_rng(3)
    rows = random_rows(rng, 300, 1200, max_weight=50)
    h = handle(rows, rng.uniform(0, 1, 300), rng.uniform(0, 1, 300))
    batches = [(i64(rng.integers(0, 300, 2000)), i64(rng.integers(0, 300, 2000))) for _ in range(16)]

    def answer(batch):
        a, b = batch
        routes = [as_list(x) for x in h.batch_routes(a, b, 0)]
        distances = [as_list(x) for x in h.batch_distances(a, b)]
        snapped = as_list(h.batch_nearest_nodes(f64(np.full(50, 0.5)), f64(np.linspace(0, 1, 50)), 1e9)[0])
        return routes, distances, snapped

    alone = [answer(batch) for batch in batches]
    with ThreadPoolExecutor(8) as pool:
        together = list(pool.map(answer, batches * 2))
    assert together == alone * 2


def test_ids_rewritten_during_the_call():
    rng = np.random.default_rng(8)
    h = handle(random_rows(rng, 200, 800), np.zeros(200), np.zeros(200))
    origins = rng.integers(0, 200, 30_000)
    destinations = rng.integers(0, 200, 30_000)
    a, b = pa.array(origins), pa.array(destinations)
    positions = np.array([7, 15_000, 29_999])
    for high in (2**62, -(2**62), 199):
        with Rewriter(origins, positions, high):
            for _ in range(3):
                distances, found = h.batch_distances(a, b)
                assert len(distances) == len(found) == origins.size
                flows = h.route_edge_flows(a, b, f64(np.ones(origins.size)))
                assert len(flows[0]) == len(flows[2])
