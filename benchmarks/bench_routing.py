"""Road-network routing and snapping against networkx, igraph, scipy and
scikit-learn, at pool size 1 and all cores.

    PYTHONPATH=<dev build site> python benchmarks/bench_routing.py [--nodes 100000,1000000]

On a synthetic road-like graph (benchmarks/road_graphs.py: a perturbed grid
with one-way streets and fast arterials):

- preparation: the `RoadNetworkHandle` constructor (reduction and contraction
  hierarchy), with the shortcut count read from the native test binary
  (`test_routing --stats`) when it sits beside the build's site directory;
- distance queries: `batch_distances` over --queries random pairs, per query,
  against one-pair Dijkstra searches of networkx (`dijkstra_path_length`),
  igraph (`distances` with weights) and `scipy.sparse.csgraph.dijkstra`
  (one source row, `indices=s`), each timed on a small sample of pairs;
- full routes: `batch_routes` against networkx `dijkstra_path` and igraph
  `get_shortest_paths`;
- snapping: `nearest_nodes_arrow` of --snap points to as many references,
  against `scipy.spatial.cKDTree` on unit vectors with `workers=-1` (build
  and query) and scikit-learn's `BallTree` (haversine metric, build and
  query, timed on a sample of the queries).

Per-query figures are wall time divided by the number of queries. Our
batches and the peers' samples are timed in alternation (--repeat pairs);
the speed-up is the median of the paired ratios. Results are checked against
the peers before timing: route weights against networkx and igraph, snapped
indices against cKDTree.
"""
from __future__ import annotations

import argparse
import pathlib
import statistics
import subprocess
import tempfile
import time

import numpy as np
import pyarrow as pa
from road_graphs import road_like_graph
from timing import pool_sizes, run_child

from trekora import _core as core


def timed(work):
    start = time.perf_counter()
    result = work()
    return time.perf_counter() - start, result


def paired(repeat, ours, peer):
    """Median times per call of `ours` and `peer` in alternating runs, and the
    median of the per-pair ratios peer / ours."""
    pairs = [(timed(ours)[0], timed(peer)[0]) for _ in range(repeat)]
    return (statistics.median(o for o, _ in pairs), statistics.median(p for _, p in pairs),
            statistics.median(p / o for o, p in pairs))


def report(name, ours_per_item, peer, peer_per_item, ratio):
    print(f"  {name:<44} trekora {ours_per_item * 1e6:11.2f} us   {peer:<10} {peer_per_item * 1e6:13.2f} us"
          f"   speed-up {ratio:9.1f}x", flush=True)


def shortcut_count(columns):
    """Shortcuts of the hierarchy, from the native test binary beside the build."""
    module = pathlib.Path(core.__file__)
    candidates = [module.parents[2] / "test_routing", module.resolve().parent / "test_routing"]
    binary = next((path for path in candidates if path.exists()), candidates[0])
    if not binary.exists():
        return "n/a (no test_routing binary beside the build)"
    with tempfile.NamedTemporaryFile(suffix=".bin") as file:
        for column, dtype in zip(columns[:4], (np.int64, np.int64, np.int64, np.float64)):
            file.write(np.int64(column.size).tobytes())
            file.write(np.ascontiguousarray(column, dtype).tobytes())
        file.flush()
        done = subprocess.run([str(binary), "--stats", file.name], capture_output=True, text=True, check=True)
    return done.stdout.strip()


def measure_routing(nodes, queries, samples, repeat, peers):
    import igraph as ig
    import networkx as nx
    from scipy.sparse import csr_matrix
    from scipy.sparse.csgraph import dijkstra

    columns = road_like_graph(nodes)
    edge_from, edge_to, weight, length, lat, lng = columns
    n = lat.size
    arrays = [pa.array(c) for c in columns]
    prep_s, handle = timed(lambda: core.RoadNetworkHandle(*arrays))
    print(f"graph: {n:,} nodes, {edge_from.size:,} edges; preparation {prep_s:.2f} s", flush=True)
    if peers:
        print(f"  hierarchy: {shortcut_count(columns)}", flush=True)

    rng = np.random.default_rng(1)
    origins = rng.integers(0, n, queries)
    destinations = rng.integers(0, n, queries)
    a, b = pa.array(origins), pa.array(destinations)
    sample = slice(0, samples)
    if not peers:
        distance_s, _ = timed(lambda: handle.batch_distances(a, b))
        route_s, _ = timed(lambda: handle.batch_routes(a, b, 0))
        print(f"  {queries:,} distance queries {distance_s:.3f} s ({distance_s / queries * 1e6:.2f} us each); "
              f"full routes {route_s:.3f} s ({route_s / queries * 1e6:.2f} us each)", flush=True)
        return

    graph = nx.DiGraph()
    graph.add_weighted_edges_from(zip(edge_from.tolist(), edge_to.tolist(), weight.tolist()))
    igraph = ig.Graph(n=n, edges=np.column_stack([edge_from, edge_to]), directed=True)
    igraph.es["weight"] = weight.tolist()
    matrix = csr_matrix((weight.astype(float), (edge_from, edge_to)), shape=(n, n))

    # Route weights agree with the peers on the sample.
    routes = handle.batch_routes(pa.array(origins[sample]), pa.array(destinations[sample]), 0)
    cumulative = pa.array(routes[2]).to_numpy()
    ends = pa.array(routes[5]).to_numpy()
    found = pa.array(routes[3]).to_pylist()
    for i, (s, t) in enumerate(zip(origins[sample].tolist(), destinations[sample].tolist())):
        expected = igraph.distances(source=s, target=t, weights="weight")[0][0]
        got = cumulative[ends[i] - 1] if found[i] else float("inf")
        assert got == expected, (s, t, got, expected)
        if i < 3 and found[i]:
            assert nx.dijkstra_path_length(graph, s, t) == got

    pairs = list(zip(origins[sample].tolist(), destinations[sample].tolist()))

    def nx_distances():
        for s, t in pairs:
            try:
                nx.dijkstra_path_length(graph, s, t)
            except nx.NetworkXNoPath:
                pass

    def nx_routes():
        for s, t in pairs:
            try:
                nx.dijkstra_path(graph, s, t)
            except nx.NetworkXNoPath:
                pass

    def ig_distances():
        for s, t in pairs:
            igraph.distances(source=s, target=t, weights="weight")

    def ig_routes():
        for s, t in pairs:
            igraph.get_shortest_paths(s, to=t, weights="weight", output="vpath")

    def scipy_distances():
        for s, t in pairs:
            dijkstra(matrix, directed=True, indices=s)[t]

    ours_distances = lambda: handle.batch_distances(a, b)
    ours_routes = lambda: handle.batch_routes(a, b, 0)
    for name, ours, peer_name, peer in [
        ("distance, vs networkx", ours_distances, "networkx", nx_distances),
        ("distance, vs igraph", ours_distances, "igraph", ig_distances),
        ("distance, vs scipy csgraph", ours_distances, "scipy", scipy_distances),
        ("full route, vs networkx", ours_routes, "networkx", nx_routes),
        ("full route, vs igraph", ours_routes, "igraph", ig_routes),
    ]:
        ours_s, peer_s, ratio = paired(repeat, ours, peer)
        report(name, ours_s / queries, peer_name, peer_s / samples, ratio * queries / samples)


