"""Synthetic road-like graphs for the routing benchmark: a perturbed grid of
streets about 100 m apart, some of them one-way, with a fast arterial every
25 streets."""
from __future__ import annotations

import numpy as np

EARTH_RADIUS_M = 6371008.8


def haversine_m(lat1, lng1, lat2, lng2):
    p1, p2 = np.radians(lat1), np.radians(lat2)
    a = np.sin((p2 - p1) / 2) ** 2 + np.cos(p1) * np.cos(p2) * np.sin(np.radians(lng2 - lng1) / 2) ** 2
    return 2 * EARTH_RADIUS_M * np.arcsin(np.sqrt(np.clip(a, 0, 1)))


def road_like_graph(nodes: int, seed: int = 0, one_way_share: float = 0.15):
    """Edge columns (from, to, weight in deciseconds, length in metres) and
    node columns (lat, lng) of a grid of about `nodes` nodes."""
    rng = np.random.default_rng(seed)
    side = int(round(np.sqrt(nodes)))
    n = side * side
    row, col = np.divmod(np.arange(n), side)
    lat = 45.0 + (row + rng.uniform(-0.3, 0.3, n)) * 0.0009
    lng = 7.0 + (col + rng.uniform(-0.3, 0.3, n)) * 0.0013
    ids = np.arange(n).reshape(side, side)
    a = np.concatenate([ids[:, :-1].ravel(), ids[:-1, :].ravel()])
    b = np.concatenate([ids[:, 1:].ravel(), ids[1:, :].ravel()])
    # Streets along arterial rows or columns are fast.
    horizontal = np.arange(a.size) < side * (side - 1)
    arterial = np.where(horizontal, row[a] % 25 == 0, col[a] % 25 == 0)
    speed = np.where(arterial, 20.0, 8.0) * rng.uniform(0.8, 1.2, a.size)  # m/s
    one_way = rng.random(a.size) < one_way_share
    flip = rng.random(a.size) < 0.5
    forward_from = np.where(one_way & flip, b, a)
    forward_to = np.where(one_way & flip, a, b)
    edge_from = np.concatenate([forward_from, b[~one_way]])
    edge_to = np.concatenate([forward_to, a[~one_way]])
    edge_speed = np.concatenate([speed, speed[~one_way]])
    length = haversine_m(lat[edge_from], lng[edge_from], lat[edge_to], lng[edge_to])
    weight = np.ceil(length / edge_speed * 10).astype(np.int64)
    return edge_from.astype(np.int64), edge_to.astype(np.int64), weight, length, lat, lng
