"""Co-presence networks against pandas and networkx, at pool size 1 and all cores.

    PYTHONPATH=<dev build site> python benchmarks/bench_copresence.py

- `recast_event_graphs` vs a pandas rendering: stays cut at UTC midnights
  (repeat per day), self-merge on (day, location), overlap filter, one edge
  per pair and day (10^6 stays by default);
- `recast_expected_degree_graph` vs networkx `expected_degree_graph`
  (`selfloops=False`; the same model and the same geometric-skipping method);
- graph metrics and tie classification: see the marked section below.

Each timing is the best of a few runs; every pool size runs in a child
interpreter with TREKORA_NUM_THREADS set. Results are checked against the
reference before timing (same edge sets for the event graphs; for the
sampler, edge counts of both within a few percent of each other).
"""
from __future__ import annotations

import argparse

import networkx as nx
import numpy as np
import pandas as pd
import pyarrow as pa
from timing import best_of, pool_sizes, run_child

DAY_MS = 86_400_000


def report(name, size, ours, base, baseline):
    print(f"{name:<38} {size:>12,}  trekora {ours:8.4f} s   {baseline:<8} {base:8.4f} s   speed-up {base / ours:7.1f}x",
          flush=True)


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


def measure(rows: int, nodes: int, repeat: int) -> None:
    from trekora import _core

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
    # Rows of the graph metrics (vs networkx and igraph) and of recast_classify
    # end to end go here, reported with `report` like the rows above.


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rows", type=int, default=1_000_000)
    parser.add_argument("--nodes", type=int, default=200_000)
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--child", action="store_true", help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.child:
        measure(args.rows, args.nodes, args.repeat)
        return
    for threads in pool_sizes():
        print(f"--- pool size {threads} ---", flush=True)
        run_child(__file__, ["--rows", args.rows, "--nodes", args.nodes, "--repeat", args.repeat], threads)


if __name__ == "__main__":
    main()
