"""Co-presence networks against pandas and networkx, at pool size 1 and all cores.

    PYTHONPATH=<dev build site> python benchmarks/bench_copresence.py

- `recast_event_graphs` vs a pandas rendering: stays cut at UTC midnights
  (repeat per day), self-merge on (day, location), overlap filter, one edge
  per pair and day (10^6 stays by default);
- `recast_expected_degree_graph` vs networkx `expected_degree_graph`
  (`selfloops=False`; the same model and the same geometric-skipping method);
- `recast_local_clustering_coefficients` and `recast_topological_overlaps`
  vs igraph (`transitivity_local_undirected`, `similarity_jaccard` of the
  edge ends) at 10^5 and 10^6 edges and vs networkx (`clustering`,
  `jaccard_coefficient`) at 10^5 edges, on a graph with Pareto degrees;
- `recast_classify` end to end with 100 replicas: time and the resident
  memory the call adds at its peak.

Each timing is the best of a few runs; every pool size runs in a child
interpreter with TREKORA_NUM_THREADS set. Results are checked against the
reference before timing (same edge sets for the event graphs; for the
sampler, edge counts of both within a few percent of each other).
"""
from __future__ import annotations

import argparse
import statistics

import networkx as nx
import numpy as np
import pandas as pd
import pyarrow as pa
from timing import best_of, pool_sizes, run_child

DAY_MS = 86_400_000


def report(name, size, ours, base, baseline):
    print(f"{name:<38} {size:>12,}  trekora {ours:8.4f} s   {baseline:<8} {base:8.4f} s   speed-up {base / ours:7.1f}x",
          flush=True)


def paired_report(name, size, repeat, ours, igraph_call):
    """Alternating calls of ours and igraph's; median times and the median of
    the per-pair speed-ups."""
    times = [(best_of(1, ours), best_of(1, igraph_call)) for _ in range(repeat)]
    ours_s = statistics.median(t for t, _ in times)
    base_s = statistics.median(b for _, b in times)
    ratio = statistics.median(b / t for t, b in times)
    print(f"{name:<38} {size:>12,}  trekora {ours_s:8.4f} s   {'igraph':<8} {base_s:8.4f} s   speed-up {ratio:7.1f}x"
          " (median of paired runs)", flush=True)


