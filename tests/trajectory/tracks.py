"""Builders for per-user track inputs and small independent references."""
import numpy as np
import pyarrow as pa

from tests import rng_reference

DEG = 0.017453292519943295
EARTH_RADIUS_M = 6371008.8


def f64(values):
    return pa.array(values, pa.float64())


def i64(values):
    return pa.array(values, pa.int64())


def u64(values):
    return pa.array(values, pa.uint64())


def haversine_km(lat1, lng1, lat2, lng2):
    lat1, lng1, lat2, lng2 = (np.asarray(v, dtype=float) for v in (lat1, lng1, lat2, lng2))
    h = np.sin((lat2 - lat1) * DEG / 2) ** 2 + np.cos(lat1 * DEG) * np.cos(lat2 * DEG) * np.sin((lng2 - lng1) * DEG / 2) ** 2
    return 2 * np.arcsin(np.sqrt(np.clip(h, 0, 1))) * EARTH_RADIUS_M / 1000


def random_users(rng, n_users, max_points=12, gap_s=(60, 9000), start_lat=45.0, start_lng=7.0):
    """Presorted users (ascending times): (lats, lngs, times_ms, ends)."""
    lats, lngs, times, ends = [], [], [], []
    for _ in range(n_users):
        n = int(rng.integers(0, max_points + 1))
        t = np.cumsum(rng.integers(gap_s[0], gap_s[1], n)) * 1000 + 1_600_000_000_000
        lats.extend(start_lat + np.cumsum(rng.normal(0, 0.01, n)))
        lngs.extend(start_lng + np.cumsum(rng.normal(0, 0.01, n)))
        times.extend(t.tolist())
        ends.append(len(times))
    return np.array(lats), np.array(lngs), np.array(times, dtype=np.int64), np.array(ends, dtype=np.uint64)


def shuffled_indexed(rng, lats, lngs, times, ends):
    """The same users in the indexed layout: rows permuted, indices mapping back."""
    n = len(lats)
    perm = rng.permutation(n)
    inverse = np.empty(n, dtype=np.uint64)
    inverse[perm] = np.arange(n, dtype=np.uint64)
    # Row perm[i] of the original sits at row i of the shuffled columns, so
    # original row r is shuffled row inverse[r].
    return lats[perm], lngs[perm], times[perm], inverse[np.arange(n)], ends


class Xoshiro256pp(rng_reference.Xoshiro256pp):
    def uniform(self, bound):
        """u in [0, bound) from the 52-bit fraction, drawn again while rounding
        lands on the bound."""
        while True:
            u = self.uniform52()
            value = u if bound == 1.0 else u * bound
            if value < bound:
                return float(value)


def arrow_np(column):
    """An Arrow result column as a NumPy array."""
    return pa.array(column).to_numpy(zero_copy_only=False)
