"""Inputs for the per-user measures: Arrow columns, groupings and random users."""
import numpy as np
import pyarrow as pa


def f64(values, nulls=None):
    mask = None if nulls is None else np.array(nulls, dtype=bool)
    return pa.array(np.asarray(values, dtype=np.float64), type=pa.float64(), mask=mask)


def i64(values, nulls=None):
    mask = None if nulls is None else np.array(nulls, dtype=bool)
    return pa.array(np.asarray(values, dtype=np.int64), type=pa.int64(), mask=mask)


def u64(values):
    return pa.array(np.asarray(values, dtype=np.uint64), type=pa.uint64())


def ends_of(sizes):
    return np.cumsum(np.asarray(sizes, dtype=np.uint64), dtype=np.uint64)


def values(result):
    """A result column (Arrow object or NumPy array) as a Python list."""
    if isinstance(result, np.ndarray):
        return result.tolist()
    return pa.array(result).to_pylist()


def same_floats(a, b):
    """Equal lists, NaN equal to NaN, 0.0 distinct from -0.0."""
    a = np.asarray(a, dtype=np.float64)
    b = np.asarray(b, dtype=np.float64)
    return a.shape == b.shape and a.view(np.uint64).tolist() == b.view(np.uint64).tolist()


def random_users(seed, n_users=300, max_rows=40, locations=6):
    """Presorted users with Zipf-like visits over a few locations each.

    Returns (latitudes, longitudes, hours, sizes) as NumPy arrays; some users
    have no rows at all.
    """
    rng = np.random.default_rng(seed)
    sizes = rng.integers(0, max_rows, n_users)
    sizes[rng.random(n_users) < 0.1] = 0
    n = int(sizes.sum())
    place_lat = rng.uniform(-60, 60, (n_users, locations)).round(3)
    place_lng = rng.uniform(-170, 170, (n_users, locations)).round(3)
    owner = np.repeat(np.arange(n_users), sizes)
    weights = 1.0 / np.arange(1, locations + 1)
    pick = rng.choice(locations, n, p=weights / weights.sum())
    lat = place_lat[owner, pick]
    lng = place_lng[owner, pick]
    hours = rng.uniform(0, 24, n).round(1)
    return lat, lng, hours, sizes


def permuted(columns, sizes, seed, extra=0):
    """The indexed form of presorted rows: every column scattered by one
    random permutation, and `indices` leading back to the presorted order.
    `extra` more row numbers are appended to `indices` beyond the last end."""
    rng = np.random.default_rng(seed)
    n = int(np.sum(sizes))
    perm = rng.permutation(n)
    scattered = []
    for column in columns:
        out = np.empty_like(column)
        out[perm] = column
        scattered.append(out)
    indices = np.concatenate([perm, rng.integers(0, max(n, 1), extra)]).astype(np.uint64) if n else np.zeros(0, np.uint64)
    return scattered, indices
