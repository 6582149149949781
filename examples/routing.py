"""Routing on a small generated street grid: prepare a road network once
(`RoadNetworkHandle`), snap a few GPS points to its nodes, route between them
(travel times, distances, thinned waypoints) and add up trip flows per street
segment."""
import numpy as np
import pyarrow as pa

from trekora import _core

SIDE = 40  # a 40 x 40 grid of intersections, about 100 m apart


def street_grid(seed=3):
    """Edge and node columns of a grid with some one-way streets and a fast
    avenue every tenth street. Weights are travel times in deciseconds."""
    rng = np.random.default_rng(seed)
    row, col = np.divmod(np.arange(SIDE * SIDE), SIDE)
    lat = 45.0 + row * 0.0009 + rng.normal(0, 0.0001, row.size)
    lng = 7.0 + col * 0.0013 + rng.normal(0, 0.0001, col.size)
    ids = np.arange(SIDE * SIDE).reshape(SIDE, SIDE)
    a = np.concatenate([ids[:, :-1].ravel(), ids[:-1, :].ravel()])
    b = np.concatenate([ids[:, 1:].ravel(), ids[1:, :].ravel()])
    avenue = (row[a] % 10 == 0) & (row[a] == row[b]) | (col[a] % 10 == 0) & (col[a] == col[b])
    one_way = rng.random(a.size) < 0.1
    edge_from = np.concatenate([a, b[~one_way]])
    edge_to = np.concatenate([b, a[~one_way]])
    length_m = np.hypot((lat[edge_to] - lat[edge_from]) * 111_000, (lng[edge_to] - lng[edge_from]) * 78_500)
    speed_ms = np.where(np.concatenate([avenue, avenue[~one_way]]), 15.0, 7.0)
    weight_ds = np.ceil(length_m / speed_ms * 10).astype(np.int64)
    return edge_from, edge_to, weight_ds, length_m, lat, lng


def main():
    edge_from, edge_to, weight_ds, length_m, lat, lng = street_grid()
    network = _core.RoadNetworkHandle(pa.array(edge_from), pa.array(edge_to), pa.array(weight_ds),
                                      pa.array(length_m), pa.array(lat), pa.array(lng))
    print(f"road network: {lat.size} intersections, {edge_from.size} street segments")

    # Snap GPS fixes to the nearest intersection within 150 m.
    rng = np.random.default_rng(11)
    fix_lat = rng.uniform(lat.min(), lat.max(), 6)
    fix_lng = rng.uniform(lng.min(), lng.max(), 6)
    nodes, offset_m = network.batch_nearest_nodes(pa.array(fix_lat), pa.array(fix_lng), 150.0)
    nodes = pa.array(nodes).to_numpy()
    print("snapped to nodes:", nodes.tolist(), "offsets (m):", np.round(pa.array(offset_m).to_numpy(), 1).tolist())

    # Route between consecutive fixes.
    origins, destinations = pa.array(nodes[:-1]), pa.array(nodes[1:])
    distance_m, found = network.batch_distances(origins, destinations)
    lats, lngs, cumulative_ds, _, starts, ends = network.batch_routes(origins, destinations, 5)
    cumulative_ds = pa.array(cumulative_ds).to_numpy()
    starts, ends = pa.array(starts).to_numpy(), pa.array(ends).to_numpy()
    for i, (d, ok) in enumerate(zip(pa.array(distance_m).to_pylist(), pa.array(found).to_pylist())):
        if ok:
            minutes = cumulative_ds[ends[i] - 1] / 600
            print(f"trip {i}: {nodes[i]} -> {nodes[i + 1]}: {d:7.0f} m, {minutes:4.1f} min, "
                  f"{ends[i] - starts[i]} waypoints")
        else:
            print(f"trip {i}: {nodes[i]} -> {nodes[i + 1]}: no route")

    # Trip flows: 2000 random trips, summed per street segment.
    trips = 2000
    tails, heads, totals, unrouted = network.route_edge_flows(
        pa.array(rng.integers(0, lat.size, trips)), pa.array(rng.integers(0, lat.size, trips)),
        pa.array(np.ones(trips)))
    tails, heads, totals = (pa.array(x).to_numpy() for x in (tails, heads, totals))
    print("busiest segments:", [(int(u), int(v), float(t)) for u, v, t in zip(tails[:3], heads[:3], totals[:3])])
    print(f"trips without a route: {unrouted:.0f}")


if __name__ == "__main__":
    main()
