"""Every preprocessing function gives the same answer whatever the pool size."""
from tests.conftest import run_with_threads

SCRIPT = r'''
import hashlib
import numpy as np
import pyarrow as pa
from trekora import _core

rng = np.random.default_rng(21)
sizes = rng.integers(0, 300, 2_000)
n = int(sizes.sum())
ends = np.cumsum(sizes).astype(np.uint64)
ranges = [(int(e - s), int(e)) for s, e in zip(sizes, ends)]
lat = 45 + np.cumsum(rng.choice([0.0, 1e-5, 1e-3, 3e-2], n))
lon = 7 + np.cumsum(rng.normal(0, 1e-3, n))
t_ms = np.cumsum(rng.choice([0, 1_000, 60_000, 900_000], n)).astype(np.int64)
lat_nulls = pa.array(np.where(rng.random(n) < 0.01, np.nan, lat), from_pandas=True)
perm = rng.permutation(n)
inverse = np.argsort(perm).astype(np.uint64)
A, B, T = pa.array(lat), pa.array(lon), pa.array(t_ms / 1000.0)
P = (pa.array(lat[perm]), pa.array(lon[perm]), pa.array(t_ms[perm]))
buckets = rng.integers(0, 3, n)

def digest(x):
    h = hashlib.sha256()
    for part in (x if isinstance(x, tuple) else (x,)):
        h.update(np.asarray(pa.array(part) if not isinstance(part, np.ndarray) else part).tobytes())
    return h.hexdigest()[:16]

out = []
f = _core.FilterConfig(max_speed_kmh=80.0, include_loops=True)
out.append(digest(_core.filter_trajectory_presorted(A, B, T, ranges, f)))
out.append(digest(_core.filter_trajectory_indexed(*P, pa.array(inverse), pa.array(ends), f)))
stay = (0.2, 10.0, 60.0, 3.0, True)
out.append(digest(_core.detect_stay_locations_batch_presorted(A, B, T, ranges, *stay)))
out.append(digest(_core.detect_stay_locations_batch_indexed(lat_nulls, B, pa.array(t_ms), pa.array(np.arange(n, dtype=np.uint64)), pa.array(ends), *stay)))
out.append(digest(_core.compress_trajectory_representatives_presorted(A, B, ranges, 0.3)))
out.append(digest(_core.compress_trajectory_representatives_indexed(P[0], P[1], pa.array(inverse), pa.array(ends), 0.3)))
for method in ["angle_change", "observation_gap", "speed", "stop", "value_change"]:
    c = _core.SegmentConfig(method, speed_min_kmh=2.0, speed_max_kmh=60.0)
    out.append(digest(_core.segment_trajectory_presorted(A, B, T, ranges, c, buckets)))
    out.append(digest(_core.segment_trajectory_indexed(*P, pa.array(inverse), pa.array(ends), c, buckets[perm])))
for method in ["hampel", "greedy", "smart_greedy", "zheng"]:
    c = _core.OutlierConfig(method)
    out.append(digest(_core.outlier_trajectory_presorted(A, B, T, ranges, c)))
    out.append(digest(_core.outlier_trajectory_indexed(*P, pa.array(inverse), pa.array(ends), c)))
for method in ["douglas_peucker", "top_down_time_ratio", "min_distance", "min_time_delta", "max_distance",
               "chan_chin", "imai_iri"]:
    c = _core.SimplifyConfig(method, epsilon_km=0.05)
    out.append(digest(_core.simplify_trajectory_presorted(A, B, T, ranges, c)))
    out.append(digest(_core.simplify_trajectory_indexed(*P, pa.array(inverse), pa.array(ends), c)))
print(" ".join(out))
'''


def test_results_do_not_depend_on_the_pool_size():
    one = run_with_threads(SCRIPT, 1)
    four = run_with_threads(SCRIPT, 4)
    assert one == four
    assert len(one.split()) == 38