def pandas_event_graphs(users, locations, starts, ends, min_contact):
    first_day = starts.min() // DAY_MS
    day0 = starts // DAY_MS
    days = np.where(ends > starts, (ends - 1) // DAY_MS - day0 + 1, 0)
    row = np.repeat(np.arange(len(users)), days)
    day = day0[row] + (np.arange(len(row)) - np.repeat(np.cumsum(days) - days, days))
    pieces = pd.DataFrame({
        "d": day, "l": locations[row], "u": users[row],
        "s": np.maximum(starts[row], day * DAY_MS), "e": np.minimum(ends[row], (day + 1) * DAY_MS),
    })
    pieces = pieces[pieces.e - pieces.s >= min_contact]
    pairs = pieces.merge(pieces, on=["d", "l"])
    pairs = pairs[(pairs.u_x < pairs.u_y)
                  & (np.minimum(pairs.e_x, pairs.e_y) - np.maximum(pairs.s_x, pairs.s_y) >= min_contact)]
    edges = pairs[["d", "u_x", "u_y"]].drop_duplicates().sort_values(["d", "u_x", "u_y"])
    return edges.d.to_numpy() - first_day, edges.u_x.to_numpy(), edges.u_y.to_numpy()


def stays(rows, rng):
    users = rng.integers(0, rows // 10, rows).astype(np.uint32)
    locations = rng.integers(0, rows // 200, rows).astype(np.uint32)
    starts = rng.integers(0, 30 * DAY_MS, rows)
    ends = starts + rng.integers(5 * 60_000, 3 * 3_600_000, rows)
    return users, locations, starts, ends


def skewed_graph(nodes, edges, seed=1):
    """A simple graph with Pareto-distributed expected degrees (hubs included),
    its edges in random order and orientation."""
    rng = np.random.default_rng(seed)
    weight = rng.pareto(2.0, nodes) + 1.0
    p = weight / weight.sum()
    a = rng.choice(nodes, 3 * edges, p=p).astype(np.uint64)
    b = rng.choice(nodes, 3 * edges, p=p).astype(np.uint64)
    keep = a != b
    key = np.unique(np.minimum(a[keep], b[keep]) << 32 | np.maximum(a[keep], b[keep]))
    key = rng.permutation(key)[:edges]
    src, dst = (key >> 32).astype(np.uint32), (key & 0xFFFFFFFF).astype(np.uint32)
    flip = rng.random(len(key)) < 0.5
    return nodes, np.where(flip, dst, src), np.where(flip, src, dst)


def graph_metric_rows(edges, repeat):
    """Overlaps vs Jaccard similarity of the edge ends and local clustering vs
    networkx and igraph; networkx only up to 10^5 edges (minutes beyond)."""
    import igraph as ig

    from trekora import _core

    nodes, src, dst = skewed_graph(edges // 5, edges)
    pairs = list(zip(src.tolist(), dst.tolist()))
    graph = ig.Graph(n=nodes, edges=pairs)
    clustering = _core.recast_local_clustering_coefficients(nodes, src, dst)
    overlaps = _core.recast_topological_overlaps(nodes, src, dst)
    assert np.allclose(clustering, graph.transitivity_local_undirected(mode="zero"), rtol=1e-9)
    ours_c = best_of(repeat, lambda: _core.recast_local_clustering_coefficients(nodes, src, dst))
    ours_o = best_of(repeat, lambda: _core.recast_topological_overlaps(nodes, src, dst))
    # igraph runs paired with ours (alternating calls, median of the ratios),
    # so that the load of a shared machine weighs on both alike.
    paired_report("recast_local_clustering_coefficients", edges, 3 * repeat,
                  lambda: _core.recast_local_clustering_coefficients(nodes, src, dst),
                  lambda: graph.transitivity_local_undirected(mode="zero"))
    paired_report("recast_topological_overlaps", edges, 3 * repeat,
                  lambda: _core.recast_topological_overlaps(nodes, src, dst),
                  lambda: graph.similarity_jaccard(pairs=pairs))
    paired_report("contact_graph_metrics", edges, 3 * repeat,
                  lambda: _core.contact_graph_metrics(nodes, src, dst),
                  lambda: (graph.transitivity_local_undirected(mode="zero"), graph.similarity_jaccard(pairs=pairs)))
    if edges <= 100_000:
        nx_graph = nx.Graph()
        nx_graph.add_nodes_from(range(nodes))
        nx_graph.add_edges_from(pairs)
        assert np.allclose(overlaps, [j for _, _, j in nx.jaccard_coefficient(nx_graph, pairs)], rtol=1e-6)
        report("recast_local_clustering_coefficients", edges, ours_c, best_of(1, lambda: nx.clustering(nx_graph)),
               "networkx")
        report("recast_topological_overlaps", edges, ours_o,
               best_of(1, lambda: list(nx.jaccard_coefficient(nx_graph, pairs))), "networkx")


def classify_row(rows, replicas, repeat):
    """recast_classify end to end: time, and the resident memory the call adds
    at its peak (ru_maxrss after the call minus the resident size before)."""
    import resource

    from trekora import _core

    rng = np.random.default_rng(2)
    users, locations, starts, ends = stays(rows, rng)
    node_count = int(users.max()) + 1
    columns = [pa.array(users), pa.array(locations), pa.array(starts), pa.array(ends)]
    with open("/proc/self/statm") as statm:
        before_mib = int(statm.read().split()[1]) * resource.getpagesize() / 2**20
    args = (node_count, *columns, 15 * 60_000, 0.05, replicas, 7)
    first = _core.recast_classify(*args)
    peak_mib = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024
    took = best_of(repeat, lambda: _core.recast_classify(*args))
    ties = len(pa.array(first[0]))
    print(f"{'recast_classify':<38} {rows:>12,}  trekora {took:8.4f} s   {replicas} replicas, {first[7]} windows, "
          f"{ties:,} ties, peak +{peak_mib - before_mib:.0f} MiB", flush=True)


def measure(rows: int, nodes: int, repeat: int, metric_edge_counts=(100_000, 1_000_000), classify_rows=200_000,
            replicas=100, metrics_only=False) -> None:
    from trekora import _core

    if metrics_only:
        for edges in metric_edge_counts:
            graph_metric_rows(edges, repeat)
        return

    rng = np.random.default_rng(0)
    users, locations, starts, ends = stays(rows, rng)
    columns = [pa.array(users), pa.array(locations), pa.array(starts), pa.array(ends)]
    min_contact = 15 * 60_000
    ours = _core.recast_event_graphs(*columns, min_contact)
    offsets = np.asarray(pa.array(ours[1])).astype(np.int64)
    reference = pandas_event_graphs(users, locations, starts, ends, min_contact)
    window = np.repeat(np.arange(len(offsets) - 1), np.diff(offsets))
    assert np.array_equal(window, reference[0])
    assert np.array_equal(np.asarray(pa.array(ours[2])), reference[1])
    assert np.array_equal(np.asarray(pa.array(ours[3])), reference[2])
    report("recast_event_graphs", rows, best_of(repeat, lambda: _core.recast_event_graphs(*columns, min_contact)),
           best_of(repeat, lambda: pandas_event_graphs(users, locations, starts, ends, min_contact)), "pandas")

    degrees = np.minimum(rng.pareto(2.0, nodes) * 5 + 1, nodes // 10).astype(np.uint64)
    drawn = _core.recast_expected_degree_graph(degrees, 1)
    reference_graph = nx.expected_degree_graph(degrees.tolist(), seed=1, selfloops=False)
    assert abs(len(drawn[0]) - reference_graph.number_of_edges()) < 0.05 * reference_graph.number_of_edges()
    report("recast_expected_degree_graph", nodes, best_of(repeat, lambda: _core.recast_expected_degree_graph(degrees, 1)),
           best_of(1, lambda: nx.expected_degree_graph(degrees.tolist(), seed=1, selfloops=False)), "networkx")

    # ---- Graph metrics and tie classification -------------------------------
    for edges in metric_edge_counts:
        graph_metric_rows(edges, repeat)
    classify_row(classify_rows, replicas, repeat)


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rows", type=int, default=1_000_000)
    parser.add_argument("--nodes", type=int, default=200_000)
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--metrics-only", action="store_true", help="only the graph metrics rows")
    parser.add_argument("--child", action="store_true", help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.child:
        measure(args.rows, args.nodes, args.repeat, metrics_only=args.metrics_only)
        return
    for threads in pool_sizes():
        print(f"--- pool size {threads} ---", flush=True)
        run_child(__file__, ["--rows", args.rows, "--nodes", args.nodes, "--repeat", args.repeat]
                  + (["--metrics-only"] if args.metrics_only else []), threads)


if __name__ == "__main__":
    main()
