"""Inputs of the per-user measures, built with pyarrow.

A measure's input is described as a list of users, each a list of rows in
time order; a row is a tuple of column values (None for a null). The helpers
lay the rows out in the two groupings the measures accept:

- presorted: rows stored user after user, `ends` the cumulative row counts;
- indexed: rows stored in a shuffled order (optionally among extra rows that
  no user visits), `indices` the storage row of each user's rows in time
  order, `ends` the cumulative counts into `indices`.
"""

import math

import numpy as np
import pyarrow as pa

F64 = pa.float64()
I64 = pa.int64()
U64 = pa.uint64()
COORDINATES = (F64, F64)

R_KM = 6371.0088


def ends_of(users):
    return pa.array(np.cumsum([len(user) for user in users], dtype=np.uint64), type=U64)


def presorted(users, types=COORDINATES):
    """(columns..., ends) for rows grouped user after user."""
    rows = [row for user in users for row in user]
    columns = [pa.array([row[k] for row in rows], type=t) for k, t in enumerate(types)]
    return (*columns, ends_of(users))


def indexed(users, types=COORDINATES, seed=0, extra_rows=()):
    """(columns..., indices, ends) with the rows stored in a random order,
    mixed with `extra_rows` that belong to no user."""
    rows = [row for user in users for row in user]
    stored = rows + list(extra_rows)
    order = np.random.default_rng(seed).permutation(len(stored))
    # Row k of `stored` lands in storage slot order[k].
    storage = [None] * len(stored)
    for k, slot in enumerate(order):
        storage[slot] = stored[k]
    columns = [pa.array([row[c] for row in storage], type=t) for c, t in enumerate(types)]
    indices = pa.array(order[: len(rows)].astype(np.uint64), type=U64)
    return (*columns, indices, ends_of(users))


def random_users(rng, n_users, max_rows, spread=1.0, empty_share=0.1):
    """Users of random (lat, lng) rows, some empty, some of one row."""
    users = []
    for _ in range(n_users):
        count = 0 if rng.random() < empty_share else int(rng.integers(1, max_rows + 1))
        base_lat = rng.uniform(-60, 60)
        base_lng = rng.uniform(-170, 170)
        lats = base_lat + rng.normal(0, spread, count)
        lngs = base_lng + rng.normal(0, spread, count)
        users.append(list(zip(lats.tolist(), lngs.tolist())))
    return users


def haversine_km(lat1, lng1, lat2, lng2):
    """An independent numpy Haversine (6371.0088 km sphere), elementwise."""
    lat1, lng1, lat2, lng2 = (np.radians(np.asarray(v, dtype=float)) for v in (lat1, lng1, lat2, lng2))
    h = np.sin((lat2 - lat1) / 2) ** 2 + np.cos(lat1) * np.cos(lat2) * np.sin((lng2 - lng1) / 2) ** 2
    return 2 * R_KM * np.arcsin(np.sqrt(np.clip(h, 0.0, 1.0)))


def kept(row):
    """Whether an indexed coordinate measure uses a (lat, lng, ...) row."""
    return all(v is not None and math.isfinite(v) for v in row[:2])


def values(array):
    """An Arrow result as a numpy float64 array (NaN stays NaN)."""
    return pa.array(array).to_numpy(zero_copy_only=False)


def user_lists(result):
    """(user_starts, user_ends, values) as one numpy array per user."""
    starts, ends, flat = result
    flat = values(flat)
    return [flat[s:e] for s, e in zip(starts.tolist(), ends.tolist())]
