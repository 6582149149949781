"""Every per-user measure gives bit-identical results with 1 and 4 workers."""

from tests.conftest import run_with_threads

SCRIPT = r'''
import hashlib
import numpy as np
import pyarrow as pa
from trekora import _core

rng = np.random.default_rng(21)
n_users = 20_000
sizes = rng.integers(0, 40, n_users)
n = int(sizes.sum())
ends = pa.array(np.cumsum(sizes).astype(np.uint64))
lat = rng.uniform(-60, 60, n).round(2)
lng = rng.uniform(-170, 170, n).round(2)
lat[rng.random(n) < 0.01] = np.nan
ms = np.sort(rng.integers(0, 10**12, n))
null = rng.random(n) < 0.02
lat_a = pa.array(lat, mask=null)
lng_a = pa.array(lng)
ms_a = pa.array(ms, mask=rng.random(n) < 0.02)
indices = pa.array(rng.permutation(n).astype(np.uint64))
clean_lat, clean_lng, clean_ms = pa.array(lat), pa.array(lng), pa.array(ms)
homes = pa.array(rng.uniform(-60, 60, n_users)), pa.array(rng.uniform(-170, 170, n_users))

def digest(result):
    items = result if isinstance(result, tuple) else (result,)
    h = hashlib.sha256()
    for item in items:
        h.update(np.asarray(pa.array(item).to_numpy(zero_copy_only=False)).tobytes())
    return h.hexdigest()

results = [
    _core.radius_of_gyration_indexed(lat_a, lng_a, indices, ends),
    _core.radius_of_gyration_presorted(clean_lat, clean_lng, ends),
    _core.k_radius_of_gyration_indexed(lat_a, lng_a, ms_a, indices, ends, 3),
    _core.k_radius_of_gyration_presorted(clean_lat, clean_lng, clean_ms, ends, 3),
    _core.jump_lengths_indexed(lat_a, lng_a, indices, ends),
    _core.jump_lengths_presorted(clean_lat, clean_lng, ends),
    _core.total_distance_indexed(lat_a, lng_a, indices, ends),
    _core.total_distance_presorted(clean_lat, clean_lng, ends),
    _core.maximum_distance_indexed(lat_a, lng_a, indices, ends),
    _core.maximum_distance_presorted(clean_lat, clean_lng, ends),
    _core.max_distance_from_point_indexed(*homes, lat_a, lng_a, indices, ends),
    _core.max_distance_from_point_presorted(*homes, lat_a, lng_a, ends),
    _core.jump_lengths_km(lat[:200_000].tolist(), lng[:200_000].tolist()),
]
for r in results:
    print(digest(r) if not isinstance(r, list) else hashlib.sha256(np.array(r).tobytes()).hexdigest())
'''


def test_results_do_not_depend_on_the_pool_size():
    one = run_with_threads(SCRIPT, 1).split()
    four = run_with_threads(SCRIPT, 4).split()
    assert len(one) == 13
    assert one == four