def measure_snapping(points, ball_tree_sample, repeat, peers):
    from scipy.spatial import cKDTree
    from sklearn.neighbors import BallTree

    rng = np.random.default_rng(2)
    ref_lat, ref_lng = rng.uniform(44.0, 46.0, points), rng.uniform(6.0, 9.0, points)
    q_lat, q_lng = rng.uniform(44.0, 46.0, points), rng.uniform(6.0, 9.0, points)
    arrays = [pa.array(x) for x in (q_lat, q_lng, ref_lat, ref_lng)]
    ours = lambda: core.nearest_nodes_arrow(*arrays, float("inf"))
    if not peers:
        seconds, _ = timed(ours)
        print(f"  snapping {points:,} to {points:,}: {seconds:.3f} s", flush=True)
        return

    def unit(lat, lng):
        phi, lam = np.radians(lat), np.radians(lng)
        return np.column_stack([np.cos(phi) * np.cos(lam), np.cos(phi) * np.sin(lam), np.sin(phi)])

    def kd_tree():
        return cKDTree(unit(ref_lat, ref_lng)).query(unit(q_lat, q_lng), workers=-1)[1]

    sample = slice(0, ball_tree_sample)

    def ball_tree():
        tree = BallTree(np.radians(np.column_stack([ref_lat, ref_lng])), metric="haversine")
        return tree.query(np.radians(np.column_stack([q_lat[sample], q_lng[sample]])), k=1)

    ours_index = pa.array(ours()[0]).to_numpy()
    agree = np.mean(ours_index == kd_tree())
    assert agree > 0.9999, agree
    ours_s, peer_s, ratio = paired(repeat, ours, kd_tree)
    report(f"snapping {points:,} to {points:,}, vs cKDTree", ours_s / points, "cKDTree", peer_s / points, ratio)
    ours_s, peer_s, _ = paired(repeat, ours, ball_tree)
    # BallTree builds once for the sample: its per-query figure favours it.
    report(f"snapping, vs BallTree ({ball_tree_sample:,} queries)", ours_s / points, "BallTree",
           peer_s / ball_tree_sample, (peer_s / ball_tree_sample) / (ours_s / points))


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--nodes", default="100000,1000000", help="graph sizes, comma-separated")
    parser.add_argument("--queries", type=int, default=100_000)
    parser.add_argument("--samples", type=int, default=20, help="pairs each peer answers per timing")
    parser.add_argument("--snap", type=int, default=1_000_000)
    parser.add_argument("--ball-tree-sample", type=int, default=100_000)
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--threads", default=None, help="pool sizes, comma-separated (default: 1 and all cores)")
    parser.add_argument("--no-peers", action="store_true", help="only our own timings")
    parser.add_argument("--child", action="store_true", help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.child:
        for nodes in map(int, args.nodes.split(",")):
            measure_routing(nodes, args.queries, args.samples, args.repeat, not args.no_peers)
        if args.snap:
            measure_snapping(args.snap, args.ball_tree_sample, args.repeat, not args.no_peers)
        return
    threads = [int(t) for t in args.threads.split(",")] if args.threads else pool_sizes()
    forwarded = ["--nodes", args.nodes, "--queries", args.queries, "--samples", args.samples, "--snap", args.snap,
                 "--ball-tree-sample", args.ball_tree_sample, "--repeat", args.repeat]
    for count in threads:
        print(f"--- pool size {count} ---", flush=True)
        run_child(__file__, forwarded + (["--no-peers"] if args.no_peers else []), count)


if __name__ == "__main__":
    main()
